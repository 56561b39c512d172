/*
 * Reduces an incoming request target to a path with its query and sends the request under a base.
 * A base that parsed goes to the client beside the path; any other is joined as text and parsed
 * again as a check. Nothing is kept between calls and the incoming request is only read, so a
 * caller can send the same one to a second base.
 */
#include "server/proxy/proxy_request.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "server/proxy/proxy_constants.hpp"

namespace nuvex::server::proxy {

namespace http = platform::http;

std::optional<std::string> path_and_query_of(std::string_view target) {
  if (target.starts_with('/')) {
    if (!boost::urls::parse_origin_form(target)) {
      return std::nullopt;
    }
    return std::string(target);
  }
  const auto absolute = boost::urls::parse_absolute_uri(target);
  if (!absolute) {
    return std::nullopt;
  }
  const std::string_view path = absolute->encoded_path();
  // An absolute URI may have a path with no leading slash: "mailto:x" parses with the path "x",
  // which is refused here.
  if (!path.empty() && !path.starts_with('/')) {
    return std::nullopt;
  }
  std::string out = path.empty() ? std::string("/") : std::string(path);
  if (absolute->has_query()) {
    out += '?';
    out += absolute->encoded_query();
  }
  return out;
}

std::optional<http::OriginForm> origin_form_of(std::string_view target) {
  // Origin form is checked once, by the form itself; an absolute URI gives text to check.
  if (target.starts_with('/')) return http::OriginForm::parse(target);
  const auto path_and_query = path_and_query_of(target);
  if (!path_and_query) return std::nullopt;
  return http::OriginForm::parse(*path_and_query);
}

std::optional<std::string> join_to_base(std::string_view base, std::string_view path_and_query) {
  if (!path_and_query.starts_with('/')) {
    return std::nullopt;
  }
  std::string joined;
  joined.reserve(base.size() + path_and_query.size());
  joined += base;
  joined += path_and_query;
  // Joining as text can change what the URL means: the base "http:" followed by "//h/x" would gain
  // the authority "h". Comparing scheme and authority after parsing both catches that.
  const auto base_url = boost::urls::parse_absolute_uri(base);
  const auto joined_url = boost::urls::parse_absolute_uri(joined);
  if (!base_url || !joined_url || joined_url->scheme() != base_url->scheme() ||
      joined_url->encoded_authority() != base_url->encoded_authority()) {
    return std::nullopt;
  }
  return joined;
}

boost::asio::awaitable<http::Result<http::Response>> build_proxy_request(
    const ProxyRequest& request, std::vector<http::Header> headers, http::Client& client,
    const UpstreamBase& base, std::shared_ptr<http::CancelHandle> cancel, std::function<void()> on_wait) {
  http::Request outgoing;
  if (base.parsed) {
    // The client takes the path and query as they are, under the base.
    outgoing.base = base.parsed;
    outgoing.path = request.path_and_query;
  } else {
    auto url = join_to_base(base.url, request.path_and_query.text());
    if (!url) {
      // The client has not been called at this point, so nothing has gone out.
      co_return http::TransportError{http::ErrorKind::bad_url,
                                     "the request target does not fit under the base URL"};
    }
    outgoing.url = std::move(*url);
  }
  outgoing.method = request.method;
  outgoing.headers = std::move(headers);
  // The client takes the body by value; the shared original stays for a retry.
  if (request.body && !request.body->empty()) {
    outgoing.body = *request.body;
  }
  outgoing.limits.connect = PROXY_CONNECT_LIMIT;
  outgoing.limits.response_head = PROXY_RESPONSE_HEAD_LIMIT;
  outgoing.cancel = std::move(cancel);
  outgoing.on_wait = std::move(on_wait);
  co_return co_await client.send(std::move(outgoing));
}

}  // namespace nuvex::server::proxy
