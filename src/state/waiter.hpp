#pragma once
// A coroutine parked on a timer until its deadline or until someone wakes it. Wakers may run on
// any thread: they set `woken` under the owning list's mutex and post the timer's cancel to the
// waiter's executor (timers are not thread-safe).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <list>
#include <memory>
#include <mutex>

namespace nuvex::state::detail {

struct Waiter {
  explicit Waiter(const boost::asio::any_io_executor& ex) : executor(ex), timer(ex) {}
  boost::asio::any_io_executor executor;
  boost::asio::steady_timer timer;
  bool woken = false;  // guarded by the mutex of the list that holds the waiter
};

using WaiterQueue = std::list<std::shared_ptr<Waiter>>;

inline void wake(const std::shared_ptr<Waiter>& waiter) {
  boost::asio::post(waiter->executor, [waiter] { waiter->timer.cancel(); });
}

// Waits for `waiter`, already in `queue` (both guarded by `mutex`), until it is woken or its
// timer expires; it leaves the queue however the wait ends, also when the coroutine is destroyed
// mid-wait. True when woken.
boost::asio::awaitable<bool> park(std::mutex& mutex, WaiterQueue& queue, std::shared_ptr<Waiter> waiter);

}  // namespace nuvex::state::detail
