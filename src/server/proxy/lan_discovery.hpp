#pragma once
// Keeping the route current: the first probe and the re-probe that runs for the life of the
// process, both on the server task's executor. They write `active_lan_client` (under its lock)
// and race only with the proxy's clear: the last writer wins.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/http/http_client.hpp"
#include "server/proxy/proxy_constants.hpp"
#include "state/app_state.hpp"

namespace nuvex::server::proxy {

struct DiscoveryTimings {
  platform::http::Duration probe_timeout = LAN_PROBE_TIMEOUT;
  platform::http::Duration reprobe_interval = LAN_REPROBE_INTERVAL;
};

// One probe of the LAN clients: the position of the one that answered, or none.
using LanProbe = std::function<boost::asio::awaitable<std::optional<std::size_t>>()>;

// `probe_lan_server` over the state's LAN clients.
LanProbe probe_of(state::AppState& state, std::string lan_server_base, platform::http::Duration timeout);

// Forever: sleep the interval, probe, store whatever was found (none included; a probe that
// fails finds none).
boost::asio::awaitable<void> lan_reprobe_task(state::AppState& state, LanProbe probe,
                                              DiscoveryTimings timings = {});

// The first probe, its result stored in `active_lan_client`, then the re-probe task spawned
// detached on the same executor, so that it outlives the caller (the server task may end on a
// bind failure; the re-probe goes on). The re-probe starts whatever the first probe did, a
// failure included. The server opens the proxy's gate when this returns.
boost::asio::awaitable<void> start_lan_discovery(state::AppState& state, LanProbe probe,
                                                 DiscoveryTimings timings = {});
boost::asio::awaitable<void> start_lan_discovery(state::AppState& state, std::string lan_server_base,
                                                 DiscoveryTimings timings = {});

// `start_lan_discovery` in the form the server's first-probe option takes.
std::function<boost::asio::awaitable<void>(state::AppState&)> lan_discovery_first_probe(
    std::string lan_server_base, DiscoveryTimings timings = {});

}  // namespace nuvex::server::proxy
