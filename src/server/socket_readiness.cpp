/*
 * Lets successive callbacks share one pending read wait: registering starts the wait or joins it,
 * and completion records the result before running whichever callback is set by then.
 */
#include "server/socket_readiness.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <utility>

namespace nuvex::server {

std::uint64_t SocketReadiness::when_ready(Callback on_ready) {
  const std::uint64_t id = ++callback_id_;
  if (ready_) {
    // Runs inside this call, before the caller has received the id.
    on_ready(ready_ec_);
    return id;
  }
  on_ready_ = std::move(on_ready);
  if (waiting_) return id;
  auto keep = owner_.lock();
  if (!keep) return id;
  waiting_ = true;
  socket_.async_wait(boost::asio::ip::tcp::socket::wait_read,
                     boost::asio::bind_cancellation_slot(
                         stop_.slot(), [this, keep = std::move(keep)](const boost::system::error_code& ec) {
                           // Done: a later cancel must not reach into the socket.
                           stop_.slot().clear();
                           completed(ec);
                         }));
  return id;
}

void SocketReadiness::completed(const boost::system::error_code& ec) {
  waiting_ = false;
  ready_ = true;
  ready_ec_ = ec;
  // Moved out before it runs, so a callback that registers another neither destroys itself nor
  // wipes out the new one.
  if (auto run = std::exchange(on_ready_, nullptr)) run(ec);
}

void SocketReadiness::forget(std::uint64_t id) {
  // After callback 4 has replaced 3, a late forget(3) changes nothing.
  if (id == callback_id_) on_ready_ = nullptr;
}

void SocketReadiness::cancel() {
  on_ready_ = nullptr;
  if (waiting_) stop_.emit(boost::asio::cancellation_type::terminal);
}

}  // namespace nuvex::server
