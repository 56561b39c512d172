// The loopback server with the api routes, for the benchmark in bench/long_poll.
//   nuvex-api-bench-server   prints the bound port, then serves until killed.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "server/api/api_routes.hpp"
#include "server/control_server.hpp"
#include "server/routes.hpp"
#include "state/app_state.hpp"

int main() {
  namespace asio = boost::asio;
  using namespace nuvex;
  constexpr int kThreads = 2;
  asio::io_context io(kThreads);
  auto channel = player::make_player_channel();
  auto cloud = platform::http::Client::create({});
  if (!cloud) return 1;
  // Lives as long as the process, as in the program.
  auto* app = new state::AppState(state::LanClients{}, cloud.value(),
                                  std::make_shared<player::PlayerStatusRecord>(), channel.sender);
  server::RouteTable routes;
  server::api::register_api_routes(routes);
  routes.set_fallback(server::PROXY_BODY_LIMIT, server::unproxied_fallback);
  server::ServerOptions options;
  options.listen = {asio::ip::make_address_v4("127.0.0.1"), 0};
  options.on_listening = [](const asio::ip::tcp::endpoint& e) { std::cout << e.port() << std::endl; };
  asio::co_spawn(io, server::run_control_server(*app, std::move(routes), std::move(options)),
                 [](const std::exception_ptr&) { std::_Exit(1); });
  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
}
