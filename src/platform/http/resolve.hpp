#pragma once
// Name resolution that a deadline or a cancel can abandon: getaddrinfo runs on a short-lived
// thread of its own, so a slow lookup never holds up other requests on the same executor.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_client.hpp"

namespace nuvex::platform::http::detail {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>>> resolve_host(
    std::string host, std::uint16_t port, Deadline deadline, std::shared_ptr<CancelHandle> cancel);

}  // namespace nuvex::platform::http::detail
