#pragma once
// The reverse proxy: answers every request that no loopback route takes, by forwarding it to
// the LAN server or the cloud API and streaming the reply back.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "server/proxy/proxy_request.hpp"
#include "server/reply.hpp"
#include "server/request.hpp"
#include "server/route_table.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"

namespace nuvex::server::proxy {

// Where proxied requests go; both without a trailing slash.
struct ProxyBases {
  UpstreamBase lan_server_base;
  UpstreamBase cloud_api_base;
};

ProxyBases proxy_bases(const state::Settings& settings);

// One request. OPTIONS is answered here; anything else waits for the first LAN probe, goes to
// the route's target (the cloud once more after a LAN transport error) and comes back as a
// reply whose body streams from the upstream as it arrives. Runs on the connection's executor,
// where the server also drops the reply; the only shared state it touches is
// `active_lan_client`, read once per request and cleared after a LAN failure under its own lock.
// `bases` must outlive the request (the installed fallback keeps them for the server's life).
boost::asio::awaitable<Reply> proxy_fallback(state::AppState& state, const ProxyBases& bases,
                                             IncomingRequest& request);

// Installs `proxy_fallback` as the table's fallback, with the proxy's body limit.
void install_proxy_fallback(RouteTable& table, ProxyBases bases);

}  // namespace nuvex::server::proxy
