#include "server/proxy/upstream_body.hpp"

#include <charconv>
#include <memory>
#include <optional>
#include <string>

namespace nuvex::server::proxy {

namespace http = platform::http;

namespace {

// Big enough for few system calls on a fast stream; each server event still goes on alone,
// since a read returns whatever has arrived.
constexpr std::size_t CHUNK_SIZE = 64 * 1024;

struct UpstreamBody {
  UpstreamBody(http::Response r, ClientWatch w) : response(std::move(r)), watch(std::move(w)) {}
  http::Response response;
  ClientWatch watch;
  std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(CHUNK_SIZE);
  std::string pending;  // read already, not handed on yet
  bool finished = false;
  bool failed = false;
};

// Reads once; false when the body broke off.
boost::asio::awaitable<bool> read_more(UpstreamBody& body) {
  http::BodyRead read;
  do {  // an empty read would pass for the end
    read = co_await body.response.read_some({body.chunk.get(), CHUNK_SIZE});
  } while (read.size == 0 && !read.done && !read.error);
  if (read.error) {
    body.failed = true;
    co_return false;
  }
  body.pending.append(body.chunk.get(), read.size);
  body.finished = read.done;
  co_return true;
}

boost::asio::awaitable<std::optional<std::string>> next_chunk(std::shared_ptr<UpstreamBody> body) {
  if (body->pending.empty() && !body->finished && !body->failed) {
    co_await read_more(*body);
  }
  if (!body->pending.empty()) {
    co_return std::exchange(body->pending, {});
  }
  if (body->failed) {
    co_return std::nullopt;
  }
  co_return std::string{};
}

// The relayed head's length, which the upstream announced.
std::optional<std::size_t> announced_length(const Reply& reply) {
  const auto text = reply.header_text("content-length");
  std::size_t length = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), length).ec != std::errc{}) {
    return std::nullopt;
  }
  return length;
}

// Reads a body of `length` bytes whole into `out`; false when it broke off (`out` then holds
// what came).
boost::asio::awaitable<bool> read_whole(http::Response& response, std::size_t length, std::string& out) {
  out.resize(length);
  std::size_t filled = 0;
  while (filled < length) {
    const auto read = co_await response.read_some({out.data() + filled, length - filled});
    filled += read.size;
    if (read.error || (read.done && filled != length)) {
      out.resize(filled);
      co_return false;
    }
    if (read.done) {
      co_return true;
    }
  }
  // The announced bytes are in; what follows can only be the end of the body.
  char rest = 0;
  const auto end = co_await response.read_some({&rest, 1});
  co_return !end.error && end.done && end.size == 0;
}

}  // namespace

boost::asio::awaitable<void> attach_upstream_body(Reply& reply, http::Response response, ClientWatch watch) {
  const auto length = announced_length(reply);
  std::string head_start;
  if (length && *length <= CHUNK_SIZE) {
    if (co_await read_whole(response, *length, head_start)) {
      reply.body = std::move(head_start);
      co_return;
    }
  }
  auto body = std::make_shared<UpstreamBody>(std::move(response), std::move(watch));
  body->pending = std::move(head_start);
  body->failed = length && *length <= CHUNK_SIZE;  // the small body above broke off
  reply.stream = [body] { return next_chunk(body); };
}

}  // namespace nuvex::server::proxy
