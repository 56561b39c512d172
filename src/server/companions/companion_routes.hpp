#pragma once
// The routes of the song pop-up, the mini player and the dashboard widget, and the diagnostics
// report. Routes that
// act (show, hide, move a window, write the log) do so on POST only: a page elsewhere can make a
// browser send a GET or HEAD on its own (an image, a script), never such a POST; every other
// method answers 204 and does nothing.

#include <boost/asio/awaitable.hpp>

#include "server/companions/companions.hpp"
#include "server/reply.hpp"
#include "server/request.hpp"
#include "server/route_table.hpp"

namespace nuvex::server::companions {

using boost::asio::awaitable;

awaitable<Reply> handle_toast_page(Companions& companions, IncomingRequest& request);
awaitable<Reply> handle_toast_data(Companions& companions, IncomingRequest& request);
awaitable<Reply> handle_toast_ready(Companions& companions, IncomingRequest& request);
awaitable<Reply> handle_toast_click(Companions& companions, IncomingRequest& request);
awaitable<Reply> handle_control_debug(Companions& companions, IncomingRequest& request);
awaitable<Reply> handle_mini_page(Companions& companions, IncomingRequest& request);
awaitable<Reply> handle_mini_toggle(Companions& companions, IncomingRequest& request);
awaitable<Reply> handle_mini_drag(Companions& companions, IncomingRequest& request);
awaitable<Reply> handle_widget_page(Companions& companions, IncomingRequest& request);
awaitable<Reply> handle_ghost_png(Companions& companions, IncomingRequest& request);

inline constexpr std::size_t MINI_DRAG_BODY_LIMIT = 4096;

// "/toast", "/toast/data", "/toast/ready", "/toast/click", "/control/debug", "/mini",
// "/mini/toggle", "/mini/drag", "/edge", "/edge/", "/resources/ghost.png" and
// "/edge/resources/ghost.png", over `companions` (which outlives the routes).
void register_companion_routes(RouteTable& routes, Companions& companions = process_companions());

}  // namespace nuvex::server::companions
