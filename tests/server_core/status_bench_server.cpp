// The loopback server with a status-sized JSON route, for the benchmark in bench/server_status.
//   nuvex-status-bench-server THREADS   prints the bound port, then serves until killed.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <iostream>

#include "server/control_server.hpp"
#include "server/routes.hpp"
#include "server/worker_pool.hpp"
#include "state/app_state.hpp"

namespace {

namespace asio = boost::asio;
using namespace nuvex;

// The shape of "/player/status" before a track is loaded.
boost::asio::awaitable<server::Reply> status(state::AppState&, server::IncomingRequest&) {
  co_return server::json_response(200, nlohmann::json{{"device", ""},
                                                      {"devices", nlohmann::json::array({"Alpha", "Beta"})},
                                                      {"duration", 0.0},
                                                      {"ended", false},
                                                      {"error", nullptr},
                                                      {"loading", false},
                                                      {"playing", false},
                                                      {"position", 0.0},
                                                      {"trackGen", 0}});
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  // The listener on its own context; connections on one single-threaded context per thread.
  asio::io_context io(1);
  server::WorkerPool workers(static_cast<unsigned>(threads));
  auto channel = player::make_player_channel();
  auto cloud = platform::http::Client::create({});
  if (!cloud) return 1;
  auto* app = new state::AppState(state::LanClients{}, cloud.value(),
                                  std::make_shared<player::PlayerStatusRecord>(), channel.sender);
  auto routes = server::build_routes();
  routes.add("/player/status", server::Methods::any, 0, status);
  server::ServerOptions options;
  options.listen = {asio::ip::make_address_v4("127.0.0.1"), 0};
  options.connection_executors = workers.executors();
  options.on_listening = [](const asio::ip::tcp::endpoint& e) { std::cout << e.port() << std::endl; };
  asio::co_spawn(io, server::run_control_server(*app, std::move(routes), std::move(options)),
                 [](const std::exception_ptr&) { std::_Exit(1); });
  io.run();
}
