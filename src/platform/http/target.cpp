#include "platform/http/target.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace nuvex::platform::http::detail {

std::string Target::pool_key() const {
  return (tls ? "https://" : "http://") + host_header + "#" + std::to_string(port);
}

std::optional<Target> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& view = *parsed;
  Target target;
  const std::string scheme = view.scheme();
  if (scheme == "https") {
    target.tls = true;
  } else if (scheme != "http") {
    return std::nullopt;
  }
  if (!view.has_authority() || view.encoded_host().empty()) return std::nullopt;
  target.host = view.host_type() == boost::urls::host_type::ipv6 ? std::string(view.host_address())
                                                                 : std::string(view.host());
  if (view.has_port()) {
    if (view.port().empty() || view.port_number() == 0) return std::nullopt;
    target.port = view.port_number();
  } else {
    target.port = target.tls ? 443 : 80;
  }
  target.host_header = view.encoded_host_and_port();
  target.path_and_query = view.encoded_path().empty() ? "/" : std::string(view.encoded_path());
  if (view.has_query()) target.path_and_query += "?" + std::string(view.encoded_query());
  return target;
}

}  // namespace nuvex::platform::http::detail
