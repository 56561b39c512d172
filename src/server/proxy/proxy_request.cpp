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

namespace {

// Behind an authority and without a query of its own, a base ends in a path that a valid path and
// query can only extend. The answer for the last base asked on the calling thread is kept: the
// proxy joins to the same one or two bases all the time.
bool extended_by_any_path(std::string_view base) {
  thread_local std::string known_base;
  thread_local bool known_answer = false;
  if (known_base.empty() || base != known_base) {
    const auto url = boost::urls::parse_absolute_uri(base);
    known_answer = url && url->has_authority() && !url->has_query();
    known_base = base;
  }
  return known_answer;
}

}  // namespace

std::optional<std::string> join_to_base(std::string_view base, std::string_view path_and_query) {
  if (!path_and_query.starts_with('/')) {
    return std::nullopt;
  }
  std::string joined;
  joined.reserve(base.size() + path_and_query.size());
  joined += base;
  joined += path_and_query;
  // Such a base needs only the added part checked.
  if (extended_by_any_path(base) && boost::urls::parse_origin_form(path_and_query)) {
    return joined;
  }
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
    std::string_view base, std::shared_ptr<http::CancelHandle> cancel) {
  auto url = join_to_base(base, request.path_and_query);
  if (!url) {
    co_return http::TransportError{http::ErrorKind::bad_url,
                                   "the request target does not fit under the base URL"};
  }
  http::Request outgoing;
  outgoing.method = request.method;
  outgoing.url = std::move(*url);
  outgoing.headers = std::move(headers);
  // The client takes the body by value; the shared original stays for a retry.
  if (request.body && !request.body->empty()) {
    outgoing.body = *request.body;
  }
  outgoing.limits.connect = PROXY_CONNECT_LIMIT;
  outgoing.limits.response_head = PROXY_RESPONSE_HEAD_LIMIT;
  outgoing.cancel = std::move(cancel);
  co_return co_await client.send(std::move(outgoing));
}

}  // namespace nuvex::server::proxy
