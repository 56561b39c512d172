// The loopback server with the proxy, on its own, for the proxy benchmark: the settings come
// from the environment as in the program, and the port and thread count from the command line.
// SIGUSR1 prints the heap allocations made so far ("allocations N") on standard error.
//   nuvex-proxy-bench-server PORT THREADS
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "allocation_count.hpp"
#include "server/control_server.hpp"
#include "server/proxy/lan_discovery.hpp"
#include "server/proxy/proxy_fallback.hpp"
#include "server/routes.hpp"
#include "state/http_clients.hpp"
#include "state/settings.hpp"

namespace asio = boost::asio;
using namespace nuvex;

namespace {

void report_allocations_on_signal(asio::signal_set& signals) {
  signals.async_wait([&signals](const boost::system::error_code& ec, int) {
    if (ec) return;
    std::cerr << "allocations " << tests::proxy::allocations_so_far() << std::endl;
    report_allocations_on_signal(signals);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: nuvex-proxy-bench-server PORT THREADS\n";
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  const int threads = std::max(1, std::stoi(argv[2]));
  auto loaded = state::load_settings_from_environment();
  if (!loaded) {
    std::cerr << loaded.error().message << "\n";
    return 1;
  }
  const auto settings = loaded.value();
  auto lan = state::make_lan_clients(settings);
  auto cloud = state::make_cloud_client();
  if (!lan || !cloud) {
    std::cerr << "cannot build the HTTP clients\n";
    return 1;
  }
  auto channel = player::make_player_channel();
  // Lives as long as the process, as in the program.
  auto* app = new state::AppState(std::move(lan.value()), std::move(cloud.value()),
                                  std::make_shared<player::PlayerStatusRecord>(), channel.sender);

  auto routes = server::build_routes();
  server::proxy::install_proxy_fallback(routes, server::proxy::proxy_bases(settings));
  server::ServerOptions options;
  options.listen = {asio::ip::make_address_v4("127.0.0.1"), port};
  options.first_probe = server::proxy::lan_discovery_first_probe(settings.lan_server_base());
  // One single-threaded context per worker thread, as the program's server runtime has them.
  std::vector<std::unique_ptr<asio::io_context>> workers;
  for (int i = 0; i < threads; ++i) {
    workers.push_back(std::make_unique<asio::io_context>(1));
    options.connection_executors.push_back(workers.back()->get_executor());
  }

  asio::io_context io(1);
  asio::signal_set signals(io, SIGUSR1);
  report_allocations_on_signal(signals);
  asio::co_spawn(io, server::run_control_server(*app, std::move(routes), std::move(options)), asio::detached);
  std::vector<std::thread> pool;
  for (auto& worker : workers) {
    pool.emplace_back([&worker] {
      auto keep = asio::make_work_guard(*worker);
      worker->run();
    });
  }
  io.run();
  for (auto& thread : pool) thread.join();
  return 1;  // the server task only ends when it could not listen
}
