// The loopback server with the mailbox and companion routes, no windows: the pages' browser
// tests load the pages from it and drive it as the main window would.
//   nuvex-companion-page-server [ORIGIN...]   prints the bound port, then serves until killed;
//   pages of each ORIGIN may call it too.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <iostream>

#include "server/api/api_routes.hpp"
#include "server/companions/companion_routes.hpp"
#include "server/control_server.hpp"
#include "server/routes.hpp"
#include "state/app_state.hpp"

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  using namespace nuvex;
  asio::io_context io(1);
  auto channel = player::make_player_channel();
  auto cloud = platform::http::Client::create({});
  if (!cloud) return 1;
  auto* app = new state::AppState(state::LanClients{}, cloud.value(),
                                  std::make_shared<player::PlayerStatusRecord>(), channel.sender);
  auto routes = server::build_routes();
  server::api::register_api_routes(routes);
  server::companions::register_companion_routes(routes);
  server::ServerOptions options;
  options.listen = {asio::ip::make_address_v4("127.0.0.1"), 0};
  options.allowed_origins.assign(argv + 1, argv + argc);
  options.on_listening = [](const asio::ip::tcp::endpoint& e) { std::cout << e.port() << std::endl; };
  asio::co_spawn(io, server::run_control_server(*app, std::move(routes), std::move(options)),
                 [](const std::exception_ptr&) { std::_Exit(1); });
  io.run();
}
