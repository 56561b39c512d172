#pragma once
// The wake-ups that ask the update task to check now. It keeps at most UPDATE_CHECK_ROOM
// undelivered requests; offering never waits and drops the request when the room is full or its
// receiver is gone.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "platform/wake/wake_signal.hpp"

namespace nuvex::state {

// Copyable; usable from any thread.
class UpdateCheckSender {
 public:
  explicit UpdateCheckSender(std::shared_ptr<platform::WakeSignal> signal) : signal_(std::move(signal)) {}
  // False when the request was dropped.
  bool offer() const;

 private:
  std::shared_ptr<platform::WakeSignal> signal_;
};

// Owned by the update task; closes the signal when dropped.
class UpdateCheckReceiver {
 public:
  explicit UpdateCheckReceiver(std::shared_ptr<platform::WakeSignal> signal) : signal_(std::move(signal)) {}
  UpdateCheckReceiver(UpdateCheckReceiver&&) noexcept = default;
  UpdateCheckReceiver& operator=(UpdateCheckReceiver&&) noexcept = default;
  ~UpdateCheckReceiver();
  // Waits for the next request; false once the signal is closed.
  boost::asio::awaitable<bool> receive();
  // Takes a waiting request without waiting; false when none is there.
  bool try_receive();

 private:
  std::shared_ptr<platform::WakeSignal> signal_;
};

struct UpdateCheckTrigger {
  UpdateCheckSender sender;
  UpdateCheckReceiver receiver;
};

UpdateCheckTrigger make_update_check_trigger();

}  // namespace nuvex::state
