/*
 * Passes each notification to the longest-parked coroutine or, when none is parked, keeps it as
 * one flag that the next `wait_until` uses up. The queue, the flag and the `woken` marks change
 * under `mutex_`.
 */
#include "state/command_notify.hpp"

#include <boost/asio/this_coro.hpp>

namespace nuvex::state {

void CommandNotify::notify_one() {
  std::shared_ptr<detail::Waiter> chosen;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      permit_ = true;
      return;
    }
    chosen = std::move(waiters_.front());
    waiters_.pop_front();
    // If the timer then expires by itself before the posted cancel runs, `park` still finds this
    // mark and returns true.
    chosen->woken = true;
  }
  detail::wake(chosen);
}

bool CommandNotify::has_permit() const {
  std::lock_guard lock(mutex_);
  return permit_;
}

std::size_t CommandNotify::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

boost::asio::awaitable<bool> CommandNotify::wait_until(std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto waiter = std::make_shared<detail::Waiter>(executor);
  waiter->timer.expires_at(deadline);
  {
    std::lock_guard lock(mutex_);
    // Checking the permit and joining the queue share one lock, so no notification can slip in
    // between and leave a permit beside a parked waiter.
    if (permit_) {
      permit_ = false;
      co_return true;
    }
    waiters_.push_back(waiter);
  }
  co_return co_await detail::park(mutex_, waiters_, waiter);
}

}  // namespace nuvex::state
