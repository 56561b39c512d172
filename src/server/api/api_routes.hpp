#pragma once
// The player, visualiser and control-mailbox routes, registered into the server's route table.

#include "server/api/now_playing_post.hpp"
#include "server/route_table.hpp"

namespace nuvex::server::api {

// "/player/load", "/player/preload", "/player/cmd", "/player/status", "/player/devices",
// "/player/spectrum", "/player/waveform", "/control/state", "/control/library", "/control/cmd" and
// "/control/commands". `popup` runs inside POST "/control/state" on a new track (none: no pop-up).
void register_api_routes(RouteTable& routes, PopupStep popup = {});

}  // namespace nuvex::server::api
