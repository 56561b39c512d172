/*
 * Sender and receiver share one signal that holds up to 4 undelivered requests; destroying the
 * receiver closes it for the copies of the sender.
 */
#include "state/update_check_trigger.hpp"

#include "state/constants.hpp"

namespace nuvex::state {

bool UpdateCheckSender::offer() const {
  return signal_ && signal_->notify_one();
}

UpdateCheckReceiver::~UpdateCheckReceiver() {
  // A moved-from receiver holds no signal, so its destruction does not close the one its successor
  // now uses.
  if (signal_) signal_->close();
}

boost::asio::awaitable<bool> UpdateCheckReceiver::receive() {
  return signal_->wait();
}

bool UpdateCheckReceiver::try_receive() {
  return signal_->try_take();
}

UpdateCheckTrigger make_update_check_trigger() {
  auto signal = std::make_shared<platform::WakeSignal>(UPDATE_CHECK_ROOM);
  return UpdateCheckTrigger{UpdateCheckSender(signal), UpdateCheckReceiver(signal)};
}

}  // namespace nuvex::state
