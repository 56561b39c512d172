#pragma once
// One connection of the loopback server: read a request head, check who asks, route it, let the
// handler read the body if it wants, write the reply, and go on while the connection is kept.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

#include "server/access_guard.hpp"
#include "server/route_table.hpp"
#include "state/app_state.hpp"

namespace nuvex::server {

// Read-only after start; shared by every connection.
struct ServerContext {
  ServerContext(state::AppState& s, RouteTable r, AccessGuard g, std::chrono::steady_clock::duration idle)
      : state(s), routes(std::move(r)), guard(std::move(g)), idle_timeout(idle) {}
  state::AppState& state;
  const RouteTable routes;
  const AccessGuard guard;
  const std::chrono::steady_clock::duration idle_timeout;
};

// Serves the connection on its socket's executor, from its first request until it ends. While it
// waits for a request it holds little more than its socket.
void serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const ServerContext> context);

}  // namespace nuvex::server
