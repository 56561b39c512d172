#pragma once
// Whether the client of a request is still there: a long poll watches its connection while it
// waits, so that a page that reloaded or closed neither takes commands nor swallows a wake-up.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

namespace nuvex::server::api {

class ClientConnection {
 public:
  virtual ~ClientConnection() = default;
  // Checks without waiting whether the client has closed its end.
  virtual bool closed() = 0;
  // Completes once the client has closed its end; never otherwise, unless cancelled.
  virtual boost::asio::awaitable<void> until_closed() = 0;
};

// Watches a TCP socket that nothing else reads meanwhile. Bytes that arrive early (a pipelined
// next request) are left unread; the client then counts as present for the rest of the wait.
class SocketClientConnection final : public ClientConnection {
 public:
  explicit SocketClientConnection(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
  bool closed() override;
  boost::asio::awaitable<void> until_closed() override;

 private:
  boost::asio::ip::tcp::socket& socket_;
};

// A client taken to be there for as long as the wait lasts.
class PresentClient final : public ClientConnection {
 public:
  bool closed() override { return false; }
  boost::asio::awaitable<void> until_closed() override;
};

// Whether the server hands handlers their connection's socket (`socket()`, valid while the
// handler runs).
template <class Request>
inline constexpr bool exposes_connection = requires(Request& request) {
  request.socket();
};

// The watch for a request's client: its connection's socket when the server hands it to
// handlers (`socket()`, valid while the handler runs), otherwise a client taken as present.
template <class Request>
std::unique_ptr<ClientConnection> watch_client(Request& request) {
  if constexpr (exposes_connection<Request>) {
    if (boost::asio::ip::tcp::socket* socket = request.socket()) {
      return std::make_unique<SocketClientConnection>(*socket);
    }
  }
  return std::make_unique<PresentClient>();
}

}  // namespace nuvex::server::api
