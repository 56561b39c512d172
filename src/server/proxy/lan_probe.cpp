/*
 * Walks the client list one request at a time and stops at the first 2xx, so an earlier client
 * wins even where a later one would have answered faster.
 */
#include "server/proxy/lan_probe.hpp"

#include "server/proxy/proxy_request.hpp"

namespace nuvex::server::proxy {

namespace http = platform::http;

boost::asio::awaitable<std::optional<std::size_t>> probe_lan_server(
    std::span<const std::shared_ptr<http::Client>> lan_clients, std::string lan_server_base,
    http::Duration timeout) {
  const auto url = join_to_base(lan_server_base, LAN_HEALTH_PATH);
  if (!url) {
    co_return std::nullopt;
  }
  for (std::size_t index = 0; index < lan_clients.size(); ++index) {
    // An empty slot is skipped but still counted: with {null, A}, an answer through A returns 1.
    if (!lan_clients[index]) {
      continue;
    }
    http::Request request;
    request.url = *url;
    request.limits.whole = timeout;
    // The body is never read: dropping the response closes its connection.
    auto result = co_await lan_clients[index]->send(std::move(request));
    if (result.ok() && result.value().status() >= 200 && result.value().status() <= 299) {
      co_return index;
    }
  }
  co_return std::nullopt;
}

}  // namespace nuvex::server::proxy
