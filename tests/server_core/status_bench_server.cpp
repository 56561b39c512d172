// The loopback server with the program's own player routes, for the benchmarks in
// bench/server_status and bench/idle_connections: "/player/status" is answered by the program's
// handler from a player that has loaded nothing yet.
//   nuvex-status-bench-server THREADS   prints the bound port, then serves until killed.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <iostream>

#include "server/api/api_routes.hpp"
#include "server/control_server.hpp"
#include "server/routes.hpp"
#include "server/worker_pool.hpp"
#include "state/app_state.hpp"

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  using namespace nuvex;
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  // The listener on its own context; connections on one single-threaded context per thread.
  asio::io_context io(1);
  server::WorkerPool workers(static_cast<unsigned>(threads));
  auto channel = player::make_player_channel();
  auto cloud = platform::http::Client::create({});
  if (!cloud) return 1;
  // Lives as long as the process, as in the program.
  auto* app = new state::AppState(state::LanClients{}, cloud.value(),
                                  std::make_shared<player::PlayerStatusRecord>(), channel.sender);
  auto routes = server::build_routes();
  server::api::register_api_routes(routes);
  server::ServerOptions options;
  options.listen = {asio::ip::make_address_v4("127.0.0.1"), 0};
  options.connection_executors = workers.executors();
  options.on_listening = [](const asio::ip::tcp::endpoint& e) { std::cout << e.port() << std::endl; };
  asio::co_spawn(io, server::run_control_server(*app, std::move(routes), std::move(options)),
                 [](const std::exception_ptr&) { std::_Exit(1); });
  io.run();
}
