#pragma once
// Watching the loopback client while its request is out upstream: when the client closes its
// connection, the upstream request is cancelled at once, so abandoned event streams and
// downloads do not pile up.

#include <boost/asio/ip/tcp.hpp>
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
  // after the watch; `readiness` must outlive the watch.
  static ClientWatch start(SocketReadiness& readiness,
                           std::shared_ptr<platform::http::CancelHandle> upstream);

 private:
  struct Watching;
  static void watch(Watching& watching);
  static void watch_soon(const std::shared_ptr<Watching>& watching);
  void stop();
  // Shared with a socket's own pending wait, which may end after the watch was dropped.
  std::shared_ptr<Watching> watching_;
};

// The watch for a request's client, through its connection's readiness wait when the server hands
// that to handlers.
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
