/*
 * Serves the companion pages and image from bytes built into the program, reports the pop-up's
 * data and diagnostics, and starts window work for the toggle, drag and click routes. Each handler
 * is bound by reference to one Companions set at registration. Those that touch windows first ask
 * for the application handle and skip the work when there is none; otherwise a task goes to the
 * main thread and is awaited with the companions' timeout. The toggle, click and drag handlers
 * ignore how that task ended, so their 204 does not prove that a window changed.
 */
#include "server/companions/companion_routes.hpp"

#include <boost/beast/http/verb.hpp>
#include <string>
#include <utility>

#include "server/api/json_fields.hpp"
#include "server/companions/companion_pages.hpp"
#include "server/companions/mini_player.hpp"
#include "server/companions/popup.hpp"
#include "server/json_body.hpp"
#include "state/constants.hpp"

namespace nuvex::server::companions {
namespace {

namespace http = boost::beast::http;
using platform::Outcome;
using platform::WindowOps;

using CompanionHandler = awaitable<Reply> (*)(Companions&, IncomingRequest&);

// Copies the built-in bytes into the body and leaves the status at the default of Reply.
Reply page_reply(std::span<const std::uint8_t> bytes) {
  Reply reply;
  reply.set_header("content-type", "text/html; charset=utf-8");
  reply.body.assign(bytes.begin(), bytes.end());
  return reply;
}

Reply accepted() {
  return json_response(204, nlohmann::json::object());
}

// A missing key or a value that is not a number counts as 0, so {"dx":5} is a drag by (5, 0).
double number_or_zero(const nlohmann::json& body, const char* key) {
  const auto* value = api::json_member(body, key);
  return value && value->is_number() ? value->get<double>() : 0.0;
}

// Makes a two-number array of a position or size. A failed query becomes null, which keeps it
// apart from a real [0, 0].
template <class T>
nlohmann::json pair_or_null(const Outcome<T>& value, auto first, auto second) {
  if (!value) return nullptr;
  return nlohmann::json::array({first(*value), second(*value)});
}

// What an acting route answers to any method but POST: 204, having done nothing.
Reply without_acting(http::verb) {
  return accepted();
}

// A route handler over `companions`.
Handler bound(Companions& companions, CompanionHandler handler) {
  // The lambda is no coroutine: it returns the handler's own awaitable, so a handler that is
  // suspended does not depend on the lambda's captures, only on `companions` itself.
  return [&companions, handler](state::AppState&, IncomingRequest& request) {
    return handler(companions, request);
  };
}

}  // namespace

awaitable<Reply> handle_toast_page(Companions&, IncomingRequest&) {
  co_return page_reply(toast_page_html());
}

awaitable<Reply> handle_mini_page(Companions&, IncomingRequest&) {
  co_return page_reply(mini_page_html());
}

awaitable<Reply> handle_widget_page(Companions&, IncomingRequest&) {
  co_return page_reply(widget_page_html());
}

awaitable<Reply> handle_ghost_png(Companions&, IncomingRequest&) {
  const auto image = ghost_png();
  Reply reply;
  reply.set_header("content-type", "image/png");
  // Caches may keep the image for 86400 seconds, which is one day (24 * 60 * 60).
  reply.set_header("cache-control", "public, max-age=86400");
  reply.body.assign(image.begin(), image.end());
  co_return reply;
}

awaitable<Reply> handle_toast_data(Companions& companions, IncomingRequest&) {
  // Without a payload the page gets {"seq":0}. No pop-up has that number, since consider_popup
  // adds 1 to the counter before using it.
  co_return json_response(200, companions.current_toast.payload().value_or(nlohmann::json{{"seq", 0}}));
}

awaitable<Reply> handle_toast_ready(Companions& companions, IncomingRequest&) {
  // The line turns up under "toastLog" in the "/control/debug" report, where it shows that the
  // page ran its script.
  companions.log.append("toast page loaded and scripting");
  co_return accepted();
}

// Brings the main window forward and closes the pop-up in one main-thread task. Each window is
// looked up separately, so a missing main window does not keep the pop-up open.
awaitable<Reply> handle_toast_click(Companions& companions, IncomingRequest&) {
  if (const auto handle = companions.app_handle()) {
    co_await handle->async_call(
        [](WindowOps& ops) {
          if (ops.has_window(state::MAIN_WINDOW)) {
            ops.show(state::MAIN_WINDOW);
            ops.unminimize(state::MAIN_WINDOW);
            // The focus comes last, after the window is shown and restored, because a hidden or
            // minimised window cannot usefully hold it.
            ops.set_focus(state::MAIN_WINDOW);
          }
          // Through the close-request hook, which hides it.
          if (ops.has_window(state::TOAST_WINDOW)) ops.close(state::TOAST_WINDOW);
          return platform::done();
        },
        companions.main_thread_timeout);
  }
  co_return accepted();
}

awaitable<Reply> handle_mini_toggle(Companions& companions, IncomingRequest&) {
  // Without a handle nothing is toggled, and the answer is still 204.
  if (const auto handle = companions.app_handle()) co_await toggle_mini(companions, *handle);
  co_return accepted();
}

awaitable<Reply> handle_mini_drag(Companions& companions, IncomingRequest& request) {
  const auto body = co_await read_json_body(request);
  if (!body) co_return bad_json_reply();
  if (const auto handle = companions.app_handle()) {
    co_await drag_mini(companions, *handle, number_or_zero(*body, "dx"), number_or_zero(*body, "dy"));
  }
  co_return accepted();
}

// Collects the pop-up's window state, the log and the last track into one report. The three window
// queries share one task, so they describe the same moment, and each keeps its own outcome: a
// failed size leaves the position readable.
awaitable<Reply> handle_control_debug(Companions& companions, IncomingRequest&) {
  struct ToastWindow {
    Outcome<bool> visible;
    Outcome<platform::PhysicalPosition> position;
    Outcome<platform::PhysicalSize> size;
  };
  // Starts out as failures, so a missing handle, a missing window and a timed-out task all end as
  // null in the report.
  ToastWindow toast{Outcome<bool>::failure("no window"),
                    Outcome<platform::PhysicalPosition>::failure("no window"),
                    Outcome<platform::PhysicalSize>::failure("no window")};
  if (const auto handle = companions.app_handle()) {
    auto queried = co_await handle->async_call(
        [](WindowOps& ops) -> Outcome<ToastWindow> {
          if (!ops.has_window(state::TOAST_WINDOW)) return Outcome<ToastWindow>::failure("no window");
          return ToastWindow{ops.is_visible(state::TOAST_WINDOW), ops.outer_position(state::TOAST_WINDOW),
                             ops.outer_size(state::TOAST_WINDOW)};
        },
        companions.main_thread_timeout);
    if (queried) toast = std::move(queried).value();
  }
  const auto last_track = companions.last_track.get();
  // A second trip to the main thread; its false also covers a query that failed or had no handle.
  const bool in_front = co_await main_window_in_foreground(companions);
  nlohmann::json report = {
      {"lastTrack", last_track ? nlohmann::json(*last_track) : nlohmann::json(nullptr)},
      {"mainInForeground", in_front},
      {"toastLog", companions.log.lines()},
      {"toastPosition", pair_or_null(
                            toast.position, [](auto p) { return p.x; }, [](auto p) { return p.y; })},
      {"toastSeq", companions.toast_seq.load()},
      {"toastSize", pair_or_null(
                        toast.size, [](auto s) { return s.width; }, [](auto s) { return s.height; })},
      {"toastVisible", toast.visible ? nlohmann::json(*toast.visible) : nlohmann::json(nullptr)},
  };
  co_return json_response(200, report);
}

// The number in each entry is the limit for the request body: 0 where no body is read,
// MINI_DRAG_BODY_LIMIT for the drag.
void register_companion_routes(RouteTable& routes, Companions& companions) {
  routes.add("/mini", Methods::get_head, 0, bound(companions, handle_mini_page));
  routes.add_acting("/mini/toggle", 0, bound(companions, handle_mini_toggle), without_acting);
  routes.add_acting("/mini/drag", MINI_DRAG_BODY_LIMIT, bound(companions, handle_mini_drag), without_acting);
  routes.add("/toast", Methods::get_head, 0, bound(companions, handle_toast_page));
  routes.add("/toast/data", Methods::get_head, 0, bound(companions, handle_toast_data));
  routes.add_acting("/toast/ready", 0, bound(companions, handle_toast_ready), without_acting);
  routes.add_acting("/toast/click", 0, bound(companions, handle_toast_click), without_acting);
  routes.add("/control/debug", Methods::get_head, 0, bound(companions, handle_control_debug));
  routes.add("/edge", Methods::get_head, 0, bound(companions, handle_widget_page));
  routes.add("/edge/", Methods::get_head, 0, bound(companions, handle_widget_page));
  // A relative "resources/ghost.png" resolves to this path from a page at "/edge", and to the next
  // one from "/edge/", so the image is registered under both.
  routes.add("/resources/ghost.png", Methods::get_head, 0, bound(companions, handle_ghost_png));
  routes.add("/edge/resources/ghost.png", Methods::get_head, 0, bound(companions, handle_ghost_png));
}

}  // namespace nuvex::server::companions
