#pragma once
// The loopback control server task: binds at once, then serves one coroutine per connection,
// each request routed through the route table. The first LAN probe runs beside it; proxied
// requests wait on `AppState::first_probe_settled` until it is done.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "server/route_table.hpp"
#include "state/app_state.hpp"

namespace nuvex::server {

struct ServerOptions {
  boost::asio::ip::tcp::endpoint listen;  // 127.0.0.1:CONTROL_PORT in the program
  std::vector<std::string> allowed_origins;
  // Settles the first LAN probe; the gate opens when it returns. None: the gate opens at once.
  std::function<boost::asio::awaitable<void>(state::AppState&)> first_probe;
  // Told the bound address once listening (tests bind port 0).
  std::function<void(const boost::asio::ip::tcp::endpoint&)> on_listening;
  // Where connections run, taken in turn. Each should be a single-threaded context: a
  // connection's coroutine then needs no strand, and no two threads contend for one queue.
  // Empty: every connection runs on a strand of the server task's own executor.
  std::vector<boost::asio::any_io_executor> connection_executors;
  // How long a connection may wait for its next request head.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::minutes(2);
};

ServerOptions default_server_options(std::vector<std::string> allowed_origins);

// The listening socket on `endpoint`, bound and listening at once, or why it could not be.
Result<boost::asio::ip::tcp::acceptor, boost::system::error_code> listen_on(
    const boost::asio::any_io_executor& executor, const boost::asio::ip::tcp::endpoint& endpoint);

// Binds `options.listen`, then serves as `serve_control_server`. A failed bind is written to
// stderr and ends the task.
boost::asio::awaitable<void> run_control_server(state::AppState& state, RouteTable routes,
                                                ServerOptions options);

// Serves on `acceptor` (already listening; `options.listen` is not used). Returns only when
// the accept loop fails (the error goes to stderr); everything else keeps running. `state`
// must outlive every connection (it lives as long as the process).
boost::asio::awaitable<void> serve_control_server(state::AppState& state, RouteTable routes,
                                                  ServerOptions options,
                                                  boost::asio::ip::tcp::acceptor acceptor);

}  // namespace nuvex::server
