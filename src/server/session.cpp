#include "server/session.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <exception>
#include <tuple>

#include "common/ascii.hpp"
#include "platform/asio/eager_io.hpp"
#include "platform/asio/moving_deadline.hpp"
#include "platform/asio/use_tuple.hpp"
#include "platform/http/head_limit.hpp"
#include "server/reply.hpp"
#include "server/reply_head.hpp"
#include "server/request_framing.hpp"
#include "server/socket_readiness.hpp"

namespace nuvex::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using platform::read_header_eagerly;
using platform::use_tuple;
using platform::write_eagerly;
using platform::http::HEAD_LIMIT;
// An unread request body up to this size is skipped so that the connection can be kept.
constexpr std::size_t DRAIN_LIMIT = 64 * 1024;
// Longest wait for a peer that stops reading or sending while a message is under way.
constexpr auto STALL_TIMEOUT = std::chrono::seconds(60);
// A streamed body may wait long for a reader that has paused (a media element with a full
// buffer); only a reader gone quiet for this long is given up.
constexpr auto STREAM_STALL_TIMEOUT = std::chrono::minutes(10);
constexpr std::size_t LINGER_LIMIT = 1 << 20;

void close_kept(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// What a connection keeps from its accept to its close, between requests too: its socket, the
// deadline of whatever it waits for (the next head, a stalled peer), which closes it on expiry,
// its one wait for readability, and the server's context. Held by a pending readiness wait or by
// the coroutine serving a request, on the socket's executor. The socket is non-blocking for its
// eager reads and writes.
struct Link : std::enable_shared_from_this<Link> {
  Link(tcp::socket s, std::shared_ptr<const ServerContext> c)
      : socket(std::move(s)),
        deadline(socket.get_executor(), [this] { close_kept(socket); }),
        readiness(socket),
        context(std::move(c)) {
    boost::system::error_code ignored;  // a socket that stays blocking only loses the eager tries
    socket.non_blocking(true, ignored);
  }
  tcp::socket socket;
  platform::MovingDeadline deadline;
  SocketReadiness readiness;
  std::shared_ptr<const ServerContext> context;
};

// The connection while it serves: its buffer and the head parser of the request being served,
// whose head has gone to the handler. `body_taken` is set once the body has been read (or given
// up), `in_sync` cleared when the next request can no longer be found on this connection.
struct Connection {
  Link& link;
  beast::flat_buffer buffer;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser;
  bool expects_continue = false;  // the request asked for "100 Continue" before its body
  bool body_taken = false;
  bool in_sync = true;
};

asio::awaitable<void> send_continue(Connection& c) {
  if (!c.expects_continue) co_return;
  const std::string go_on = reply_head_text(bare_reply(100), {});
  c.link.deadline.set(Clock::now() + STALL_TIMEOUT);
  co_await write_eagerly(c.link.socket, asio::buffer(go_on));
}

asio::awaitable<CollectedBody> collect_body(Connection& c, std::size_t limit) {
  if (c.body_taken) co_return CollectedBody{};
  c.body_taken = true;
  if (c.parser->is_done()) co_return CollectedBody{};
  // The limit is checked against a declared length before any body byte is asked for.
  if (const auto length = c.parser->content_length(); length && *length > limit) {
    c.in_sync = false;
    co_return CollectedBody{CollectedBody::Outcome::over_limit, {}};
  }
  co_await send_continue(c);
  bhttp::request_parser<bhttp::string_body> body_parser(std::move(*c.parser));
  body_parser.body_limit(limit);
  while (!body_parser.is_done()) {
    c.link.deadline.set(Clock::now() + STALL_TIMEOUT);
    auto [ec, n] = co_await bhttp::async_read_some(c.link.socket, c.buffer, body_parser, use_tuple);
    if (ec == bhttp::error::body_limit) {
      c.in_sync = false;
      co_return CollectedBody{CollectedBody::Outcome::over_limit, {}};
    }
    if (ec) {
      c.in_sync = false;
      co_return CollectedBody{CollectedBody::Outcome::failed, {}};
    }
  }
  c.link.deadline.clear();
  co_return CollectedBody{CollectedBody::Outcome::complete, std::move(body_parser.get().body())};
}

// Skips a small unread body; anything else means the connection cannot be kept.
asio::awaitable<void> drain_body(Connection& c) {
  if (c.body_taken || c.parser->is_done()) co_return;
  c.body_taken = true;
  const auto length = c.parser->content_length();
  if (c.expects_continue || !length || *length > DRAIN_LIMIT) {
    c.in_sync = false;
    co_return;
  }
  bhttp::request_parser<bhttp::buffer_body> skipper(std::move(*c.parser));
  char scratch[8192];
  while (!skipper.is_done()) {
    skipper.get().body().data = scratch;
    skipper.get().body().size = sizeof scratch;
    c.link.deadline.set(Clock::now() + STALL_TIMEOUT);
    auto [ec, n] = co_await bhttp::async_read_some(c.link.socket, c.buffer, skipper, use_tuple);
    if (ec && ec != bhttp::error::need_buffer) {
      c.in_sync = false;
      co_return;
    }
  }
  c.link.deadline.clear();
}

// The length a streamed reply declares; none when it declares none or a malformed one.
std::optional<std::size_t> declared_length(const Reply& reply) {
  const auto text = reply.header_text("content-length");
  if (!text) return std::nullopt;
  std::size_t length = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return length;
}

// Writes the reply; false when the connection has to end.
asio::awaitable<bool> write_reply(Connection& c, Reply& reply, bool head_only, bool keep_alive, bool http10) {
  c.link.deadline.set(Clock::now() + STALL_TIMEOUT);
  const bool bodiless = has_no_body(reply.status);
  HeadFraming framing{std::nullopt, false, keep_alive, http10};
  if (!reply.stream || head_only || bodiless) {
    if (!bodiless && !reply.stream && !reply.header_text("content-length"))
      framing.content_length = reply.body.size();
    const std::string head = reply_head_text(reply, framing);
    const bool with_body = !head_only && !bodiless && !reply.stream;
    const std::array<asio::const_buffer, 2> pieces{
        asio::buffer(head), with_body ? asio::buffer(reply.body) : asio::const_buffer()};
    auto [ec, n] = co_await write_eagerly(c.link.socket, pieces);
    co_return !ec;
  }

  // A streamed body goes as it is under its declared length, chunked without one; an HTTP/1.0
  // client knows no chunks, so its body ends with the connection.
  const auto length = declared_length(reply);
  if (reply.header_text("content-length") && !length) co_return false;
  const bool chunked = !length && !http10;
  framing.chunked = chunked;
  framing.keep_alive = keep_alive && (length || chunked);
  const std::string head = reply_head_text(reply, framing);
  if (auto [ec, n] = co_await write_eagerly(c.link.socket, asio::buffer(head)); ec) co_return false;
  std::size_t sent = 0;
  for (;;) {
    // No deadline while the source waits for data: a quiet event stream stays open.
    c.link.deadline.clear();
    std::optional<std::string> chunk = co_await reply.stream();
    if (!chunk) co_return false;
    c.link.deadline.set(Clock::now() + STREAM_STALL_TIMEOUT);
    if (chunk->empty()) {
      if (length) co_return sent == *length&& framing.keep_alive;
      if (!chunked) co_return false;
      auto [ec, n] = co_await write_eagerly(c.link.socket, bhttp::make_chunk_last());
      co_return !ec && framing.keep_alive;
    }
    sent += chunk->size();
    // More than declared would be read as the start of the next reply.
    if (length && sent > *length) co_return false;
    boost::system::error_code ec;
    if (chunked) {
      std::tie(ec, std::ignore) =
          co_await write_eagerly(c.link.socket, bhttp::make_chunk(asio::buffer(*chunk)));
    } else {
      std::tie(ec, std::ignore) = co_await write_eagerly(c.link.socket, asio::buffer(*chunk));
    }
    if (ec) co_return false;
  }
}

// A parse error of the request itself, not a connection that ended or went quiet.
bool malformed(const boost::system::error_code& ec) {
  return ec.category() == make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// Answers a request whose body cannot be found (or whose head is no HTTP) and gives up the
// connection: what follows on it is never read as a request.
asio::awaitable<void> refuse(Connection& c, unsigned status) {
  c.in_sync = false;
  Reply reply = bare_reply(status);
  co_await write_reply(c, reply, false, false, false);
}

Reply server_method_not_allowed() {
  Reply reply = bare_reply(405);
  reply.set_header("allow", "GET, HEAD");
  return reply;
}

// Serves requests while the client keeps the connection; the first head must be in by the
// deadline the idle wait set. True when the connection is kept and nothing of a next request has
// come yet: it then waits idle without its coroutine.
asio::awaitable<bool> serve(Connection& c, const ServerContext& context) {
  for (;;) {
    c.parser.emplace();
    c.parser->header_limit(HEAD_LIMIT);
    c.parser->body_limit(boost::none);
    c.body_taken = false;
    c.link.readiness.consumed();
    auto [read_ec, read_n] = co_await read_header_eagerly(c.link.socket, c.buffer, *c.parser);
    if (read_ec) {
      // A head that is not HTTP is answered before the connection ends, as a client expects.
      if (malformed(read_ec)) co_await refuse(c, 400);
      co_return false;
    }
    c.link.deadline.clear();

    // Moved, not copied: what the session still needs of the head is noted here first.
    RequestHead head = std::move(c.parser->get().base());
    c.expects_continue = ascii_iequals(head[bhttp::field::expect], "100-continue");
    if (const auto framing = request_framing(head); framing != Framing::sound) {
      co_await refuse(c, framing == Framing::unsupported ? 501 : 400);
      co_return false;
    }
    const bool head_only = head.method() == bhttp::verb::head;
    const bool http10 = head.version() == 10;
    bool keep_alive = c.parser->keep_alive();
    const Route& route = context.routes.find(head.target());
    const auto reach = route.proxied ? AccessGuard::Reach::proxied : AccessGuard::Reach::own_route;
    Reply reply;
    if (!context.guard.allows(head, reach)) {
      reply = bare_reply(403);
    } else if (route.methods == Methods::get_head && head.method() != bhttp::verb::get && !head_only) {
      reply = server_method_not_allowed();
    } else if (route.methods == Methods::post_acts && head.method() != bhttp::verb::post) {
      reply = route.idle(head.method());
    } else {
      IncomingRequest request(
          std::move(head), route.body_limit, [&c](std::size_t limit) { return collect_body(c, limit); },
          &c.link.socket, &c.link.readiness);
      reply = co_await route.handler(context.state, request);
    }
    if (!c.body_taken && !c.parser->is_done()) co_await drain_body(c);
    keep_alive = keep_alive && c.in_sync;
    if (!co_await write_reply(c, reply, head_only, keep_alive, http10) || !keep_alive) co_return false;
    if (c.buffer.size() == 0) co_return true;
    c.link.deadline.set(Clock::now() + context.idle_timeout);  // a pipelined request is under way
  }
}

// Unread request bytes would turn the close into a reset that can destroy the reply before the
// client reads it, so swallow what still comes for a moment. A coroutine of its own: its buffer
// is only allocated for a connection that lingers, not held by every connection for its life.
asio::awaitable<void> linger(Connection& c) {
  char scratch[16384];
  std::size_t swallowed = 0;
  c.link.deadline.set(Clock::now() + std::chrono::seconds(2));
  while (swallowed < LINGER_LIMIT) {
    auto [ec, n] = co_await c.link.socket.async_read_some(asio::buffer(scratch), use_tuple);
    if (ec) break;
    swallowed += n;
  }
}

void wait_idle(std::shared_ptr<Link> link);

asio::awaitable<void> serve_until_idle(std::shared_ptr<Link> link) {
  Connection c{*link, {}, std::nullopt};
  bool idle = false;
  try {
    idle = co_await serve(c, *link->context);
  } catch (const std::exception&) {
    // A handler that throws loses only its own connection.
  }
  if (idle) {
    wait_idle(std::move(link));
    co_return;
  }
  boost::system::error_code ignored;
  link->socket.shutdown(tcp::socket::shutdown_send, ignored);
  if (!c.in_sync) co_await linger(c);
  link->deadline.clear();
  link->socket.close(ignored);
}

// A connection between requests: its link and one wait for readability, no coroutine, parser or
// buffer, so that the connections a browser keeps open cost little. The wait may still be pending
// from the request before (a proxied request watches its client through it). The first bytes of a
// request start its coroutine; the idle timeout, the link's deadline, closes the socket, which ends
// the wait.
void wait_idle(std::shared_ptr<Link> link) {
  link->deadline.set(Clock::now() + link->context->idle_timeout);
  Link& l = *link;
  l.readiness.when_ready([&l](const boost::system::error_code& ec) {
    if (ec) {
      close_kept(l.socket);
      return;
    }
    asio::co_spawn(l.socket.get_executor(), serve_until_idle(l.shared_from_this()),
                   [](const std::exception_ptr&) {});
  });
}

}  // namespace

void serve_connection(tcp::socket socket, std::shared_ptr<const ServerContext> context) {
  auto link = std::make_shared<Link>(std::move(socket), std::move(context));
  link->readiness.set_owner(link);
  wait_idle(std::move(link));
}

}  // namespace nuvex::server
