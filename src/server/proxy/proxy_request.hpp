#pragma once
// One incoming request as the proxy keeps it, and the outgoing request built from it.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_client.hpp"

namespace nuvex::server::proxy {

// The headers are not kept here: each attempt takes them anew from the incoming head, so the
// first one needs no copy of them to keep for a retry.
struct ProxyRequest {
  std::string method;
  platform::http::OriginForm path_and_query;  // "/" when the request URI has no path
  // Shared so that the cloud retry sends the same bytes again; none when there is no body.
  std::shared_ptr<const std::string> body = nullptr;
};

// The path and query of a request target, exactly as received: origin form is kept whole, an
// absolute URI gives its path ("/" when empty) and query. None for anything else, which must
// not be joined to a base URL.
std::optional<std::string> path_and_query_of(std::string_view target);
// The same, checked as the client takes it under a base.
std::optional<platform::http::OriginForm> origin_form_of(std::string_view target);

// The outgoing URL: the base followed directly by the path and query. None unless the result
// is an absolute URL with the base's own scheme and authority, so credentials can only ever
// travel to the configured base.
std::optional<std::string> join_to_base(std::string_view base, std::string_view path_and_query);

// A base URL requests go to, parsed once. A base the client can take paths under as they are
// (an http or https URL with a host and no query) is handed to it parsed; any other is joined as
// text, as `join_to_base` does, and fails there or in the client.
struct UpstreamBase {
  UpstreamBase(std::string base) : url(std::move(base)), parsed(platform::http::BaseUrl::parse(url)) {}
  std::string url;
  std::shared_ptr<const platform::http::BaseUrl> parsed;
};

// Builds the request with these headers for this client and base and sends it; the result is
// the response head or the transport error. `cancel` ends the upstream request at once from any
// thread; `on_wait` is the request's own (see `platform::http::Request`).
boost::asio::awaitable<platform::http::Result<platform::http::Response>> build_proxy_request(
    const ProxyRequest& request, std::vector<platform::http::Header> headers, platform::http::Client& client,
    const UpstreamBase& base, std::shared_ptr<platform::http::CancelHandle> cancel = nullptr,
    std::function<void()> on_wait = nullptr);

}  // namespace nuvex::server::proxy
