/*
 * Assembles the proxy test setup: upstream options with a shared certificate, LAN clients pinned
 * to loopback addresses, and the real control server with the proxy fallback on a two-thread
 * runtime. ProxyTest starts both upstream servers first, because the rig needs their ports, and
 * then waits for the first probe so that a test begins with the route decided. Server state is
 * shared between the test thread and the runtime threads, so the runtime has to end before the
 * state goes.
 */
#include "proxy_rig.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <future>
#include <stdexcept>

#include "server/control_server.hpp"
#include "server/proxy/proxy_fallback.hpp"
#include "server/routes.hpp"
#include "state/http_clients.hpp"

namespace nuvex::tests::proxy {

namespace asio = boost::asio;
namespace http = platform::http;

namespace {

// Turns a failed result into an exception that names the step, so set-up stops there with the
// underlying message.
template <class T>
T must(http::Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message);
  return std::move(result.value());
}

}  // namespace

const test::TestCertificates& test_certificates() {
  // Built on the first call and kept until the program ends, which matters because upstream_at
  // hands out a pointer to it.
  static const auto certs = test::TestCertificates::make({"localhost", "127.0.0.1", "127.0.0.2"});
  return certs;
}

test::ServerOptions upstream_at(const std::string& address, std::uint16_t port) {
  test::ServerOptions options;
  options.tls = &test_certificates();
  options.address = address;
  options.port = port;
  return options;
}

// The work guard is in place before the threads start; without it run() would return at once, as
// nothing is queued yet.
Runtime::Runtime() : work_(asio::make_work_guard(io_)) {
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  // Stopping makes run() return without waiting for pending work such as timers or open
  // connections. Joining then ensures that no handler is still running when io_ is destroyed.
  io_.stop();
  for (auto& thread : threads_) thread.join();
}

state::LanClients lan_clients_for(std::uint16_t lan_port, const std::string& first_address,
                                  const std::string& second_address) {
  state::Settings settings;
  settings.lan_host = "localhost";
  settings.lan_port = lan_port;
  settings.lan_addresses = {asio::ip::make_address_v4(first_address),
                            asio::ip::make_address_v4(second_address)};
  settings.local_ca_pem = test_certificates().ca_pem;
  return must(state::make_lan_clients(settings), "lan clients");
}

ProxyRig::ProxyRig(const RigOptions& options) {
  http::ClientConfig cloud_config;
  cloud_config.extra_root_pem = test_certificates().ca_pem;  // stands for a public root
  auto channel = player::make_player_channel();
  state_ = std::make_unique<state::AppState>(
      lan_clients_for(options.lan_port, options.first_address, options.second_address),
      must(http::Client::create(cloud_config), "cloud client"),
      std::make_shared<player::PlayerStatusRecord>(), channel.sender);

  // The proxy and the probe get the same base, and its host name is one the test certificate
  // covers.
  const std::string lan_base = "https://localhost:" + std::to_string(options.lan_port);
  auto routes = server::build_routes();
  server::proxy::install_proxy_fallback(
      routes, {lan_base, "https://127.0.0.1:" + std::to_string(options.cloud_port) + "/api"});

  std::promise<std::uint16_t> bound;
  server::ServerOptions server_options;
  // Port 0 lets the system pick a free port; on_listening reports the one chosen, and the promise
  // carries it from a runtime thread to this constructor.
  server_options.listen = {asio::ip::make_address_v4("127.0.0.1"), 0};
  server_options.first_probe = server::proxy::lan_discovery_first_probe(lan_base, options.timings);
  server_options.on_listening = [&bound](const asio::ip::tcp::endpoint& at) { bound.set_value(at.port()); };
  runtime_ = std::make_unique<Runtime>();
  asio::co_spawn(runtime_->io(),
                 server::run_control_server(*state_, std::move(routes), std::move(server_options)),
                 asio::detached);
  auto port = bound.get_future();
  // The coroutine is detached, so an error that ends it is not reported here. A server that never
  // starts listening shows up as this time-out.
  if (port.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    throw std::runtime_error("the loopback server did not start");
  }
  port_ = port.get();
}

ProxyRig::~ProxyRig() {
  // Destroying the runtime also destroys the coroutines still suspended on it, and the server
  // coroutine was started with *state_, so this has to happen while state_ exists.
  runtime_.reset();
}

bool ProxyRig::wait_first_probe(std::chrono::seconds limit) {
  return eventually([this] { return state_->first_probe_settled.is_open(); }, limit);
}

namespace {
test::ServerOptions lan_options(std::optional<std::chrono::milliseconds> idle_close) {
  auto options = upstream_at("127.0.0.1");
  options.idle_close = idle_close;
  return options;
}
}  // namespace

ProxyTest::ProxyTest(std::optional<std::chrono::milliseconds> lan_idle_close,
                     std::chrono::milliseconds reprobe_interval)
    : lan(lan_options(lan_idle_close)), cloud(upstream_at("127.0.0.1")) {
  // Registered before the rig exists, because the rig starts the first probe and that probe asks
  // for this path.
  lan.on("/health", replying(200));
  RigOptions options;
  options.lan_port = lan.port();
  options.cloud_port = cloud.port();
  options.timings.reprobe_interval = reprobe_interval;
  rig = std::make_unique<ProxyRig>(options);
  if (!rig->wait_first_probe()) throw std::runtime_error("the first probe did not settle");
}

RawReply ProxyTest::exchange(std::string_view method, std::string_view target, const HeaderList& headers,
                             std::string_view body) {
  RawClient client(rig->port());
  client.send(raw_request(rig->port(), method, target, headers, body));
  // Without the HEAD flag the reader would wait for the body that content-length announces.
  return client.read_reply(method == "HEAD");
}

test::Handler replying(unsigned status, HeaderList headers, std::string body) {
  return test::replying(Reply{.status = status, .headers = std::move(headers), .body = std::move(body)});
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it is checked at least once even with a limit
  // of zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace nuvex::tests::proxy
