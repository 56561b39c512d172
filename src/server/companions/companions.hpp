#pragma once
// What the song pop-up and the mini player act on: the application handle (once the setup hook
// has stored it), the pop-up's records, the diagnostics log, the last track id, the mini player's
// drag, the clocks, and how long window work may take on the main thread. One process-wide set
// (process_companions()); tests make their own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/webview/app_handle.hpp"
#include "server/api/last_track_id.hpp"
#include "server/companions/toast_records.hpp"
#include "state/debug_log.hpp"

namespace nuvex::server::companions {

struct Clocks {
  std::function<std::int64_t()> wall_ms;  // milliseconds since the Unix epoch
  std::function<std::chrono::steady_clock::time_point()> steady;
};

Clocks system_clocks();

// The mini player's position while it is being dragged: each drag message moves on from the
// last position asked for, not from one the window manager may not have applied yet. Forgotten
// after a pause (the window may have been moved otherwise) and at every toggle. Touched only by
// main-thread tasks; the mutex makes that safe whoever runs them.
class MiniDrag {
 public:
  struct Point {
    double x = 0;
    double y = 0;
  };
  static constexpr std::chrono::milliseconds kPause{1000};

  std::optional<Point> last(std::chrono::steady_clock::time_point now) const;
  void remember(Point point, std::chrono::steady_clock::time_point now);
  void forget();

 private:
  mutable std::mutex mutex_;
  std::optional<Point> point_;
  std::chrono::steady_clock::time_point at_;
};

struct Companions {
  Companions(std::function<std::shared_ptr<platform::AppHandle>()> app_handle, state::DebugLog& log,
             api::LastTrackId& last_track, Clocks clocks);
  Companions(const Companions&) = delete;
  Companions& operator=(const Companions&) = delete;

  // Empty until the setup hook has stored the handle.
  const std::function<std::shared_ptr<platform::AppHandle>()> app_handle;
  state::DebugLog& log;
  api::LastTrackId& last_track;
  const Clocks clocks;
  std::chrono::milliseconds main_thread_timeout = platform::kDefaultMainThreadTimeout;

  CurrentToast current_toast;
  std::atomic<std::uint64_t> toast_seq{0};  // pop-ups built so far
  MiniDrag mini_drag;
};

// The process-wide set, over the application handle slot, the process's log and track id.
Companions& process_companions();

}  // namespace nuvex::server::companions
