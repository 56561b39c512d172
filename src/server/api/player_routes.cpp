/*
 * Turns requests on the player routes into commands for the player thread, or into JSON taken from
 * its status. A body-reading request passes the method check, the JSON reader and a reader from
 * player_requests.hpp, then ends in send_and_accept, so its 204 says the command was handed over,
 * not that it has taken effect. The status and device queries take a snapshot of the shared player
 * status and send the thread nothing.
 */
#include <utility>

#include "server/api/player_requests.hpp"
#include "server/api/route_handlers.hpp"
#include "server/api/status_documents.hpp"
#include "server/json_body.hpp"

namespace nuvex::server::api {
namespace {

namespace http = boost::beast::http;
using player::PlayerCommand;

// The send fails only once the player thread has ended: the command is lost, and the sender is
// told so rather than left to think it will play.
Reply send_and_accept(state::AppState& state, PlayerCommand command) {
  if (!state.player_tx.send(std::move(command))) return error_reply(503, "player stopped");
  return json_response(204, nlohmann::json::object());
}

// The method check of the body-reading routes: OPTIONS answered, anything but POST refused.
std::optional<Reply> refuse_unless_post(const IncomingRequest& request) {
  if (request.verb() == http::verb::options) return options_reply();
  if (request.verb() != http::verb::post) return method_reply();
  return std::nullopt;
}

enum class TrackCommand { load, preload };

awaitable<Reply> handle_track(state::AppState& state, IncomingRequest& request, TrackCommand kind) {
  if (auto refused = refuse_unless_post(request)) co_return std::move(*refused);
  const auto body = co_await read_json_body(request);
  if (!body) co_return bad_json_reply();
  auto track = read_track_request(*body);
  if (track.url.empty()) {
    // The url is empty for a body of {} as well as for {"url":""}. A load then answers 400, while
    // a preload answers 204 with no command sent.
    co_return kind == TrackCommand::load ? error_reply(400, "no url")
                                         : json_response(204, nlohmann::json::object());
  }
  if (kind == TrackCommand::load) {
    co_return send_and_accept(state,
                              {PlayerCommand::Load{std::move(track.url), track.duration, track.gain_db}});
  }
  co_return send_and_accept(state,
                            {PlayerCommand::Preload{std::move(track.url), track.duration, track.gain_db}});
}

}  // namespace

// Lets json_response set the status and headers for a null document, then replaces the body, so
// the ready text is not parsed or written out a second time.
Reply json_text_reply(unsigned status, std::string text) {
  Reply reply = json_response(status, nullptr);
  reply.body = std::move(text);
  return reply;
}

// Not a coroutine itself: it hands on the awaitable of handle_track, which keeps references to
// `state` and `request`, so both must live until it finishes.
awaitable<Reply> handle_player_load(state::AppState& state, IncomingRequest& request) {
  return handle_track(state, request, TrackCommand::load);
}

awaitable<Reply> handle_player_preload(state::AppState& state, IncomingRequest& request) {
  return handle_track(state, request, TrackCommand::preload);
}

awaitable<Reply> handle_player_cmd(state::AppState& state, IncomingRequest& request) {
  if (auto refused = refuse_unless_post(request)) co_return std::move(*refused);
  const auto body = co_await read_json_body(request);
  if (!body) co_return bad_json_reply();
  auto command = read_player_cmd(*body);
  // The body was valid JSON here, but it named no usable action; nothing is sent to the player.
  if (!command) co_return error_reply(400, "bad action");
  co_return send_and_accept(state, std::move(*command));
}

awaitable<Reply> handle_player_status(state::AppState& state, IncomingRequest& request) {
  if (request.verb() == http::verb::options) co_return options_reply();
  // Only OPTIONS is told apart; any other verb that reaches this handler gets the status.
  co_return json_text_reply(200, status_document(state.player_status->snapshot()));
}

awaitable<Reply> handle_player_devices(state::AppState& state, IncomingRequest& request) {
  switch (request.verb()) {
    case http::verb::options:
      co_return options_reply();
    case http::verb::get:
      co_return json_text_reply(200, devices_document(state.player_status->snapshot()));
    case http::verb::post: {
      const auto body = co_await read_json_body(request);
      if (!body) co_return bad_json_reply();
      // A body of {} gives the name "", which selects the system default device.
      co_return send_and_accept(state, {PlayerCommand::Device{read_device_name(*body)}});
    }
    default:
      co_return method_reply();
  }
}

}  // namespace nuvex::server::api
