#pragma once
// Where a request goes, taken from its absolute URL.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nuvex::platform::http::detail {

// The scheme and authority part of a URL, as a request needs it.
struct Origin {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::uint16_t port = 0;
  std::string host_header;  // as the "host" header carries it
  std::string pool_key;     // connections are shared between requests with the same key
};

struct Target {
  std::shared_ptr<const Origin> origin;
  std::string path_and_query;
};

// Empty when `url` is not an absolute http or https URL with a host. The origin of the last URL
// parsed on the calling thread is kept: a URL that starts with it only has its path and query
// parsed, and shares the kept origin.
std::optional<Target> parse_target(std::string_view url);

}  // namespace nuvex::platform::http::detail
