/*
 * Decides whether a song pop-up appears, shows it, and hides it once its time is up.
 * consider_popup logs a reason whenever it stops early; otherwise it numbers the pop-up, stores
 * its payload and deadline, and calls show_popup. The watchdog pass later compares that stored
 * deadline with the steady clock. The payload must be stored before the window task starts,
 * because the task reads it from the shared record.
 */
#include "server/companions/popup.hpp"

#include <string>

#include "server/api/json_fields.hpp"
#include "server/companions/placement.hpp"
#include "state/constants.hpp"

namespace nuvex::server::companions {
namespace {

using platform::Outcome;
using platform::WindowOps;

constexpr auto kToast = state::TOAST_WINDOW;

// What the main-thread part of a pop-up reports: each error text, empty on success.
struct ShowOutcome {
  std::string show_error;
  std::string eval_error;
};

// Pop-ups are opt-in: a missing key, or a value such as the text "true" or the number 1, counts as
// off.
bool popups_enabled(const nlohmann::json& state) {
  const auto* flag = api::json_member(state, "notifyPopups");
  return flag && flag->is_boolean() && flag->get<bool>();
}

std::string line(std::uint64_t seq, const char* what) {
  return "toast " + std::to_string(seq) + " " + what;
}

}  // namespace

// A missing handle, a failed query and a timeout all give false, so when in doubt consider_popup
// goes on towards showing the pop-up.
boost::asio::awaitable<bool> main_window_in_foreground(Companions& companions) {
  const auto handle = companions.app_handle();
  if (!handle) co_return false;
  const auto foreground = co_await handle->async_call(
      [](WindowOps& ops) { return ops.is_foreground(state::MAIN_WINDOW); }, companions.main_thread_timeout);
  co_return foreground.ok() && *foreground;
}

boost::asio::awaitable<void> consider_popup(Companions& companions, const nlohmann::json& state) {
  if (!popups_enabled(state)) {
    companions.log.append("suppressed: popups disabled");
    co_return;
  }
  if (co_await main_window_in_foreground(companions)) {
    companions.log.append("suppressed: app in foreground");
    co_return;
  }
  const ToastContent content = read_toast_content(state);
  const auto handle = companions.app_handle();
  if (!handle) {
    companions.log.append("no app handle");
    co_return;
  }
  // The window is checked before a number is taken, so "toastSeq" does not count pop-ups that had
  // no window.
  const auto has_toast = co_await handle->async_call(
      [](WindowOps& ops) { return Outcome<bool>(ops.has_window(kToast)); }, companions.main_thread_timeout);
  if (!has_toast.ok() || !*has_toast) {
    companions.log.append("toast window missing");
    co_return;
  }
  // fetch_add returns the old value, so the first pop-up gets 0 + 1 = 1 and 0 keeps meaning that
  // none was built.
  const std::uint64_t seq = companions.toast_seq.fetch_add(1) + 1;
  // The payload carries wall time for the page, while the deadline uses the steady clock that the
  // watchdog reads.
  companions.current_toast.replace(toast_payload(content, seq, companions.clocks.wall_ms()),
                                   companions.clocks.steady() + std::chrono::milliseconds(TOAST_LIFETIME_MS));
  co_await show_popup(companions, *handle, seq, content.clickable);
}

boost::asio::awaitable<void> show_popup(Companions& companions, platform::AppHandle& handle,
                                        std::uint64_t seq, bool clickable) {
  // `companions` outlives the task even when it runs after the timeout (process-wide, or a
  // test's that outlives its handle).
  auto outcome = co_await handle.async_call(
      [&companions, clickable](WindowOps& ops) -> Outcome<ShowOutcome> {
        ShowOutcome result;
        if (const auto monitor = ops.primary_monitor(kToast); monitor.ok() && monitor->has_value()) {
          ops.set_position(kToast, lower_right(**monitor, TOAST_OFFSET));
        }
        // A pop-up that is not clickable lets the mouse through to whatever lies beneath it.
        ops.set_ignore_cursor_events(kToast, !clickable);
        // A failed show is only noted: the script is still pushed, and the two results are logged
        // separately.
        if (auto shown = ops.show(kToast); !shown) result.show_error = shown.error();
        ops.set_always_on_top(kToast, true);
        // Read when the task runs, not when it was queued: if a newer pop-up has replaced the
        // record by then, its content is pushed, although the log lines carry this call's `seq`.
        const auto payload = companions.current_toast.payload().value_or(nullptr);
        if (auto pushed = ops.evaluate_script(kToast, toast_script(payload)); !pushed) {
          result.eval_error = pushed.error();
        }
        return result;
      },
      companions.main_thread_timeout);
  if (!outcome) {
    // Neither step is known to have happened.
    outcome = Outcome<ShowOutcome>(ShowOutcome{outcome.error(), outcome.error()});
  }
  companions.log.append(outcome->show_error.empty() ? line(seq, "shown")
                                                    : line(seq, "show FAILED: ") + outcome->show_error);
  companions.log.append(outcome->eval_error.empty() ? line(seq, "content pushed")
                                                    : line(seq, "eval FAILED: ") + outcome->eval_error);
}

void toast_watchdog_pass(Companions& companions, platform::AppHandle& handle) {
  // No pop-up has been built yet, so there is nothing to hide.
  if (companions.toast_seq.load() == 0) return;
  const auto due = [&companions] {
    const auto hide_after = companions.current_toast.hide_after();
    // Strictly later than the deadline: at the exact moment the pop-up still stays.
    return hide_after && companions.clocks.steady() > *hide_after;
  };
  // Checked here first so that a pass with nothing due costs the main thread no task.
  if (!due()) return;
  // A failed query or hide is tried again at the next pass.
  handle.call(
      [due](WindowOps& ops) {
        // Asked again on the main thread, where pop-ups are shown: one shown since the look
        // above has a later deadline and stays.
        if (!due()) return platform::done();
        // The deadline stays stored after a hide, so later passes come here again; the visibility
        // check keeps them from hiding a hidden window.
        if (const auto visible = ops.is_visible(kToast); visible.ok() && *visible) ops.hide(kToast);
        return platform::done();
      },
      companions.main_thread_timeout);
}

}  // namespace nuvex::server::companions
