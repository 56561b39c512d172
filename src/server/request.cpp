/*
 * Gives handlers views into the request head and a single read of the body through the source
 * passed in. Path and query are cut at the first "?" of the target.
 */
#include "server/request.hpp"

namespace nuvex::server {

IncomingRequest::IncomingRequest(RequestHead head, std::size_t body_limit, BodySource body,
                                 boost::asio::ip::tcp::socket* socket, SocketReadiness* readiness)
    : head_(std::move(head)),
      body_limit_(body_limit),
      body_(std::move(body)),
      socket_(socket),
      readiness_(readiness) {}

std::string_view path_of(std::string_view target) {
  // Without a "?", find returns npos and substr takes everything: "/a?b" gives "/a", and "/a"
  // stays whole.
  return target.substr(0, target.find('?'));
}

std::string_view IncomingRequest::path() const {
  return path_of(target());
}

std::string_view IncomingRequest::query() const {
  const auto t = target();
  const auto mark = t.find('?');
  return mark == std::string_view::npos ? std::string_view{} : t.substr(mark + 1);
}

std::optional<std::string_view> IncomingRequest::header(std::string_view name) const {
  auto it = head_.find(name);
  if (it == head_.end()) return std::nullopt;
  return it->value();
}

boost::asio::awaitable<CollectedBody> IncomingRequest::read_body() {
  if (!body_) co_return CollectedBody{};
  // The source is taken out before the await, so a second call finds none even while the first is
  // still reading.
  auto source = std::move(body_);
  body_ = nullptr;
  co_return co_await source(body_limit_);
}

}  // namespace nuvex::server
