#pragma once
// How far the download of one stream has come, shared by its download thread (the only writer) and
// the reader of its file. The counters and flags are atomics written without the lock; `lock` is
// taken only around waits on `changed` and around the download's cancel hook.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace nuvex::player {

class StreamProgress {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Wait {
    available,  // the bytes asked for are on disk
    end,        // the download finished successfully with fewer bytes
    failed,     // the download failed before those bytes arrived
    cancelled,  // the reader was closed
    timed_out,  // the deadline passed first
  };

  std::uint64_t downloaded() const { return downloaded_.load(std::memory_order_acquire); }
  std::uint64_t total() const { return total_.load(std::memory_order_acquire); }
  bool done() const { return done_.load(std::memory_order_acquire); }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Download thread.
  void set_total(std::uint64_t total) { total_.store(total, std::memory_order_release); }
  void add_downloaded(std::uint64_t count);
  void finish(bool failed);
  // Installs (or, with an empty function, removes) what stops the running request at once.
  void set_cancel_hook(std::function<void()> hook);

  // Reader side: asks the download to stop, now that nobody will read its bytes.
  void cancel();

  // Waits until `needed` bytes are on disk or the download ends, fails, is cancelled or the deadline
  // passes. Waits last at most 150 ms each so a missed notification costs little.
  Wait wait_for_bytes(std::uint64_t needed, std::optional<Clock::time_point> deadline = std::nullopt);

 private:
  std::optional<Wait> settled(std::uint64_t needed) const;

  std::atomic<std::uint64_t> downloaded_{0};
  std::atomic<std::uint64_t> total_{0};  // 0 = not declared
  std::atomic<bool> done_{false};
  std::atomic<bool> failed_{false};  // set before done_
  std::atomic<bool> cancelled_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  std::function<void()> cancel_hook_;  // guarded by lock_
};

}  // namespace nuvex::player
