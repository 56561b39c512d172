#include "platform/http/exchange.hpp"

#include "platform/http/cancel_watch.hpp"
#include "platform/http/head_limit.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <string_view>
#include <tuple>

#include "common/ascii.hpp"
#include "platform/asio/use_tuple.hpp"
#include "platform/http/tls_sessions.hpp"

namespace nuvex::platform::http::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using nuvex::platform::use_tuple;
// A request body up to this size is copied behind the head, so that both leave in one write
// (one TLS record, one system call).
constexpr std::size_t BODY_WITH_HEAD = 16 * 1024;

// The request head as HTTP/1.1 writes it, into `out` (a buffer the connection keeps, so that a
// request on a kept connection allocates nothing for it): the "Host" header unless the caller
// gives one, the caller's headers in order, and a "Content-Length" in place of any framing of
// the caller's when there is a body.
void write_request_head(std::string& out, std::string_view method, std::string_view target,
                        std::string_view host_header, const std::vector<Header>& headers,
                        std::size_t body_size) {
  using namespace std::string_view_literals;
  const auto line = [&out](std::string_view name, std::string_view value) {
    out += name;
    out += ": "sv;
    out += value;
    out += "\r\n"sv;
  };
  out.clear();
  out += method;
  out += ' ';
  out += target;
  out += " HTTP/1.1\r\n"sv;
  const bool has_host = std::any_of(headers.begin(), headers.end(),
                                    [](const Header& h) { return ascii_iequals(h.name, "host"); });
  if (!has_host) line("Host"sv, host_header);
  for (const Header& h : headers) {
    const bool framing =
        ascii_iequals(h.name, "content-length") || ascii_iequals(h.name, "transfer-encoding");
    if (body_size > 0 && framing) continue;
    line(h.name, h.value);
  }
  if (body_size > 0) line("Content-Length"sv, std::to_string(body_size));
  out += "\r\n"sv;
}

Deadline earliest(Deadline a, Deadline b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Cancels what runs on the connection, from any thread, through its executor.
std::function<void()> canceller_for(const std::shared_ptr<Connection>& connection) {
  return [executor = connection->executor, weak = std::weak_ptr(connection)] {
    asio::post(executor, [weak] {
      boost::system::error_code ignored;
      if (auto c = weak.lock()) c->socket().cancel(ignored);
    });
  };
}

// `connection` failed with `ec`: cancelled, closed by its deadline, or `otherwise`.
TransportError classify(const boost::system::error_code& ec, ErrorKind otherwise,
                        const Connection& connection, const std::shared_ptr<CancelHandle>& cancel) {
  if (cancel && cancel->cancelled()) return {ErrorKind::cancelled, "cancelled"};
  if (connection.deadline.expired()) return {ErrorKind::timeout, "timed out"};
  const bool http_parse_error = ec.category() == make_error_code(bhttp::error::bad_version).category();
  if (http_parse_error && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return {ErrorKind::bad_reply, "bad reply: " + ec.message()};
  }
  return {otherwise, ec.message()};
}

// Has the parser take what the connection's buffer holds; need_more when that is not enough.
boost::system::error_code parse_buffered(Connection& conn, ResponseParser& parser) {
  boost::system::error_code ec;
  conn.buffer.consume(parser.put(conn.buffer.data(), ec));
  return ec;
}

// Has `parser` make one step (the head, a chunk's header, body bytes) from what the connection's
// buffer holds, reading while that is not enough: as Beast's `http::async_read_some` does.
// `received` counts the bytes read.
asio::awaitable<boost::system::error_code> read_and_parse(Connection& conn, ResponseParser& parser,
                                                          std::size_t& received) {
  for (;;) {
    if (conn.buffer.size() > 0) {
      const auto ec = parse_buffered(conn, parser);
      if (ec != bhttp::error::need_more) co_return ec;
    }
    const std::size_t room = beast::read_size(conn.buffer, 64 * 1024);
    if (room == 0) co_return bhttp::error::buffer_overflow;
    auto [ec, n] = co_await conn.stream.read_some(conn.buffer.prepare(room));
    conn.buffer.commit(n);
    received += n;
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return bhttp::error::end_of_stream;
      ec = {};
      parser.put_eof(ec);  // a body that ends with the connection is complete
      co_return ec;
    }
    if (ec) co_return ec;
  }
}

}  // namespace

Exchange::Exchange(std::shared_ptr<Connection> connection, std::weak_ptr<Pool> pool, Limits limits,
                   Deadline whole_deadline, std::shared_ptr<CancelHandle> cancel)
    : connection_(std::move(connection)),
      pool_(std::move(pool)),
      limits_(limits),
      whole_deadline_(whole_deadline),
      cancel_(std::move(cancel)) {
  if (cancel_) cancel_token_ = cancel_->watch(canceller_for(connection_));
}

Exchange::~Exchange() {
  if (cancel_) cancel_->forget(cancel_token_);
}

Deadline Exchange::deadline_after(std::optional<Duration> limit) const {
  Deadline own;
  if (limit) own = Clock::now() + *limit;
  return earliest(own, whole_deadline_);
}

TransportError Exchange::error_from(const boost::system::error_code& ec, ErrorKind otherwise) const {
  return classify(ec, otherwise, *connection_, cancel_);
}

asio::awaitable<std::optional<TransportError>> Exchange::start(
    const std::string& method, const std::string& target, const std::string& host_header,
    const std::vector<Header>& request_headers, const std::string& body, std::function<void()>& on_wait) {
  if (cancel_ && cancel_->cancelled()) co_return TransportError{ErrorKind::cancelled, "cancelled"};
  Connection& conn = *connection_;

  write_request_head(conn.head_text, method, target, host_header, request_headers, body.size());
  // A small body goes in the same write as the head; a larger one follows it.
  const bool body_apart = body.size() > BODY_WITH_HEAD;
  if (!body_apart) conn.head_text += body;

  conn.arm(deadline_after(limits_.response_head));
  auto [write_ec, written] = co_await conn.stream.write(asio::buffer(conn.head_text));
  if (!write_ec && body_apart) {
    std::tie(write_ec, std::ignore) = co_await conn.stream.write(asio::buffer(body));
  }
  if (write_ec) {
    auto error = error_from(write_ec, ErrorKind::io);
    error.request_sent = written > 0;
    co_return error;
  }
  if (on_wait) std::exchange(on_wait, nullptr)();

  // Interim 1xx replies (other than 101) come before the real one.
  for (;;) {
    parser_.emplace(headers);
    parser_->header_limit(HEAD_LIMIT);
    parser_->body_limit(boost::none);
    if (method == "HEAD") parser_->skip(true);
    boost::system::error_code read_ec;
    std::size_t read = 0;
    while (!read_ec && !parser_->is_header_done()) read_ec = co_await read_and_parse(conn, *parser_, read);
    got_some_reply_ = got_some_reply_ || parser_->got_some() || read > 0;
    if (read_ec) {
      auto error = error_from(read_ec, ErrorKind::io);
      error.request_sent = true;
      co_return error;
    }
    status = parser_->status();
    // The parser takes any three digits; a status outside HTTP's range could not be passed on.
    if (status < 100 || status > 599) {
      TransportError error{ErrorKind::bad_reply, "bad reply: status " + std::to_string(status)};
      error.request_sent = true;
      co_return error;
    }
    if (status / 100 != 1 || status == 101) break;
  }
  if (parser_->is_done()) finish_body();
  co_return std::nullopt;
}

asio::awaitable<BodyRead> Exchange::read_some(std::span<char> buffer) {
  if (body_done_) co_return BodyRead{0, true, std::nullopt};
  if (failed_ || !connection_) {
    co_return BodyRead{0, false, TransportError{ErrorKind::io, "the body already failed"}};
  }
  if (cancel_ && cancel_->cancelled()) {
    failed_ = true;
    co_return BodyRead{0, false, TransportError{ErrorKind::cancelled, "cancelled"}};
  }
  if (buffer.empty()) co_return BodyRead{};
  Connection& conn = *connection_;
  // Body bytes that came in with the head are parsed first, without a read.
  for (bool buffered = conn.buffer.size() > 0;; buffered = false) {
    parser_->give_room(buffer.data(), buffer.size());
    boost::system::error_code ec;
    if (buffered) {
      ec = parse_buffered(conn, *parser_);
      if (ec == bhttp::error::need_more) ec = {};
    } else {
      conn.arm(deadline_after(limits_.body_idle));
      std::size_t ignored = 0;
      ec = co_await read_and_parse(conn, *parser_, ignored);
    }
    if (ec == bhttp::error::need_buffer) ec = {};
    // A TLS peer that ends a close-delimited body without a close_notify has still sent it all.
    if (ec == asio::ssl::error::stream_truncated && !parser_->content_length() && !parser_->chunked()) {
      ec = {};
      parser_->put_eof(ec);
    }
    const std::size_t got = buffer.size() - parser_->room_left();
    if (parser_->is_done()) {
      finish_body();
      co_return BodyRead{got, true, std::nullopt};
    }
    if (ec) {
      failed_ = true;
      auto error = error_from(ec, ErrorKind::io);
      connection_.reset();
      co_return BodyRead{got, false, std::move(error)};
    }
    if (got > 0) co_return BodyRead{got, false, std::nullopt};
  }
}

void Exchange::finish_body() {
  body_done_ = true;
  if (cancel_) {
    cancel_->forget(cancel_token_);
    cancel_.reset();
  }
  const bool reusable =
      parser_ && parser_->keep_alive() && parser_->status() != 101 && connection_->nothing_unread();
  auto pool = pool_.lock();
  if (reusable && pool) pool->park(std::move(connection_));
  connection_.reset();
}

asio::awaitable<Result<std::shared_ptr<Connection>>> open_connection(
    const std::string& host, std::uint16_t port, bool tls, std::string key,
    std::optional<asio::ip::address> pinned, asio::ssl::context* tls_context, Deadline deadline,
    std::shared_ptr<CancelHandle> cancel) {
  if (cancel && cancel->cancelled()) co_return TransportError{ErrorKind::cancelled, "cancelled"};
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code literal_ec;
  const auto literal = asio::ip::make_address(host, literal_ec);
  if (pinned) {
    endpoints.emplace_back(*pinned, port);
  } else if (!literal_ec) {
    endpoints.emplace_back(literal, port);
  } else {
    auto found = co_await resolve_host(host, port, deadline, cancel);
    if (!found) co_return found.error();
    endpoints = std::move(found.value());
  }

  auto executor = co_await asio::this_coro::executor;
  auto connection = std::make_shared<Connection>(executor, std::move(key), tls ? tls_context : nullptr);
  const CancelWatch watch(cancel, canceller_for(connection));

  connection->arm(deadline);
  auto [connect_ec, endpoint] = co_await asio::async_connect(connection->socket(), endpoints, use_tuple);
  if (connect_ec) co_return classify(connect_ec, ErrorKind::connect, *connection, cancel);
  boost::system::error_code option_ec;
  connection->socket().set_option(asio::socket_base::keep_alive(true), option_ec);
  connection->socket().set_option(tcp::no_delay(true), option_ec);
  // For the stream's writes, tried at once. A socket left blocking would fail its first one.
  connection->socket().non_blocking(true, option_ec);
  if (option_ec) co_return classify(option_ec, ErrorKind::connect, *connection, cancel);

  if (SSL* ssl = connection->stream.tls()) {
    if (literal_ec) {
      SSL_set_tlsext_host_name(ssl, host.c_str());
      SSL_set1_host(ssl, host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    resume_tls_session(ssl, connection->key);
  }
  if (auto handshake_ec = co_await connection->stream.handshake()) {
    co_return classify(handshake_ec, ErrorKind::tls, *connection, cancel);
  }
  co_return connection;
}

}  // namespace nuvex::platform::http::detail
