#pragma once
// The JSON body convention: whatever the content type, the body is one JSON value with optional
// whitespace around it; anything else (empty, a byte-order mark, trailing text, invalid UTF-8,
// nesting deeper than JSON_MAX_DEPTH) is "bad json".

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "server/request.hpp"

namespace nuvex::server {

inline constexpr int JSON_MAX_DEPTH = 128;

std::optional<nlohmann::json> parse_json_body(std::string_view bytes);

// Reads the body up to the route's limit and parses it; a body over the limit or cut while
// received counts as empty, so it is bad json too.
boost::asio::awaitable<std::optional<nlohmann::json>> read_json_body(IncomingRequest& request);

}  // namespace nuvex::server
