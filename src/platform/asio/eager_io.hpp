#pragma once
// Socket reads and writes that are tried at once and wait in the reactor only when they would
// block. An Asio operation that completes at once still has its completion queued behind the
// reactor, and the scheduler then polls the reactor (a system call) before running it; the small
// messages of a loopback exchange nearly always go through at once. The socket must be in
// non-blocking mode (`non_blocking(true)`), which leaves its asynchronous operations as they are.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/read.hpp>
#include <cstddef>
#include <tuple>

#include "platform/asio/use_tuple.hpp"

namespace nuvex::platform {

// Writes all of `buffers`: what the socket takes now, the rest asynchronously. The bytes written
// count both parts, as `async_write` counts them.
template <class Socket, class Buffers>
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> write_eagerly(
    Socket& socket, const Buffers& buffers) {
  boost::system::error_code ec;
  const std::size_t now = boost::asio::write(socket, buffers, ec);
  if (ec != boost::asio::error::would_block) co_return std::tuple(ec, now);
  boost::beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(now);
  auto [later_ec, later] = co_await boost::asio::async_write(socket, rest, use_tuple);
  co_return std::tuple(later_ec, now + later);
}

// Reads until `parser` has its head, as `beast::http::async_read_header` does: from what is in
// `buffer` and what the socket has now, then asynchronously.
template <class Socket, class Buffer, class Parser>
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_header_eagerly(
    Socket& socket, Buffer& buffer, Parser& parser) {
  boost::system::error_code ec;
  const std::size_t now = boost::beast::http::read_header(socket, buffer, parser, ec);
  if (ec != boost::asio::error::would_block) co_return std::tuple(ec, now);
  auto [later_ec, later] = co_await boost::beast::http::async_read_header(socket, buffer, parser, use_tuple);
  co_return std::tuple(later_ec, now + later);
}

}  // namespace nuvex::platform
