#include "state/update_check_trigger.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state/constants.hpp"

namespace nuvex::state {

bool UpdateCheckSender::offer() const {
  return channel_ && channel_->try_send(boost::system::error_code{});
}

UpdateCheckReceiver::~UpdateCheckReceiver() {
  if (channel_) channel_->close();
}

boost::asio::awaitable<bool> UpdateCheckReceiver::receive() {
  auto [ec] = co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec;
}

bool UpdateCheckReceiver::try_receive() {
  return channel_->try_receive([](boost::system::error_code) {});
}

UpdateCheckTrigger make_update_check_trigger(const boost::asio::any_io_executor& executor) {
  auto channel = std::make_shared<UpdateCheckChannel>(executor, UPDATE_CHECK_ROOM);
  return UpdateCheckTrigger{UpdateCheckSender(channel), UpdateCheckReceiver(channel)};
}

}  // namespace nuvex::state
