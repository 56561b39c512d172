/*
 * A one-way gate: coroutines queue up until `open` releases them all, and later waits return at
 * once.
 */
#include "state/lan_probe_gate.hpp"

#include <boost/asio/this_coro.hpp>

namespace nuvex::state {

void LanProbeGate::open() {
  std::list<std::shared_ptr<detail::Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    open_ = true;
    // Empties the shared list in one step, so the wakes below run without the lock. `woken` keeps
    // the waiters alive until then.
    woken.swap(waiters_);
    for (auto& w : woken) w->woken = true;
  }
  for (auto& w : woken) detail::wake(w);
}

bool LanProbeGate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

boost::asio::awaitable<void> LanProbeGate::wait() {
  auto executor = co_await boost::asio::this_coro::executor;
  auto waiter = std::make_shared<detail::Waiter>(executor);
  waiter->timer.expires_at(boost::asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(mutex_);
    // Tested under the lock that `open` takes, so a waiter either sees the gate open or is in the
    // list that `open` swaps out.
    if (open_) co_return;
    waiters_.push_back(waiter);
  }
  // Only `open` ends the wait: the timer never expires by itself.
  co_await detail::park(mutex_, waiters_, waiter);
}

}  // namespace nuvex::state
