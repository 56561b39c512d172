#pragma once
// The bytes of one client connection: its TCP socket, and for TLS an OpenSSL connection driven on
// it directly. OpenSSL writes its records straight to the socket and reads from what the socket's
// reads bring in, so a write that the socket takes at once completes at once (no pass through the
// scheduler's queue, no reactor poll) and a read waits in the reactor with no bytes copied between
// buffer pairs on the way. Used on the connection's executor only; the socket is non-blocking.

#include <openssl/ssl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <tuple>

namespace nuvex::platform::http::detail {

using ErrorCode = boost::system::error_code;

class Stream {
 public:
  // Plain TCP, or TLS with a connection of `tls` when given.
  Stream(const boost::asio::any_io_executor& executor, SSL_CTX* tls);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  boost::asio::ip::tcp::socket& socket() { return socket_; }
  SSL* tls() const { return ssl_.get(); }  // none for plain TCP

  // The client's side of the TLS handshake, once connected; nothing for plain TCP.
  boost::asio::awaitable<ErrorCode> handshake();
  // At least one byte, or an error: `eof` at an orderly end, and for TLS `stream_truncated` when
  // the peer closed without its closing alert (as Asio's TLS stream tells them).
  boost::asio::awaitable<std::tuple<ErrorCode, std::size_t>> read_some(boost::asio::mutable_buffer into);
  // All of `data`. On failure the count is zero unless some bytes may have reached the peer.
  boost::asio::awaitable<std::tuple<ErrorCode, std::size_t>> write(boost::asio::const_buffer data);
  // Bytes have come in that no read has handed out yet.
  bool has_unread_input() const;

 private:
  enum class Wait { none, readable, writable };
  struct FreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  friend struct StreamBio;

  // What an OpenSSL call that returned `result` waits for; none with `ec` set when it failed.
  Wait next_step(int result, ErrorCode& ec);
  boost::asio::awaitable<ErrorCode> wait(Wait what);
  // Where the socket's next read goes, and what it brought.
  boost::asio::mutable_buffer input_room();
  ErrorCode took_input(ErrorCode ec, std::size_t size);

  boost::asio::ip::tcp::socket socket_;
  std::unique_ptr<SSL, FreeSsl> ssl_;
  // Received from the socket, not yet taken by OpenSSL: [in_begin_, in_end_) of `in_`.
  std::unique_ptr<char[]> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  bool in_ended_ = false;  // the socket's read side has ended
  bool tls_unavailable_ = false;
  std::size_t sent_ = 0;  // bytes the socket has taken
  int send_error_ = 0;    // errno of the write that failed
};

}  // namespace nuvex::platform::http::detail
