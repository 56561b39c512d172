#pragma once
// Where a request goes, taken from its absolute URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nuvex::platform::http::detail {

struct Target {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::uint16_t port = 0;
  std::string host_header;  // as the "host" header carries it
  std::string path_and_query;

  // Connections are shared between requests with the same key.
  std::string pool_key() const;
};

// Empty when `url` is not an absolute http or https URL with a host.
std::optional<Target> parse_target(std::string_view url);

}  // namespace nuvex::platform::http::detail
