/*
 * Carries news from the download thread to the reader. Changes that can end a wait are made under
 * the lock and followed by a notification, so none slips in between a waiter's check and its
 * sleep.
 */
#include "player/stream/stream_progress.hpp"

namespace nuvex::player {

namespace {
// Notifications are never lost; the step only bounds how late a passed deadline is seen.
constexpr auto kWaitStep = std::chrono::milliseconds(150);
}  // namespace

void StreamProgress::add_downloaded(std::uint64_t count) {
  std::lock_guard guard(lock_);
  downloaded_.fetch_add(count, std::memory_order_acq_rel);
  changed_.notify_all();
}

void StreamProgress::finish(bool failed) {
  std::lock_guard guard(lock_);
  if (failed) failed_.store(true, std::memory_order_release);
  done_.store(true, std::memory_order_release);
  changed_.notify_all();
}

// The hook runs with the lock held, here and in cancel(), so it must not call back into a method
// that locks. Removing it also waits for a running one to return.
void StreamProgress::set_cancel_hook(std::function<void()> hook) {
  std::lock_guard guard(lock_);
  cancel_hook_ = std::move(hook);
  if (cancel_hook_ && cancelled()) cancel_hook_();
}

void StreamProgress::cancel() {
  std::lock_guard guard(lock_);
  cancelled_.store(true, std::memory_order_release);
  if (cancel_hook_) cancel_hook_();
  changed_.notify_all();
}

std::optional<StreamProgress::Wait> StreamProgress::settled(std::uint64_t needed) const {
  // Bytes on disk win over any ending: with 100 down, a wait for 100 succeeds even after a cancel
  // or a failure.
  if (downloaded() >= needed) return Wait::available;
  if (cancelled()) return Wait::cancelled;
  if (failed()) return Wait::failed;
  if (done()) return Wait::end;
  return std::nullopt;
}

StreamProgress::Wait StreamProgress::wait_for_bytes(std::uint64_t needed,
                                                    std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (auto result = settled(needed)) return *result;
    const auto now = Clock::now();
    if (deadline && now >= *deadline) return Wait::timed_out;
    auto until = now + kWaitStep;
    // With 40 ms left, the wait is cut to 40 ms instead of the full step.
    if (deadline && *deadline < until) until = *deadline;
    std::unique_lock guard(lock_);
    changed_.wait_until(guard, until, [&] { return settled(needed).has_value(); });
  }
}

}  // namespace nuvex::player
