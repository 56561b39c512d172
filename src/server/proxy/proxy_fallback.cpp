#include "server/proxy/proxy_fallback.hpp"

#include <memory>

#include "server/proxy/client_watch.hpp"
#include "server/proxy/header_filter.hpp"
#include "server/proxy/proxy_constants.hpp"
#include "server/proxy/proxy_request.hpp"
#include "server/proxy/upstream_body.hpp"

namespace nuvex::server::proxy {

namespace asio = boost::asio;
namespace http = platform::http;

namespace {

bool has_no_body(std::string_view method, unsigned status) {
  return method == "HEAD" || server::has_no_body(status);
}

// Waits for the first probe, sends to the route's target, and once more to the cloud after a
// LAN transport error (which clears the route). A request cancelled because its client left is
// no LAN failure and is not sent again; nor is one the LAN server may have taken and acted on
// (a POST or PATCH of which some bytes went out), so that it never runs twice. `on_wait` runs
// (at least once) when the request first waits.
asio::awaitable<http::Result<http::Response>> send_upstream(state::AppState& state, const ProxyBases& bases,
                                                            const ProxyRequest& request,
                                                            const RequestHead& head,
                                                            const std::shared_ptr<http::CancelHandle>& cancel,
                                                            const std::function<void()>& on_wait) {
  if (!state.first_probe_settled.is_open()) {
    if (on_wait) on_wait();
    co_await state.first_probe_settled.wait();
  }
  const auto route = state.active_lan_client.get();
  const auto& lan = state.lan_clients.clients;
  const bool to_lan = route && *route < lan.size() && lan[*route];
  http::Client& client = to_lan ? *lan[*route] : *state.cloud_client;
  auto result =
      co_await build_proxy_request(request, forwarded_request_headers(head), client,
                                   to_lan ? bases.lan_server_base : bases.cloud_api_base, cancel, on_wait);
  if (!result.ok() && to_lan && !cancel->cancelled()) {
    state.active_lan_client.set(std::nullopt);
    if (http::safe_to_send_again(request.method, result.error())) {
      result = co_await build_proxy_request(request, forwarded_request_headers(head), *state.cloud_client,
                                            bases.cloud_api_base, cancel, on_wait);
    }
  }
  co_return result;
}

asio::awaitable<Reply> relayed_reply(std::string_view method, http::Response upstream, ClientWatch watch) {
  Reply reply;
  reply.status = upstream.status();
  reply.headers = relayed_response_headers(upstream.take_headers());
  append_cors_headers(reply);  // none of the relayed names is one of them
  if (!has_no_body(method, reply.status)) {
    co_await attach_upstream_body(reply, std::move(upstream), std::move(watch));
  }
  co_return reply;
}

}  // namespace

ProxyBases proxy_bases(const state::Settings& settings) {
  return {settings.lan_server_base(), settings.cloud_api_base};
}

asio::awaitable<Reply> proxy_fallback(state::AppState& state, const ProxyBases& bases,
                                      IncomingRequest& request) {
  if (request.method() == "OPTIONS") {
    Reply reply = bare_reply(204);
    co_return add_cors_headers(reply);
  }
  auto path_and_query = origin_form_of(request.target());
  if (!path_and_query) {
    co_return bare_reply(400);  // nothing that could be joined to a base URL
  }
  ProxyRequest outgoing{std::string(request.method()), std::move(*path_and_query)};
  auto body = co_await request.read_body();
  if (!body.complete()) {
    co_return bare_reply(400);
  }
  if (!body.bytes.empty()) outgoing.body = std::make_shared<const std::string>(std::move(body.bytes));

  auto cancel = std::make_shared<http::CancelHandle>();
  auto watch = watch_client_leaving(request, cancel);
  // The client is watched from the time the request waits upstream.
  auto result = co_await send_upstream(state, bases, outgoing, request.head(), cancel, watch.begin_wait());
  if (!result.ok()) {
    co_return bare_reply(502);
  }
  co_return co_await relayed_reply(request.method(), std::move(result.value()), std::move(watch));
}

void install_proxy_fallback(RouteTable& table, ProxyBases bases) {
  table.set_fallback(PROXY_BODY_LIMIT,
                     [bases = std::move(bases)](state::AppState& state, IncomingRequest& request) {
                       return proxy_fallback(state, bases, request);
                     });
}

}  // namespace nuvex::server::proxy
