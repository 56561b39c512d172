#include "platform/http/stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstring>

#include "platform/asio/eager_io.hpp"
#include "platform/asio/use_tuple.hpp"

namespace nuvex::platform::http::detail {

namespace asio = boost::asio;
using platform::use_tuple;

namespace {

// Room for a few full TLS records a read, so that a large body takes few system calls.
constexpr std::size_t INPUT_SIZE = 64 * 1024;

// OpenSSL tells what a call failed for only with an empty error queue on this thread; clearing
// an empty one costs as much as a small record's encryption.
void clear_errors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

}  // namespace

// OpenSSL's view of the stream: writes go to the socket at once, reads come from what the
// socket's reads brought in; either tells OpenSSL to retry when there is nothing to do now.
struct StreamBio {
  static Stream& of(BIO* bio) { return *static_cast<Stream*>(BIO_get_data(bio)); }

  static int write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    Stream& s = of(bio);
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(s.socket_.native_handle(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      *written = static_cast<std::size_t>(n);
      s.sent_ += *written;
      return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      BIO_set_retry_write(bio);
    } else {
      s.send_error_ = errno;
    }
    return 0;
  }

  static int read(BIO* bio, char* out, std::size_t size, std::size_t* read) {
    Stream& s = of(bio);
    BIO_clear_retry_flags(bio);
    const std::size_t n = std::min(size, s.in_end_ - s.in_begin_);
    if (n == 0) {
      if (!s.in_ended_) BIO_set_retry_read(bio);
      return 0;
    }
    std::memcpy(out, s.in_.get() + s.in_begin_, n);
    s.in_begin_ += n;
    *read = n;
    return 1;
  }

  static long control(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
    const Stream& s = of(bio);
    switch (command) {
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_PENDING:
        return static_cast<long>(s.in_end_ - s.in_begin_);
      case BIO_CTRL_EOF:
        return s.in_ended_ && s.in_begin_ == s.in_end_ ? 1 : 0;
      default:
        return 0;
    }
  }

  static BIO_METHOD* method() {
    static BIO_METHOD* const made = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "nuvex stream");
      if (m) {
        BIO_meth_set_write_ex(m, write);
        BIO_meth_set_read_ex(m, read);
        BIO_meth_set_ctrl(m, control);
      }
      return m;
    }();
    return made;
  }
};

Stream::Stream(const asio::any_io_executor& executor, SSL_CTX* tls) : socket_(executor) {
  if (!tls) return;
  ssl_.reset(SSL_new(tls));
  BIO* bio = ssl_ && StreamBio::method() ? BIO_new(StreamBio::method()) : nullptr;
  if (!bio) {
    ssl_.reset();
    tls_unavailable_ = true;  // the handshake fails, so the connection is never used
    return;
  }
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_.get(), bio, bio);
  SSL_set_connect_state(ssl_.get());
  // Whole records from what came in at once, rather than a header and then its body.
  SSL_set_read_ahead(ssl_.get(), 1);
}

Stream::~Stream() = default;

bool Stream::has_unread_input() const {
  return in_begin_ != in_end_ || (ssl_ && SSL_has_pending(ssl_.get()));
}

Stream::Wait Stream::next_step(int result, ErrorCode& ec) {
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ:
      return Wait::readable;
    case SSL_ERROR_WANT_WRITE:
      return Wait::writable;
    case SSL_ERROR_ZERO_RETURN:
      ec = asio::error::eof;
      return Wait::none;
    case SSL_ERROR_SYSCALL:
      if (send_error_ != 0) {
        ec = ErrorCode(send_error_, boost::system::system_category());
      } else {
        ec = asio::ssl::error::stream_truncated;
      }
      return Wait::none;
    default: {
      const unsigned long error = ERR_get_error();
      if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ec = asio::ssl::error::stream_truncated;
      } else {
        ec = ErrorCode(static_cast<int>(error), asio::error::get_ssl_category());
      }
      return Wait::none;
    }
  }
}

asio::awaitable<ErrorCode> Stream::wait(Wait what) {
  if (what == Wait::writable) {
    auto [ec] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_write, use_tuple);
    co_return ec;
  }
  if (in_ended_) co_return asio::error::eof;
  auto [ec, n] = co_await socket_.async_read_some(input_room(), use_tuple);
  co_return took_input(ec, n);
}

asio::mutable_buffer Stream::input_room() {
  // What OpenSSL has not taken yet stays at the front.
  if (!in_) in_ = std::make_unique_for_overwrite<char[]>(INPUT_SIZE);
  const std::size_t kept = in_end_ - in_begin_;
  std::memmove(in_.get(), in_.get() + in_begin_, kept);
  in_begin_ = 0;
  in_end_ = kept;
  return asio::buffer(in_.get() + kept, INPUT_SIZE - kept);
}

ErrorCode Stream::took_input(ErrorCode ec, std::size_t size) {
  in_end_ += size;
  if (ec != asio::error::eof) return ec;
  in_ended_ = true;  // OpenSSL tells an end without the closing alert from one with it
  return {};
}

asio::awaitable<ErrorCode> Stream::handshake() {
  if (tls_unavailable_) co_return asio::error::no_memory;
  if (!ssl_) co_return ErrorCode{};
  for (;;) {
    clear_errors();
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) co_return ErrorCode{};
    ErrorCode ec;
    const Wait what = next_step(result, ec);
    if (what == Wait::none) co_return ec;
    if (auto wait_ec = co_await wait(what)) co_return wait_ec;
  }
}

asio::awaitable<std::tuple<ErrorCode, std::size_t>> Stream::read_some(asio::mutable_buffer into) {
  if (!ssl_) co_return co_await socket_.async_read_some(into, use_tuple);
  if (into.size() == 0) co_return std::tuple(ErrorCode{}, std::size_t{0});
  auto* const out = static_cast<char*>(into.data());
  std::size_t got = 0;
  // With nothing come in yet, OpenSSL could only ask for more. Read here rather than through
  // `wait`: a coroutine frame fewer for each reply.
  if (!has_unread_input() && !in_ended_) {
    auto [read_ec, n] = co_await socket_.async_read_some(input_room(), use_tuple);
    if (auto ec = took_input(read_ec, n)) co_return std::tuple(ec, std::size_t{0});
  }
  for (;;) {
    clear_errors();
    std::size_t n = 0;
    const int result = SSL_read_ex(ssl_.get(), out + got, into.size() - got, &n);
    if (result == 1) {
      // More records that came in together go out in the same read.
      got += n;
      if (got < into.size() && has_unread_input()) continue;
      co_return std::tuple(ErrorCode{}, got);
    }
    // What stopped it is met again by the next read.
    if (got > 0) co_return std::tuple(ErrorCode{}, got);
    ErrorCode ec;
    const Wait what = next_step(result, ec);
    if (what == Wait::none) co_return std::tuple(ec, std::size_t{0});
    if (auto wait_ec = co_await wait(what)) co_return std::tuple(wait_ec, std::size_t{0});
  }
}

asio::awaitable<std::tuple<ErrorCode, std::size_t>> Stream::write(asio::const_buffer data) {
  if (!ssl_) co_return co_await write_eagerly(socket_, data);
  if (data.size() == 0) co_return std::tuple(ErrorCode{}, std::size_t{0});
  const std::size_t sent_before = sent_;
  for (;;) {
    clear_errors();
    std::size_t n = 0;
    // Repeated with the same arguments until it has written it all, as OpenSSL asks.
    const int result = SSL_write_ex(ssl_.get(), data.data(), data.size(), &n);
    if (result == 1) co_return std::tuple(ErrorCode{}, data.size());
    ErrorCode ec;
    const Wait what = next_step(result, ec);
    if (what == Wait::none) co_return std::tuple(ec, sent_ - sent_before);
    if (auto wait_ec = co_await wait(what)) co_return std::tuple(wait_ec, sent_ - sent_before);
  }
}

}  // namespace nuvex::platform::http::detail
