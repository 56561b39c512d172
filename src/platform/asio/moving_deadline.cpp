#include "platform/asio/moving_deadline.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace nuvex::platform {

struct MovingDeadline::State {
  State(const boost::asio::any_io_executor& executor, std::function<void()> expiry)
      : timer(executor), on_expiry(std::move(expiry)) {}
  boost::asio::steady_timer timer;
  std::function<void()> on_expiry;
  Clock::time_point deadline = Clock::time_point::max();     // max: none
  Clock::time_point waiting_for = Clock::time_point::max();  // max: the timer is not waiting
  bool expired = false;
};

void MovingDeadline::fired(const std::shared_ptr<State>& state) {
  state->waiting_for = Clock::time_point::max();
  if (state->deadline == Clock::time_point::max()) return;
  if (Clock::now() < state->deadline) {
    wait_for(state, state->deadline);
    return;
  }
  state->deadline = Clock::time_point::max();
  state->expired = true;
  state->on_expiry();
}

void MovingDeadline::wait_for(const std::shared_ptr<State>& state, Clock::time_point at) {
  state->waiting_for = at;
  // Setting the expiry ends a wait still pending, whose handler then sees operation_aborted.
  state->timer.expires_at(at);
  state->timer.async_wait([weak = std::weak_ptr(state)](const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (auto alive = weak.lock()) fired(alive);
  });
}

MovingDeadline::MovingDeadline(const boost::asio::any_io_executor& executor, std::function<void()> on_expiry)
    : state_(std::make_shared<State>(executor, std::move(on_expiry))) {}

MovingDeadline::~MovingDeadline() = default;

void MovingDeadline::rebind(const boost::asio::any_io_executor& executor) {
  if (state_->timer.get_executor() == executor) return;
  // A fresh state for the new executor: a wait of the old timer may still end on the old one, and
  // then sees no deadline, or its state gone.
  state_ = std::make_shared<State>(executor, state_->on_expiry);
}

void MovingDeadline::set(Clock::time_point at) {
  state_->deadline = at;
  state_->expired = false;
  if (at < state_->waiting_for) wait_for(state_, at);
}

void MovingDeadline::clear() {
  state_->deadline = Clock::time_point::max();
  state_->expired = false;
}

bool MovingDeadline::expired() const {
  return state_->expired;
}

}  // namespace nuvex::platform
