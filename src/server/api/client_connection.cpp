#include "server/api/client_connection.hpp"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>

namespace nuvex::server::api {
namespace {

enum class Peek { closed, data, nothing };

Peek peek(boost::asio::ip::tcp::socket& socket) {
  if (!socket.is_open()) return Peek::closed;
  char byte = 0;
  const auto got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) return Peek::data;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Peek::nothing;
  return Peek::closed;  // an orderly close (0) or a reset
}

boost::asio::awaitable<void> wait_until_cancelled() {
  boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                    std::chrono::steady_clock::time_point::max());
  co_await forever.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace

bool SocketClientConnection::closed() {
  return peek(socket_) == Peek::closed;
}

boost::asio::awaitable<void> SocketClientConnection::until_closed() {
  using boost::asio::as_tuple;
  using boost::asio::use_awaitable;
  for (;;) {
    const auto [error] =
        co_await socket_.async_wait(boost::asio::ip::tcp::socket::wait_read, as_tuple(use_awaitable));
    if (error == boost::asio::error::operation_aborted) co_return;
    const Peek seen = error ? Peek::closed : peek(socket_);
    if (seen == Peek::closed) co_return;
    if (seen == Peek::data) break;
  }
  // The client is talking, so it is there.
  co_await wait_until_cancelled();
}

boost::asio::awaitable<void> PresentClient::until_closed() {
  co_await wait_until_cancelled();
}

}  // namespace nuvex::server::api
