#pragma once
// Wakes waiting coroutines from any thread. Each waiter parks on a timer of its own, made on its
// own executor, which a wake-up cancels by posting there (timers are not thread-safe). A timer
// rather than Asio's channel because the holders (the app state, a gate, a reply) have no
// executor of their own while their waiters run on several, and because the timer is also the
// deadline; a channel is bound to one executor when made and must not outlive it.
//
// Guarantees: a wake-up is either delivered to a waiter or stored (up to `room`), never both and
// never lost, also when it races the waiter's deadline or cancellation; what the notifier wrote
// before `notify_one` is visible to the coroutine it woke. Every waiter holds the shared record, so
// the signal may go away while they wait (they end unwoken), and a waiter whose coroutine is
// destroyed mid-wait leaves the queue. The executor of a woken waiter must still be running.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace nuvex::platform {

class WakeSignal {
 public:
  // `room`: how many wake-ups are kept while nobody waits (they do not add up beyond it).
  explicit WakeSignal(std::size_t room = 1);
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  // Closes the signal.
  ~WakeSignal();

  // Wakes the longest waiting coroutine, or stores the wake-up. False when it was dropped: the
  // room is full or the signal is closed.
  bool notify_one();
  // Ends every wait, now and later, unwoken; later wake-ups are dropped, stored ones discarded.
  void close();
  // Takes a stored wake-up without waiting; false when none is there.
  bool try_take();

  // True when woken or a stored wake-up was taken; false when closed, cancelled or, for
  // `wait_until`, when the deadline came first.
  boost::asio::awaitable<bool> wait();
  boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline);

  [[nodiscard]] bool closed() const;
  [[nodiscard]] std::size_t stored() const;
  // How many coroutines are parked now.
  [[nodiscard]] std::size_t waiting() const;

 private:
  struct Shared;
  static boost::asio::awaitable<bool> park(std::shared_ptr<Shared> shared,
                                           std::chrono::steady_clock::time_point deadline);
  std::shared_ptr<Shared> shared_;
};

// One value handed from any thread to the coroutine that waits for it; only the first given
// counts. Hold it in a shared_ptr when the giver may outlive the waiter.
template <class T>
class WakeValue {
 public:
  void give(T value) {
    if (given_.exchange(true)) return;
    value_.emplace(std::move(value));  // read only by a waiter that the wake-up below reaches
    signal_.notify_one();
  }
  // True once the value is there; false when the deadline came first or the wait was cancelled.
  boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline) {
    return signal_.wait_until(deadline);
  }
  boost::asio::awaitable<bool> wait() { return signal_.wait(); }
  // Only after a wait that returned true.
  T& value() { return *value_; }

 private:
  std::atomic<bool> given_{false};
  std::optional<T> value_;
  WakeSignal signal_;
};

}  // namespace nuvex::platform
