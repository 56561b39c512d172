#pragma once
// The player, visualiser and control-mailbox routes, registered into the server's route table.

#include <chrono>

#include "server/api/long_poll.hpp"
#include "server/api/now_playing_post.hpp"
#include "server/route_table.hpp"

namespace nuvex::server::api {

// "/player/load", "/player/preload", "/player/cmd", "/player/status", "/player/devices",
// "/player/spectrum", "/player/waveform", "/control/state", "/control/library", "/control/cmd" and
// "/control/commands". `popup` runs inside POST "/control/state" on a new track (none: no pop-up);
// `long_poll_budget` is how long "/control/commands" waits for a command.
void register_api_routes(RouteTable& routes, PopupStep popup = {},
                         std::chrono::steady_clock::duration long_poll_budget = LONG_POLL_BUDGET);

}  // namespace nuvex::server::api
