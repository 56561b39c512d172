#include "server/session.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>

namespace nuvex::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t HEAD_LIMIT = 64 * 1024;
// An unread request body up to this size is skipped so that the connection can be kept.
constexpr std::size_t DRAIN_LIMIT = 64 * 1024;
// Longest wait for a peer that stops reading or sending while a message is under way.
constexpr auto STALL_TIMEOUT = std::chrono::seconds(60);
// A streamed body may wait long for a reader that has paused (a media element with a full
// buffer); only a reader gone quiet for this long is given up.
constexpr auto STREAM_STALL_TIMEOUT = std::chrono::minutes(10);
constexpr std::size_t LINGER_LIMIT = 1 << 20;

// The connection's stream, buffer and the head parser of the request being served. `body_taken`
// is set once the body has been read (or given up), `in_sync` cleared when the next request can
// no longer be found on this connection.
struct Connection {
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser;
  bool body_taken = false;
  bool in_sync = true;
};

asio::awaitable<void> send_continue(Connection& c) {
  const auto& head = c.parser->get();
  if (!beast::iequals(head[bhttp::field::expect], "100-continue")) co_return;
  bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
  c.stream.expires_after(STALL_TIMEOUT);
  co_await bhttp::async_write(c.stream, go_on, use_tuple);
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
    c.stream.expires_after(STALL_TIMEOUT);
    auto [ec, n] = co_await bhttp::async_read_some(c.stream, c.buffer, body_parser, use_tuple);
    if (ec == bhttp::error::body_limit) {
      c.in_sync = false;
      co_return CollectedBody{CollectedBody::Outcome::over_limit, {}};
    }
    if (ec) {
      c.in_sync = false;
      co_return CollectedBody{CollectedBody::Outcome::failed, {}};
    }
  }
  c.stream.expires_never();
  co_return CollectedBody{CollectedBody::Outcome::complete, std::move(body_parser.get().body())};
}

// Skips a small unread body; anything else means the connection cannot be kept.
asio::awaitable<void> drain_body(Connection& c) {
  if (c.body_taken || c.parser->is_done()) co_return;
  c.body_taken = true;
  const auto& head = c.parser->get();
  const auto length = c.parser->content_length();
  if (beast::iequals(head[bhttp::field::expect], "100-continue") || !length || *length > DRAIN_LIMIT) {
    c.in_sync = false;
    co_return;
  }
  bhttp::request_parser<bhttp::buffer_body> skipper(std::move(*c.parser));
  char scratch[8192];
  while (!skipper.is_done()) {
    skipper.get().body().data = scratch;
    skipper.get().body().size = sizeof scratch;
    c.stream.expires_after(STALL_TIMEOUT);
    auto [ec, n] = co_await bhttp::async_read_some(c.stream, c.buffer, skipper, use_tuple);
    if (ec && ec != bhttp::error::need_buffer) {
      c.in_sync = false;
      co_return;
    }
  }
  c.stream.expires_never();
}

bool has_no_body(unsigned status) {
  return status / 100 == 1 || status == 204 || status == 304;
}

template <class Body>
void fill_head(bhttp::response<Body>& out, const Reply& reply, bool keep_alive) {
  out.version(11);
  out.result(reply.status);
  for (const auto& h : reply.headers) out.insert(h.name, h.value);
  out.keep_alive(keep_alive);
}

// A header line can carry neither a line break nor a NUL; such a header is left out.
bool writable(std::string_view text) {
  return text.find_first_of("\r\n", 0) == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

// The status line and headers of a buffered reply, written in one piece with its body.
std::string head_text(const Reply& reply, bool keep_alive, bool http10, std::optional<std::size_t> length) {
  std::string head;
  std::size_t size = 64;
  for (const auto& h : reply.headers) size += h.name.size() + h.value.size() + 4;
  head.reserve(size);
  head += "HTTP/1.1 ";
  head += std::to_string(reply.status);
  head += ' ';
  head += bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status));
  head += "\r\n";
  for (const auto& h : reply.headers) {
    if (!writable(h.name) || !writable(h.value)) continue;
    head += h.name;
    head += ": ";
    head += h.value;
    head += "\r\n";
  }
  if (length) {
    head += "content-length: ";
    head += std::to_string(*length);
    head += "\r\n";
  }
  if (!keep_alive) {
    head += "connection: close\r\n";
  } else if (http10) {
    head += "connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

// Writes the reply; false when the connection has to end.
asio::awaitable<bool> write_reply(Connection& c, Reply& reply, bool head_only, bool keep_alive, bool http10) {
  c.stream.expires_after(STALL_TIMEOUT);
  if (!reply.stream || head_only || has_no_body(reply.status)) {
    std::optional<std::size_t> length;
    if (!has_no_body(reply.status) && !reply.stream && !reply.header("content-length")) {
      length = reply.body.size();
    }
    const std::string head = head_text(reply, keep_alive, http10, length);
    const bool with_body = !head_only && !has_no_body(reply.status) && !reply.stream;
    const std::array<asio::const_buffer, 2> pieces{
        asio::buffer(head), with_body ? asio::buffer(reply.body) : asio::const_buffer()};
    auto [ec, n] = co_await asio::async_write(c.stream, pieces, use_tuple);
    co_return !ec;
  }

  bhttp::response<bhttp::buffer_body> out;
  fill_head(out, reply, keep_alive);
  if (!reply.header("content-length")) out.chunked(true);
  out.body().data = nullptr;
  out.body().more = true;
  bhttp::response_serializer<bhttp::buffer_body> writer(out);
  auto [head_ec, head_n] = co_await bhttp::async_write_header(c.stream, writer, use_tuple);
  if (head_ec) co_return false;
  for (;;) {
    // No deadline while the source waits for data: a quiet event stream stays open.
    c.stream.expires_never();
    std::optional<std::string> chunk = co_await reply.stream();
    if (!chunk) co_return false;
    c.stream.expires_after(STREAM_STALL_TIMEOUT);
    if (chunk->empty()) {
      out.body().data = nullptr;
      out.body().more = false;
      auto [ec, n] = co_await bhttp::async_write(c.stream, writer, use_tuple);
      co_return !ec || ec == bhttp::error::need_buffer;
    }
    out.body().data = chunk->data();
    out.body().size = chunk->size();
    out.body().more = true;
    auto [ec, n] = co_await bhttp::async_write(c.stream, writer, use_tuple);
    if (ec && ec != bhttp::error::need_buffer) co_return false;
  }
}

Reply server_method_not_allowed() {
  Reply reply = bare_reply(405);
  reply.set_header("allow", "GET, HEAD");
  return reply;
}

asio::awaitable<void> serve(Connection& c, const ServerContext& context) {
  for (;;) {
    c.parser.emplace();
    c.parser->header_limit(HEAD_LIMIT);
    c.parser->body_limit(boost::none);
    c.body_taken = false;
    c.stream.expires_after(context.idle_timeout);
    auto [read_ec, read_n] = co_await bhttp::async_read_header(c.stream, c.buffer, *c.parser, use_tuple);
    if (read_ec) co_return;
    c.stream.expires_never();

    RequestHead head = c.parser->get().base();
    const bool head_only = head.method() == bhttp::verb::head;
    const bool http10 = head.version() == 10;
    bool keep_alive = c.parser->keep_alive();
    const Route& route = context.routes.find(head.target());
    Reply reply;
    const auto reach = route.proxied ? AccessGuard::Reach::proxied : AccessGuard::Reach::own_route;
    if (!context.guard.allows(head, reach)) {
      reply = bare_reply(403);
    } else if (route.methods == Methods::get_head && head.method() != bhttp::verb::get && !head_only) {
      reply = server_method_not_allowed();
    } else if (route.methods == Methods::post_acts && head.method() != bhttp::verb::post) {
      reply = route.idle(head.method());
    } else {
      IncomingRequest request(
          head, route.body_limit, [&c](std::size_t limit) { return collect_body(c, limit); },
          &c.stream.socket());
      reply = co_await route.handler(context.state, request);
    }
    if (!c.body_taken && !c.parser->is_done()) co_await drain_body(c);
    keep_alive = keep_alive && c.in_sync;
    if (!co_await write_reply(c, reply, head_only, keep_alive, http10) || !keep_alive) co_return;
  }
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<const ServerContext> context) {
  Connection c{beast::tcp_stream(std::move(socket)), {}, std::nullopt};
  try {
    co_await serve(c, *context);
  } catch (const std::exception&) {
    // A handler that throws loses only its own connection.
  }
  boost::system::error_code ignored;
  c.stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  // Unread request bytes would turn the close into a reset that can destroy the reply before
  // the client reads it, so swallow what still comes for a moment.
  if (!c.in_sync) {
    char scratch[16384];
    std::size_t swallowed = 0;
    c.stream.expires_after(std::chrono::seconds(2));
    while (swallowed < LINGER_LIMIT) {
      auto [ec, n] = co_await c.stream.async_read_some(asio::buffer(scratch), use_tuple);
      if (ec) break;
      swallowed += n;
    }
  }
  c.stream.close();
}

}  // namespace nuvex::server
