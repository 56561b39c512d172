/*
 * Turns URL text into a Target: a shared Origin that says where to connect, and the path and query
 * to send there. A whole URL is parsed in one go; a base URL is parsed once, and paths are then
 * joined to it as plain text, with its Origin shared rather than rebuilt. Text that does not fit
 * yields an empty result, not an exception.
 */
#include "platform/http/target.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace nuvex::platform::http::detail {
namespace {

std::string path_and_query_of(const boost::urls::url_view& view) {
  std::string out = view.encoded_path().empty() ? "/" : std::string(view.encoded_path());
  if (view.has_query()) out += "?" + std::string(view.encoded_query());
  return out;
}

std::shared_ptr<const Origin> origin_of(const boost::urls::url_view& view) {
  auto origin = std::make_shared<Origin>();
  const std::string scheme = view.scheme();
  if (scheme == "https") {
    origin->tls = true;
  } else if (scheme != "http") {
    return nullptr;
  }
  if (!view.has_authority() || view.encoded_host().empty()) return nullptr;
  // An IPv6 host is taken without its brackets, while `host_header` below keeps them.
  origin->host = view.host_type() == boost::urls::host_type::ipv6 ? std::string(view.host_address())
                                                                  : std::string(view.host());
  if (view.has_port()) {
    // A colon with no digits after it is refused, and so is port 0, which `port_number` also
    // returns for a number too large for 16 bits.
    if (view.port().empty() || view.port_number() == 0) return nullptr;
    origin->port = view.port_number();
  } else {
    origin->port = origin->tls ? 443 : 80;
  }
  origin->host_header = view.encoded_host_and_port();
  // The scheme is part of the key, so plain and TLS connections to one host and port are never
  // mixed.
  origin->pool_key =
      (origin->tls ? "https://" : "http://") + origin->host_header + "#" + std::to_string(origin->port);
  return origin;
}

}  // namespace

std::optional<Target> parse_target(std::string_view url) {
  const auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  auto origin = origin_of(*parsed);
  if (!origin) return std::nullopt;
  return Target{std::move(origin), path_and_query_of(*parsed)};
}

std::optional<Target> parse_base(std::string_view url) {
  const auto parsed = boost::urls::parse_absolute_uri(url);  // which has no fragment
  if (!parsed || parsed->has_query()) return std::nullopt;
  auto origin = origin_of(*parsed);
  if (!origin) return std::nullopt;
  // An empty path stays empty here, unlike in `parse_target`, because the joined path brings its
  // own slash: "/v1" and "/users?id=1" give "/v1/users?id=1".
  return Target{std::move(origin), std::string(parsed->encoded_path())};
}

namespace {

bool is_origin_form(std::string_view text) {
  return text.starts_with('/') && boost::urls::parse_origin_form(text);
}

Target joined_under(const std::shared_ptr<const Origin>& origin, std::string_view base_path,
                    std::string_view path_and_query) {
  std::string path;
  path.reserve(base_path.size() + path_and_query.size());
  path += base_path;
  path += path_and_query;
  return Target{origin, std::move(path)};
}

}  // namespace

std::optional<Target> target_under(const std::shared_ptr<const Origin>& origin, std::string_view base_path,
                                   std::string_view path_and_query) {
  // Behind a scheme and authority, any origin-form path and query makes a valid absolute URL, and
  // one with exactly that path and query.
  if (!is_origin_form(path_and_query)) return std::nullopt;
  return joined_under(origin, base_path, path_and_query);
}

// Cannot fail: `OriginForm::parse` has already made the check that the overload above makes on
// each call.
Target target_under(const std::shared_ptr<const Origin>& origin, std::string_view base_path,
                    const OriginForm& path_and_query) {
  return joined_under(origin, base_path, path_and_query.text());
}

}  // namespace nuvex::platform::http::detail

namespace nuvex::platform::http {

std::optional<OriginForm> OriginForm::parse(std::string_view text) {
  if (!detail::is_origin_form(text)) return std::nullopt;
  return OriginForm(std::string(text));
}

}  // namespace nuvex::platform::http
