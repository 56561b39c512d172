#pragma once
// The player, visualiser and control-mailbox routes, registered into the server's route table.

#include "server/route_table.hpp"

namespace nuvex::server::api {

// "/player/load", "/player/preload", "/player/cmd", "/player/status", "/player/devices",
// "/player/spectrum", "/player/waveform", "/control/state", "/control/library", "/control/cmd" and
// "/control/commands".
void register_api_routes(RouteTable& routes);

}  // namespace nuvex::server::api
