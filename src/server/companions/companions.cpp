/*
 * Supplies the clocks, the drag memory and the process-wide set that the companion handlers work
 * on.
 */
#include "server/companions/companions.hpp"

#include <utility>

#include "state/slots.hpp"

namespace nuvex::server::companions {

Clocks system_clocks() {
  // Wall time can jump when the system clock is set, so it serves as a timestamp, while deadlines
  // and the drag pause use the steady clock.
  return {[] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
          },
          [] { return std::chrono::steady_clock::now(); }};
}

std::optional<MiniDrag::Point> MiniDrag::last(std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // A point exactly 1000 ms old still counts; anything older is treated as forgotten.
  if (!point_ || now - at_ > kPause) return std::nullopt;
  return point_;
}

void MiniDrag::remember(Point point, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  point_ = point;
  at_ = now;
}

void MiniDrag::forget() {
  std::lock_guard lock(mutex_);
  // `at_` may keep its old value, since last() looks at `point_` first.
  point_.reset();
}

Companions::Companions(std::function<std::shared_ptr<platform::AppHandle>()> handle, state::DebugLog& log_to,
                       api::LastTrackId& track, Clocks clock_set)
    : app_handle(std::move(handle)), log(log_to), last_track(track), clocks(std::move(clock_set)) {}

Companions& process_companions() {
  // Never destroyed: handlers and the watchdog may still use it while the process exits.
  static Companions* const companions = new Companions(
      [] {
        // The slot is read at every call, so a handle stored later is found without building the
        // set again.
        const auto* handle = state::app_handle_slot().get();
        return handle ? *handle : std::shared_ptr<platform::AppHandle>();
      },
      state::process_debug_log(), api::last_track_id(), system_clocks());
  return *companions;
}

}  // namespace nuvex::server::companions
