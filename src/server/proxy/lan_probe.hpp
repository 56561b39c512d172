#pragma once
// Finding the LAN server: one health request per LAN client, in list order.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/http/http_client.hpp"
#include "server/proxy/proxy_constants.hpp"

namespace nuvex::server::proxy {

// Asks `lan_server_base` + "/health" through each client in turn, never two at once, each
// bounded by `timeout` as a whole. Returns the position of the first client answered with a
// 2xx status, or none when no client was.
boost::asio::awaitable<std::optional<std::size_t>> probe_lan_server(
    std::span<const std::shared_ptr<platform::http::Client>> lan_clients, std::string lan_server_base,
    platform::http::Duration timeout = LAN_PROBE_TIMEOUT);

}  // namespace nuvex::server::proxy
