/*
 * Probes the LAN clients once, stores the result as the active client, then repeats this on a
 * timer in a detached task. The overloads and factories below all lead to that one sequence,
 * differing only in how the probe is supplied.
 */
#include "server/proxy/lan_discovery.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <iostream>

#include "server/proxy/lan_probe.hpp"

namespace nuvex::server::proxy {

namespace asio = boost::asio;

namespace {

// A probe that fails (it throws) finds nothing.
asio::awaitable<std::optional<std::size_t>> probe_once(const LanProbe& probe) {
  // Catching here keeps one failed probe from ending the repeating task, or from stopping
  // start_lan_discovery before it has spawned that task.
  try {
    co_return co_await probe();
  } catch (const std::exception& e) {
    std::cerr << "nuvex: LAN probe failed: " << e.what() << std::endl;
  }
  co_return std::nullopt;
}

}  // namespace

LanProbe probe_of(state::AppState& state, std::string lan_server_base, platform::http::Duration timeout) {
  // The state is captured by reference and must outlive the probe; the base address is owned by
  // the probe itself.
  return [&state, base = std::move(lan_server_base), timeout] {
    return probe_lan_server(state.lan_clients.clients, base, timeout);
  };
}

asio::awaitable<void> lan_reprobe_task(state::AppState& state, LanProbe probe, DiscoveryTimings timings) {
  asio::steady_timer pause{co_await asio::this_coro::executor};
  for (;;) {
    // Set anew after each probe has finished, so the interval runs from the end of one probe to
    // the start of the next, and a slow probe does not overlap its successor.
    pause.expires_after(timings.reprobe_interval);
    auto [ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      co_return;  // the runtime is shutting down
    }
    state.active_lan_client.set(co_await probe_once(probe));
  }
}

asio::awaitable<void> start_lan_discovery(state::AppState& state, LanProbe probe, DiscoveryTimings timings) {
  // Awaited before the task is spawned, so the two do not probe at once, and the probe can then be
  // moved into the task.
  state.active_lan_client.set(co_await probe_once(probe));
  asio::co_spawn(co_await asio::this_coro::executor, lan_reprobe_task(state, std::move(probe), timings),
                 asio::detached);
}

asio::awaitable<void> start_lan_discovery(state::AppState& state, std::string lan_server_base,
                                          DiscoveryTimings timings) {
  co_await start_lan_discovery(state, probe_of(state, std::move(lan_server_base), timings.probe_timeout),
                               timings);
}

std::function<asio::awaitable<void>(state::AppState&)> lan_discovery_first_probe(std::string lan_server_base,
                                                                                 DiscoveryTimings timings) {
  return [base = std::move(lan_server_base), timings](state::AppState& state) {
    // The base is copied into the coroutine's own parameter, so the returned function can be
    // called more than once and the running coroutine does not depend on the capture.
    return start_lan_discovery(state, base, timings);
  };
}

}  // namespace nuvex::server::proxy
