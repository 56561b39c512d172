/*
 * Waits for a client to close its connection by alternating between socket readiness and a peek
 * that consumes nothing. Once nothing more can be learnt that way, or when there is no socket to
 * watch, the wait parks on a timer that does not expire and ends only by cancellation.
 */
#include "server/api/client_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "server/socket_readiness.hpp"

namespace nuvex::server::api {
namespace {

boost::asio::awaitable<void> wait_until_cancelled() {
  // as_tuple turns the cancellation into an error value, so the coroutine returns normally instead
  // of throwing.
  boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                    std::chrono::steady_clock::time_point::max());
  co_await forever.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace

bool SocketClientConnection::closed() {
  return peek_socket(socket_) == Peeked::closed;
}

boost::asio::awaitable<void> SocketClientConnection::until_closed() {
  using boost::asio::as_tuple;
  using boost::asio::use_awaitable;
  for (;;) {
    const auto [error] =
        co_await socket_.async_wait(boost::asio::ip::tcp::socket::wait_read, as_tuple(use_awaitable));
    if (error == boost::asio::error::operation_aborted) co_return;
    const Peeked seen = error ? Peeked::closed : peek_socket(socket_);
    if (seen == Peeked::closed) co_return;
    // Unread bytes keep the socket readable, so another wait would complete at once and the loop
    // would spin.
    if (seen == Peeked::bytes) break;
  }
  // The client is talking, so it is there.
  co_await wait_until_cancelled();
}

boost::asio::awaitable<void> PresentClient::until_closed() {
  co_await wait_until_cancelled();
}

}  // namespace nuvex::server::api
