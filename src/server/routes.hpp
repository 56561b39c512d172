#pragma once
// The program's route table: every route group registers itself here, in one line each.

#include "server/proxy/proxy_constants.hpp"
#include "server/route_table.hpp"

namespace nuvex::server {

// Every route and the fallback.
RouteTable build_routes();

// The fallback until the proxy is in place: waits for the first LAN probe, then 502 with no
// header and no body.
boost::asio::awaitable<Reply> unproxied_fallback(state::AppState& state, IncomingRequest& request);

using proxy::PROXY_BODY_LIMIT;

}  // namespace nuvex::server
