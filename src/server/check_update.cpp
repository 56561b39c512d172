/*
 * Passes a request for an update check on to the update task and gives the same reply whether or
 * not the offer was taken.
 */
#include "server/check_update.hpp"

#include "state/slots.hpp"

namespace nuvex::server {

Reply check_update_reply() {
  Reply reply = bare_reply(204);
  add_origin_header(reply);
  return reply;
}

boost::asio::awaitable<Reply> handle_check_update(state::AppState&, IncomingRequest&) {
  if (const auto* sender = state::update_check_slot().get()) sender->offer();
  co_return check_update_reply();
}

void register_app_routes(RouteTable& routes) {
  // The last argument answers the methods other than POST.
  routes.add_acting("/app/check-update", 0, handle_check_update,
                    [](boost::beast::http::verb) { return check_update_reply(); });
}

}  // namespace nuvex::server
