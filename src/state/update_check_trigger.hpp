#pragma once
// The channel of empty messages that asks the update task to check now. It keeps at most
// UPDATE_CHECK_ROOM undelivered messages; offering never waits and drops the message when the
// channel is full or its receiver is gone.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>

namespace nuvex::state {

using UpdateCheckChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Copyable; usable from any thread.
class UpdateCheckSender {
 public:
  explicit UpdateCheckSender(std::shared_ptr<UpdateCheckChannel> channel) : channel_(std::move(channel)) {}
  // False when the message was dropped.
  bool offer() const;

 private:
  std::shared_ptr<UpdateCheckChannel> channel_;
};

// Owned by the update task; closes the channel when dropped.
class UpdateCheckReceiver {
 public:
  explicit UpdateCheckReceiver(std::shared_ptr<UpdateCheckChannel> channel) : channel_(std::move(channel)) {}
  UpdateCheckReceiver(UpdateCheckReceiver&&) noexcept = default;
  UpdateCheckReceiver& operator=(UpdateCheckReceiver&&) noexcept = default;
  ~UpdateCheckReceiver();
  // Waits for the next message; false once the channel is closed.
  boost::asio::awaitable<bool> receive();
  // Takes a waiting message without waiting; false when none is there.
  bool try_receive();

 private:
  std::shared_ptr<UpdateCheckChannel> channel_;
};

struct UpdateCheckTrigger {
  UpdateCheckSender sender;
  UpdateCheckReceiver receiver;
};

// The receiver runs on `executor`.
UpdateCheckTrigger make_update_check_trigger(const boost::asio::any_io_executor& executor);

}  // namespace nuvex::state
