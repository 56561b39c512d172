/*
 * Assembles the route table and supplies its default fallback.
 */
#include "server/routes.hpp"

#include "server/check_update.hpp"

namespace nuvex::server {

boost::asio::awaitable<Reply> unproxied_fallback(state::AppState& state, IncomingRequest&) {
  co_await state.first_probe_settled.wait();
  co_return bare_reply(502);
}

RouteTable build_routes() {
  RouteTable routes;
  register_app_routes(routes);
  // Independent of the registrations above, since the fallback is kept outside the path map.
  routes.set_fallback(PROXY_BODY_LIMIT, unproxied_fallback);
  return routes;
}

}  // namespace nuvex::server
