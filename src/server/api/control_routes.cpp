/*
 * Answers the control routes over the shared application state. The state and library handlers
 * choose by verb between reading a record and replacing it from a JSON body. The other two are the
 * ends of one queue: one pushes a command, and the other takes what waits or holds its request
 * open until something arrives. A body that cannot be read as JSON is refused before any record
 * changes.
 */
#include <memory>
#include <utility>

#include "server/api/client_connection.hpp"
#include "server/api/control_mailbox.hpp"
#include "server/api/last_track_id.hpp"
#include "server/api/long_poll.hpp"
#include "server/api/now_playing_post.hpp"
#include "server/api/route_handlers.hpp"
#include "server/json_body.hpp"
#include "state/slots.hpp"

namespace nuvex::server::api {
namespace {

namespace http = boost::beast::http;

Reply accepted() {
  return json_response(204, nlohmann::json::object());
}

}  // namespace

awaitable<Reply> handle_control_state(state::AppState& state, IncomingRequest& request,
                                      const PopupStep& popup) {
  switch (request.verb()) {
    case http::verb::options:
      co_return options_reply();
    case http::verb::get:
      co_return json_response(200, read_control_state(state.control_state, std::chrono::steady_clock::now()));
    case http::verb::post: {
      auto body = co_await read_json_body(request);
      if (!body) co_return bad_json_reply();
      // Lives in the coroutine frame while the post is processed; it refers to the shared records
      // but holds its own copy of `popup`.
      const NowPlayingTargets targets{state.control_state, state::media_controls_slot(), last_track_id(),
                                      popup};
      co_await accept_now_playing(targets, std::move(*body));
      co_return accepted();
    }
    default:
      co_return method_reply();
  }
}

awaitable<Reply> handle_control_library(state::AppState& state, IncomingRequest& request) {
  switch (request.verb()) {
    case http::verb::options:
      co_return options_reply();
    case http::verb::get:
      co_return json_response(200, read_library_snapshot(state.library_snapshot));
    case http::verb::post: {
      auto body = co_await read_json_body(request);
      if (!body) co_return bad_json_reply();
      // Any JSON value is taken, not just an object; after a posted null, a GET answers as if
      // nothing had been posted.
      store_library_snapshot(state.library_snapshot, std::move(*body));
      co_return accepted();
    }
    default:
      co_return method_reply();
  }
}

// The two handlers after this one do not look at the verb themselves. Here GET and POST both get
// the method reply.
Reply mailbox_idle_reply(http::verb verb) {
  return verb == http::verb::options ? options_reply() : method_reply();
}

awaitable<Reply> handle_control_cmd(state::AppState& state, IncomingRequest& request) {
  auto body = co_await read_json_body(request);
  if (!body) co_return bad_json_reply();
  // The push is given the same notify object that the long poll waits on.
  state.command_queue.push(std::move(*body), state.command_notify);
  co_return accepted();
}

awaitable<Reply> handle_control_commands(state::AppState& state, IncomingRequest& request,
                                         std::chrono::steady_clock::duration budget) {
  // The poll holds this by reference, so it has to stay alive until the poll has finished.
  const auto client = watch_client(request);
  auto commands = co_await long_poll_commands(state.command_queue, state.command_notify, *client, budget);
  // Without a client nobody reads the reply; the connection ends when it fails to go out.
  co_return json_response(200, commands.value_or(nlohmann::json::array()));
}

}  // namespace nuvex::server::api
