#pragma once
// The deadline of what runs on one connection, moved by nearly every operation on it but costing a
// timer call only now and then: its one timer is set again only for a deadline earlier than the
// time it already waits for, and a timer that fires before the deadline waits on for it. A kept
// connection moves its deadline later with each request, which then costs no timer call, no
// timer-queue change and no cancelled wait to run. Used on the connection's executor only.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace nuvex::platform {

class MovingDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `on_expiry` runs on `executor` once the deadline set last has passed (it ends what runs on the
  // connection), and never after this object has gone.
  MovingDeadline(const boost::asio::any_io_executor& executor, std::function<void()> on_expiry);
  ~MovingDeadline();
  MovingDeadline(const MovingDeadline&) = delete;
  MovingDeadline& operator=(const MovingDeadline&) = delete;

  // Runs the expiry on `executor` from now on, as a connection taken over by another strand needs;
  // the deadline set is dropped. Only while no deadline is set, as for a parked connection.
  void rebind(const boost::asio::any_io_executor& executor);

  void set(Clock::time_point at);
  void clear();  // no deadline
  // The deadline set last has passed and `on_expiry` has run; false again after `set` or `clear`.
  bool expired() const;

 private:
  struct State;
  static void wait_for(const std::shared_ptr<State>& state, Clock::time_point at);
  static void fired(const std::shared_ptr<State>& state);
  // Owned here alone; the timer's pending wait holds a weak reference.
  std::shared_ptr<State> state_;
};

}  // namespace nuvex::platform
