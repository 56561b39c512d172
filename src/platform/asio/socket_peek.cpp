/*
 * Sorts the result of a one-byte, non-blocking `recv` into the three answers, with real socket
 * errors counted as a close.
 */
#include "platform/asio/socket_peek.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace nuvex::platform {

Peeked peek_socket(boost::asio::ip::tcp::socket& socket) {
  if (!socket.is_open()) return Peeked::closed;
  char byte = 0;
  const auto got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) return Peeked::bytes;
  // A result of 0 is the peer's orderly end of stream, so it passes this test by and ends as
  // `closed`, whatever `errno` holds.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Peeked::nothing;
  return Peeked::closed;
}

}  // namespace nuvex::platform
