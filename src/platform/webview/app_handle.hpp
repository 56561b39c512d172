#pragma once
// The application handle: the one way any thread reaches the windows and the framework's
// services. Window operations run on the main thread (the GTK event loop); a caller on another
// thread posts a task there and either blocks (`call`, plain threads) or awaits (`async_call`,
// coroutines on the server's Asio runtime, which never block a worker). A task that does not
// finish within its timeout counts as a failure. No GTK type appears here, so another backend
// can stand behind this interface.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/outcome.hpp"
#include "platform/wake/wake_signal.hpp"
#include "platform/webview/window_config.hpp"

namespace nuvex::platform {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct MonitorInfo {
  PhysicalSize size;   // physical pixels
  double scale = 1.0;  // physical pixels per logical pixel
  // Its top-left corner on the virtual screen, in physical pixels; not always (0, 0).
  PhysicalPosition origin;
};

// Main-thread operations. Only valid inside a task run by AppHandle (or a callback the
// framework calls on the main thread); never keep the reference beyond it.
class WindowOps {
 public:
  virtual ~WindowOps() = default;

  virtual Outcome<Done> create_window(const WindowConfig& config) = 0;
  [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;

  virtual Outcome<Done> show(std::string_view label) = 0;
  virtual Outcome<Done> hide(std::string_view label) = 0;
  virtual Outcome<Done> unminimize(std::string_view label) = 0;
  virtual Outcome<Done> set_focus(std::string_view label) = 0;
  virtual Outcome<bool> is_visible(std::string_view label) = 0;
  // Active (has the input focus) and not minimised.
  virtual Outcome<bool> is_foreground(std::string_view label) = 0;
  virtual Outcome<PhysicalPosition> outer_position(std::string_view label) = 0;
  virtual Outcome<PhysicalSize> outer_size(std::string_view label) = 0;
  virtual Outcome<double> scale_factor(std::string_view label) = 0;
  // The primary monitor of the window's display; none when the display reports no monitor.
  virtual Outcome<std::optional<MonitorInfo>> primary_monitor(std::string_view label) = 0;
  virtual Outcome<Done> set_position(std::string_view label, PhysicalPosition position) = 0;
  virtual Outcome<Done> set_always_on_top(std::string_view label, bool on_top) = 0;
  // Click-through: pointer events pass to whatever lies below the window.
  virtual Outcome<Done> set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // Asks the window to close; it goes through the close-request hook like a click on its
  // close button.
  virtual Outcome<Done> close(std::string_view label) = 0;
  // Hands the script to the window's page; its result is not awaited.
  virtual Outcome<Done> evaluate_script(std::string_view label, std::string script) = 0;
};

struct MessageDialog {
  std::string title;
  std::string text;
  // Two buttons when decline_label is set (accept, decline), one OK-style button otherwise.
  std::string accept_label = "OK";
  std::optional<std::string> decline_label;
};

inline constexpr std::chrono::milliseconds kDefaultMainThreadTimeout{2000};

class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  virtual ~AppHandle() = default;

  // Queues `task` for the main thread. False when the event loop no longer takes tasks (the
  // task is then dropped without running).
  virtual bool post(std::function<void(WindowOps&)> task) = 0;
  [[nodiscard]] virtual bool on_main_thread() const = 0;

  // Ends the event loop; the process exits with `code`. False when the request could not be
  // delivered. Any thread.
  virtual bool request_exit(int code) = 0;

  // Shows a message dialog; `done` runs on the main thread with true for the accept button,
  // false for decline or when the dialog is closed. Any thread.
  virtual void show_message_dialog(MessageDialog dialog, std::function<void(bool accepted)> done) = 0;

  // Runs `op(WindowOps&)` -> Outcome<T> on the main thread and waits for its result. Runs it at
  // once when called on the main thread. For plain threads only: it blocks the caller.
  template <class Op>
  auto call(Op op, std::chrono::milliseconds timeout = kDefaultMainThreadTimeout)
      -> std::invoke_result_t<Op&, WindowOps&>;

  // The same from a coroutine on an Asio executor: suspends instead of blocking. After a
  // timeout the task still runs later; its result is then dropped.
  template <class Op>
  auto async_call(Op op, std::chrono::milliseconds timeout = kDefaultMainThreadTimeout)
      -> boost::asio::awaitable<std::invoke_result_t<Op&, WindowOps&>>;

 protected:
  // Runs `task` now; only the backend knows its WindowOps. Main thread only.
  virtual void run_here(const std::function<void(WindowOps&)>& task) = 0;
};

// Asks the event loop to exit with `code`; when that cannot be posted, the process ends with it
// at once.
inline void exit_application(AppHandle& handle, int code) {
  if (!handle.request_exit(code)) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
}

template <class Op>
auto AppHandle::call(Op op, std::chrono::milliseconds timeout) -> std::invoke_result_t<Op&, WindowOps&> {
  using Result = std::invoke_result_t<Op&, WindowOps&>;
  if (on_main_thread()) {
    std::optional<Result> result;
    run_here([&](WindowOps& ops) { result.emplace(op(ops)); });
    return result ? std::move(*result) : Result::failure("main-thread task did not run");
  }
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  const bool queued =
      post([promise, op = std::move(op)](WindowOps& ops) mutable { promise->set_value(op(ops)); });
  if (!queued) return Result::failure("the event loop is not running");
  if (future.wait_for(timeout) != std::future_status::ready) {
    return Result::failure("timed out waiting for the main thread");
  }
  return future.get();
}

template <class Op>
auto AppHandle::async_call(Op op, std::chrono::milliseconds timeout)
    -> boost::asio::awaitable<std::invoke_result_t<Op&, WindowOps&>> {
  using Result = std::invoke_result_t<Op&, WindowOps&>;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Shared with the main-thread task, which may finish after we stopped waiting.
  auto reply = std::make_shared<WakeValue<Result>>();
  const bool queued = post([reply, op = std::move(op)](WindowOps& ops) mutable { reply->give(op(ops)); });
  if (!queued) co_return Result::failure("the event loop is not running");
  if (co_await reply->wait_until(deadline)) co_return std::move(reply->value());
  co_return Result::failure("timed out waiting for the main thread");
}

}  // namespace nuvex::platform
