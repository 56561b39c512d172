#pragma once
// Name resolution that a deadline or a cancel can abandon: c-ares asks the name service on the
// caller's executor, so a slow lookup never holds up other requests and leaves no thread behind.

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
