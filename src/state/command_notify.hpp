#pragma once
// The notification between command producers and the long poll: `notify_one` wakes the longest
// waiting coroutine, or, when none waits, stores one permit (permits do not add up) that the next
// waiter takes at once. Any thread may notify; waiters are coroutines, best run on a strand.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>

#include "platform/wake/wake_signal.hpp"

namespace nuvex::state {

class CommandNotify {
 public:
  void notify_one() { signal_.notify_one(); }
  // True when woken or a permit was taken; false when the deadline came first.
  boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline) {
    return signal_.wait_until(deadline);
  }
  bool has_permit() const { return signal_.stored() > 0; }
  // How many coroutines are parked in `wait_until` now.
  std::size_t waiting() const { return signal_.waiting(); }

 private:
  platform::WakeSignal signal_{1};
};

}  // namespace nuvex::state
