#include "server/check_update.hpp"

#include "state/slots.hpp"

namespace nuvex::server {

boost::asio::awaitable<Reply> handle_check_update(state::AppState&, IncomingRequest&) {
  if (const auto* sender = state::update_check_slot().get()) sender->offer();
  Reply reply = bare_reply(204);
  add_origin_header(reply);
  co_return reply;
}

void register_app_routes(RouteTable& routes) {
  routes.add("/app/check-update", Methods::any, 0, handle_check_update);
}

}  // namespace nuvex::server
