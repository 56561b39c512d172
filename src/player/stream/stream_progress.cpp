#include "player/stream/stream_progress.hpp"

#include <thread>

namespace nuvex::player {

namespace {
constexpr auto kWaitStep = std::chrono::milliseconds(150);
constexpr auto kLengthStep = std::chrono::milliseconds(50);
}  // namespace

void StreamProgress::add_downloaded(std::uint64_t count) {
  downloaded_.fetch_add(count, std::memory_order_acq_rel);
  changed_.notify_all();
}

void StreamProgress::finish(bool failed) {
  if (failed) failed_.store(true, std::memory_order_release);
  done_.store(true, std::memory_order_release);
  {
    // Taking the lock orders this notification after any waiter's last check.
    std::lock_guard guard(lock_);
  }
  changed_.notify_all();
}

void StreamProgress::set_cancel_hook(std::function<void()> hook) {
  std::lock_guard guard(lock_);
  cancel_hook_ = std::move(hook);
  if (cancel_hook_ && cancelled()) cancel_hook_();
}

void StreamProgress::cancel() {
  cancelled_.store(true, std::memory_order_release);
  {
    std::lock_guard guard(lock_);
    if (cancel_hook_) cancel_hook_();
  }
  changed_.notify_all();
}

std::optional<StreamProgress::Wait> StreamProgress::settled(std::uint64_t needed) const {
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
    if (deadline && *deadline < until) until = *deadline;
    std::unique_lock guard(lock_);
    changed_.wait_until(guard, until, [&] { return settled(needed).has_value(); });
  }
}

std::uint64_t StreamProgress::length_hint(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (const auto declared = total(); declared != 0) return declared;
    if (done() || cancelled() || Clock::now() >= deadline) return downloaded();
    std::this_thread::sleep_for(kLengthStep);
  }
}

}  // namespace nuvex::player
