#pragma once
// "/app/check-update": asks the update task to check now, on POST only.

#include <boost/asio/awaitable.hpp>

#include "server/reply.hpp"
#include "server/request.hpp"
#include "server/route_table.hpp"
#include "state/app_state.hpp"

namespace nuvex::server {

// Offers one trigger without waiting (dropped when 4 are waiting or the slot is still empty)
// and answers 204 with the origin-only header.
boost::asio::awaitable<Reply> handle_check_update(state::AppState& state, IncomingRequest& request);

// Every other method: the same reply, nothing offered.
Reply check_update_reply();

void register_app_routes(RouteTable& routes);

}  // namespace nuvex::server
