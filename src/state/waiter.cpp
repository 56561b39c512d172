/*
 * Suspends a coroutine on its timer, then tells a wake-up from an expired deadline by the `woken`
 * mark.
 */
#include "state/waiter.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvex::state::detail {

boost::asio::awaitable<bool> park(std::mutex& mutex, WaiterQueue& queue, std::shared_ptr<Waiter> waiter) {
  struct Leave {
    std::mutex& mutex;
    WaiterQueue& queue;
    const std::shared_ptr<Waiter>& waiter;
    ~Leave() {
      std::lock_guard lock(mutex);
      queue.remove(waiter);
    }
  } leave{mutex, queue, waiter};
  // `as_tuple` returns the cancel's error as a value; without it a wake-up would surface as an
  // exception.
  co_await waiter->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  // Declared after `leave`, so it unlocks first; `~Leave` locks the same non-recursive mutex.
  std::lock_guard lock(mutex);
  co_return waiter->woken;
}

}  // namespace nuvex::state::detail
