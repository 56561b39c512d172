/*
 * Binds each control and player path to its handler in the route table. Handlers that need just
 * the state and the request are passed as they are; the two that need a further value are wrapped
 * in lambdas that supply it.
 */
#include "server/api/api_routes.hpp"

#include <utility>

#include "server/api/route_handlers.hpp"

namespace nuvex::server::api {

void register_api_routes(RouteTable& routes, PopupStep popup,
                         std::chrono::steady_clock::duration long_poll_budget) {
  routes.add("/control/state", Methods::any, 262'144,
             [popup = std::move(popup)](state::AppState& state, IncomingRequest& request) {
               return handle_control_state(state, request, popup);
             });
  routes.add("/control/library", Methods::any, 8'388'608, handle_control_library);
  routes.add_acting("/control/cmd", 16'384, handle_control_cmd, mailbox_idle_reply);
  routes.add_acting(
      "/control/commands", 0,
      [long_poll_budget](state::AppState& state, IncomingRequest& request) {
        return handle_control_commands(state, request, long_poll_budget);
      },
      mailbox_idle_reply);
  routes.add("/player/load", Methods::any, 65'536, handle_player_load);
  routes.add("/player/spectrum", Methods::any, 0, handle_player_spectrum);
  routes.add("/player/waveform", Methods::any, 0, handle_player_waveform);
  routes.add("/player/preload", Methods::any, 65'536, handle_player_preload);
  routes.add("/player/cmd", Methods::any, 16'384, handle_player_cmd);
  routes.add("/player/status", Methods::any, 0, handle_player_status);
  routes.add("/player/devices", Methods::any, 16'384, handle_player_devices);
}

}  // namespace nuvex::server::api
