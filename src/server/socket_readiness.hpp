#pragma once
// The one wait for a connection's socket to turn readable, shared by what needs to know that the
// client sent more or closed: the connection idling until its next request, and a proxied request
// watching for a client that leaves. A wait one of them started stays pending for the other, so a
// proxied request and the idle time after it cost one reactor registration, not one each plus the
// cancelled completion of the first. Used on the socket's executor only.

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/asio/socket_peek.hpp"

namespace nuvex::server {

using platform::peek_socket;
using platform::Peeked;

class SocketReadiness {
 public:
  using Callback = std::function<void(const boost::system::error_code&)>;

  // `owner` holds this object and is kept alive by a pending wait; without one nothing is waited for.
  explicit SocketReadiness(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
  void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // Runs `on_ready` once the socket is readable (bytes, a close) or its wait failed (`ec`, as when
  // the socket was closed), at once when it has been since `consumed`; replaces the callback set
  // before. The number returned names this callback for `forget`.
  std::uint64_t when_ready(Callback on_ready);
  // Drops callback `id` if it is still the one set; a pending wait stays for the next.
  void forget(std::uint64_t id);
  // Ends a pending wait; no callback runs for it.
  void cancel();
  // The connection reads what is there: readiness is to be waited for again.
  void consumed() { ready_ = false; }

 private:
  void completed(const boost::system::error_code& ec);

  boost::asio::ip::tcp::socket& socket_;
  std::weak_ptr<void> owner_;
  Callback on_ready_;
  std::uint64_t callback_id_ = 0;
  boost::asio::cancellation_signal stop_;
  bool waiting_ = false;
  bool ready_ = false;
  boost::system::error_code ready_ec_;
};

}  // namespace nuvex::server
