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

// The URL up to its path (scheme, "//", authority) and what it gives a request.
struct KnownOrigin {
  std::string text;
  std::shared_ptr<const Origin> origin;
};

std::optional<Target> parse_whole(std::string_view url, KnownOrigin& known) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& view = *parsed;
  auto origin = std::make_shared<Origin>();
  const std::string scheme = view.scheme();
  if (scheme == "https") {
    origin->tls = true;
  } else if (scheme != "http") {
    return std::nullopt;
  }
  if (!view.has_authority() || view.encoded_host().empty()) return std::nullopt;
  origin->host = view.host_type() == boost::urls::host_type::ipv6 ? std::string(view.host_address())
                                                                  : std::string(view.host());
  if (view.has_port()) {
    if (view.port().empty() || view.port_number() == 0) return std::nullopt;
    origin->port = view.port_number();
  } else {
    origin->port = origin->tls ? 443 : 80;
  }
  origin->host_header = view.encoded_host_and_port();
  origin->pool_key =
      (origin->tls ? "https://" : "http://") + origin->host_header + "#" + std::to_string(origin->port);
  known = {std::string(view.encoded_origin()), origin};
  return Target{std::move(origin), path_and_query_of(view)};
}

}  // namespace

std::optional<Target> parse_target(std::string_view url) {
  // Per thread, so that the threads of one client never wait for each other here.
  thread_local KnownOrigin known;
  const std::size_t n = known.text.size();
  if (known.origin && url.size() > n && url.starts_with(known.text) && url[n] == '/') {
    // Behind a valid scheme and authority, any origin-form path and query makes a valid absolute
    // URL, and one with exactly that path and query.
    const std::string_view rest = url.substr(n);
    if (boost::urls::parse_origin_form(rest)) return Target{known.origin, std::string(rest)};
  }
  return parse_whole(url, known);
}

}  // namespace nuvex::platform::http::detail
