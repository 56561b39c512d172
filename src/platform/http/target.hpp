#pragma once
// Where a request goes, taken from its absolute URL.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_client.hpp"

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

// Empty when `url` is not an absolute http or https URL with a host.
std::optional<Target> parse_target(std::string_view url);

// A base URL's origin and path: empty unless `url` is an absolute http or https URL with a host and
// neither query nor fragment, so that any path and query can follow it.
std::optional<Target> parse_base(std::string_view url);

// The target of a path and query under a parsed base (its origin and path); empty unless
// `path_and_query` is in origin form.
std::optional<Target> target_under(const std::shared_ptr<const Origin>& origin, std::string_view base_path,
                                   std::string_view path_and_query);
// The same for a path and query known to be in origin form.
Target target_under(const std::shared_ptr<const Origin>& origin, std::string_view base_path,
                    const OriginForm& path_and_query);

}  // namespace nuvex::platform::http::detail
