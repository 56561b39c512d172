#include "server/proxy/upstream_body.hpp"

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <optional>
#include <string>

namespace nuvex::server::proxy {

namespace http = platform::http;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Big enough for few system calls on a fast stream; each server event still goes on alone,
// since a read returns whatever has arrived.
constexpr std::size_t CHUNK_SIZE = 64 * 1024;

struct UpstreamBody {
  UpstreamBody(http::Response r, std::shared_ptr<api::ClientConnection> c)
      : response(std::move(r)), client(std::move(c)) {}
  http::Response response;
  std::shared_ptr<api::ClientConnection> client;
  std::array<char, CHUNK_SIZE> chunk{};
  bool finished = false;
};

boost::asio::awaitable<std::optional<std::string>> next_chunk(std::shared_ptr<UpstreamBody> body) {
  if (body->finished) {
    co_return std::string{};
  }
  http::BodyRead read;
  do {  // an empty chunk would end the reply
    auto got = co_await (body->response.read_some(body->chunk) || body->client->until_closed());
    if (got.index() != 0) {
      co_return std::nullopt;
    }
    read = std::get<0>(got);
  } while (read.size == 0 && !read.done && !read.error);
  if (read.error) {
    co_return std::nullopt;
  }
  body->finished = read.done;
  co_return std::string(body->chunk.data(), read.size);
}

}  // namespace

BodyStream upstream_body_stream(http::Response response, std::shared_ptr<api::ClientConnection> client) {
  auto body = std::make_shared<UpstreamBody>(std::move(response), std::move(client));
  return [body] { return next_chunk(body); };
}

}  // namespace nuvex::server::proxy
