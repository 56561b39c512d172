#pragma once
// Watching the loopback client while its request is out upstream: when the client closes its
// connection, the upstream request is cancelled at once, so abandoned event streams and
// downloads do not pile up.

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>

#include "platform/http/http_client.hpp"
#include "server/socket_readiness.hpp"

namespace nuvex::server::proxy {

// Move-only; the watch ends when it is dropped, which must happen on the socket's executor (the
// connection's own strand, where the server drops its reply).
class ClientWatch {
 public:
  ClientWatch() = default;  // watches nothing
  ClientWatch(ClientWatch&&) noexcept = default;
  ClientWatch& operator=(ClientWatch&&) noexcept;
  ~ClientWatch();

  // Cancels `upstream` once the client on `socket` has closed its side. The socket must outlive
  // the watch (it is the connection the request came in on).
  static ClientWatch start(boost::asio::ip::tcp::socket& socket,
                           std::shared_ptr<platform::http::CancelHandle> upstream);
  // The same through the connection's own readiness wait, which stays pending for the connection
  // after the watch; `readiness` must outlive the watch. Its wait begins at `begin_wait`.
  static ClientWatch start(SocketReadiness& readiness,
                           std::shared_ptr<platform::http::CancelHandle> upstream);

  // What begins the wait, once, for a request's `on_wait`: the system call it costs then overlaps
  // the upstream's work instead of holding the request back. Valid while the watch is; none when
  // it watches nothing.
  std::function<void()> begin_wait() const;

 private:
  struct Watching;
  static void watch(Watching& watching);
  static void begin(Watching& watching);
  static void watch_soon(const std::shared_ptr<Watching>& watching);
  void stop();
  // Shared with a socket's own pending wait, which may end after the watch was dropped.
  std::shared_ptr<Watching> watching_;
};

// The watch for a request's client, through its connection's readiness wait when the server hands
// that to handlers; its wait begins at `begin_wait`.
template <class Request>
ClientWatch watch_client_leaving(Request& request, std::shared_ptr<platform::http::CancelHandle> upstream) {
  if constexpr (requires { request.readiness(); }) {
    if (SocketReadiness* readiness = request.readiness()) {
      return ClientWatch::start(*readiness, std::move(upstream));
    }
  }
  return {};
}

}  // namespace nuvex::server::proxy
