#pragma once
// Watching the loopback client while its request is out upstream: when the client closes its
// connection, the upstream request is cancelled at once, so abandoned event streams and
// downloads do not pile up.

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "platform/http/http_client.hpp"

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

 private:
  struct Watching;
  void stop();
  // Shared with the pending receive, which may complete after the watch was dropped.
  std::shared_ptr<Watching> watching_;
};

// The watch for a request's client, when the server hands handlers the client's socket.
template <class Request>
ClientWatch watch_client_leaving(Request& request, std::shared_ptr<platform::http::CancelHandle> upstream) {
  if constexpr (requires { request.socket(); }) {
    if (boost::asio::ip::tcp::socket* socket = request.socket()) {
      return ClientWatch::start(*socket, std::move(upstream));
    }
  }
  return {};
}

}  // namespace nuvex::server::proxy
