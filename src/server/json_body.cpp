/*
 * Parses a request body as one JSON value, reporting each kind of failure as an empty optional
 * instead of an exception.
 */
#include "server/json_body.hpp"

namespace nuvex::server {

std::optional<nlohmann::json> parse_json_body(std::string_view bytes) {
  // The parser would skip a UTF-8 byte-order mark; it is not JSON.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // Returning false from the callback only makes the parser drop that value, and the rest could
  // still parse, so the flag is what rejects the whole body.
  bool too_deep = false;
  auto watch_depth = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > JSON_MAX_DEPTH) too_deep = true;
    return !too_deep;
  };
  auto value = nlohmann::json::parse(bytes, watch_depth, /*allow_exceptions=*/false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

boost::asio::awaitable<std::optional<nlohmann::json>> read_json_body(IncomingRequest& request) {
  CollectedBody body = co_await request.read_body();
  co_return parse_json_body(body.complete() ? std::string_view(body.bytes) : std::string_view());
}

}  // namespace nuvex::server
