#pragma once
// The handlers behind register_api_routes. Each takes the shared state and the request and always
// answers; none fails.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "server/api/now_playing_post.hpp"
#include "server/reply.hpp"
#include "server/request.hpp"
#include "state/app_state.hpp"

namespace nuvex::server::api {

using boost::asio::awaitable;

awaitable<Reply> handle_player_load(state::AppState& state, IncomingRequest& request);
awaitable<Reply> handle_player_preload(state::AppState& state, IncomingRequest& request);
awaitable<Reply> handle_player_cmd(state::AppState& state, IncomingRequest& request);
awaitable<Reply> handle_player_status(state::AppState& state, IncomingRequest& request);
awaitable<Reply> handle_player_devices(state::AppState& state, IncomingRequest& request);

awaitable<Reply> handle_player_spectrum(state::AppState& state, IncomingRequest& request);
awaitable<Reply> handle_player_waveform(state::AppState& state, IncomingRequest& request);

// `popup`: the song pop-up's step on a new track; none skips it.
awaitable<Reply> handle_control_state(state::AppState& state, IncomingRequest& request,
                                      const PopupStep& popup);
awaitable<Reply> handle_control_library(state::AppState& state, IncomingRequest& request);
// POST only: queue a command, and the long poll that drains the queue.
awaitable<Reply> handle_control_cmd(state::AppState& state, IncomingRequest& request);
awaitable<Reply> handle_control_commands(state::AppState& state, IncomingRequest& request,
                                         std::chrono::steady_clock::duration budget);
// Their answer to every other method: 204 to OPTIONS, 405 {"error":"method"} to the rest.
Reply mailbox_idle_reply(boost::beast::http::verb verb);

// A JSON reply (content type and the CORS set) whose body is already JSON text.
Reply json_text_reply(unsigned status, std::string text);

}  // namespace nuvex::server::api
