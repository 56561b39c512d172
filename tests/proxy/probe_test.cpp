// Finding the LAN server: the three LAN clients in order, the first 2xx wins.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <stdexcept>
#include <thread>

#include "proxy_rig.hpp"
#include "server/proxy/lan_probe.hpp"

namespace nuvex::tests::proxy {
namespace {

test::Handler health(unsigned status, std::chrono::milliseconds delay = {}) {
  return test::replying(Reply{.status = status, .head_delay = delay});
}

std::size_t health_requests(const TestServer& server) {
  std::size_t count = 0;
  for (const auto& request : server.requests()) count += request.target == "/health" ? 1 : 0;
  return count;
}

struct ProbeCase {
  const char* name;
  const char* server_address;  // where the LAN server listens
  const char* first_pin;       // the pinned addresses of the first two clients
  const char* second_pin;
  unsigned health_status;
  std::chrono::milliseconds health_delay;
  std::optional<std::size_t> found;
};

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, FindsTheFirstClientAnsweredWith2xx) {
  const auto& c = GetParam();
  TestServer lan(upstream_at(c.server_address));
  lan.on("/health", health(c.health_status, c.health_delay));
  // The other addresses on the same port refuse, as closed ports do.
  const auto clients = lan_clients_for(lan.port(), c.first_pin, c.second_pin);

  Runtime runtime;
  // The client's connections run on one strand, as the program's probe does.
  auto result = boost::asio::co_spawn(
      boost::asio::make_strand(runtime.io()),
      server::proxy::probe_lan_server(clients.clients, "https://localhost:" + std::to_string(lan.port())),
      boost::asio::use_future);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(result.get(), c.found);
  if (c.found) {
    EXPECT_EQ(health_requests(lan), 1u) << "the probe goes on after a 2xx";
  }
}

using std::chrono::milliseconds;
INSTANTIATE_TEST_SUITE_P(
    Cases, Probe,
    testing::Values(ProbeCase{"ThisPc", "127.0.0.1", "127.0.0.1", "127.0.0.2", 200, milliseconds(0), 0},
                    ProbeCase{"FixedAddress", "127.0.0.2", "127.0.0.1", "127.0.0.2", 200, milliseconds(0), 1},
                    ProbeCase{"NameService", "127.0.0.1", "127.0.0.3", "127.0.0.4", 200, milliseconds(0), 2},
                    ProbeCase{"NoContentCounts", "127.0.0.2", "127.0.0.1", "127.0.0.2", 204, milliseconds(0),
                              1},
                    ProbeCase{"UnavailableDoesNot", "127.0.0.1", "127.0.0.1", "127.0.0.2", 503,
                              milliseconds(0), std::nullopt},
                    ProbeCase{"SlowDoesNot", "127.0.0.1", "127.0.0.1", "127.0.0.2", 200, milliseconds(2000),
                              std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The route is known before any request is proxied: with a slow (but in time) health reply, a
// request sent the moment the port is open still goes to the LAN server.
TEST(FirstProbe, HoldsProxiedRequestsUntilItHasSettled) {
  TestServer lan(upstream_at("127.0.0.1"));
  TestServer cloud(upstream_at("127.0.0.1"));
  lan.on("/health", health(200, milliseconds(800)));
  lan.on("/library", replying(200, {}, "lan"));
  cloud.on("/api/library", replying(200, {}, "cloud"));
  RigOptions options;
  options.lan_port = lan.port();
  options.cloud_port = cloud.port();
  ProxyRig rig(options);

  RawClient client(rig.port());
  client.send(raw_request(rig.port(), "GET", "/library"));
  EXPECT_FALSE(rig.state().first_probe_settled.is_open());
  const auto reply = client.read_reply();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "lan");
  EXPECT_EQ(rig.state().active_lan_client.get(), std::optional<std::size_t>(0));
}

TEST(FirstProbe, WithoutALanServerEveryRequestGoesToTheCloud) {
  TestServer cloud(upstream_at("127.0.0.1"));
  cloud.on("/api/library", replying(200, {}, "cloud"));
  RigOptions options;
  options.lan_port = cloud.port();  // nothing listens there on 127.0.0.2 or 127.0.0.3
  options.first_address = "127.0.0.3";
  options.second_address = "127.0.0.2";
  options.cloud_port = cloud.port();
  // "localhost" on the cloud's own port reaches the cloud server, whose /health is a 404.
  ProxyRig rig(options);
  ASSERT_TRUE(rig.wait_first_probe());
  EXPECT_EQ(rig.state().active_lan_client.get(), std::nullopt);

  RawClient client(rig.port());
  client.send(raw_request(rig.port(), "GET", "/library"));
  const auto reply = client.read_reply();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "cloud");
}

// A first probe that fails (it throws: no sockets, no memory) finds nothing, and the re-probe
// starts all the same, so the LAN server is found once it can be.
TEST(Rediscovery, StartsWhateverTheFirstProbeDid) {
  auto channel = player::make_player_channel();
  auto cloud = platform::http::Client::create({});
  state::AppState state(state::LanClients{}, cloud.value(), std::make_shared<player::PlayerStatusRecord>(),
                        channel.sender);
  auto probes = std::make_shared<std::atomic<int>>(0);
  server::proxy::LanProbe probe = [probes]() -> boost::asio::awaitable<std::optional<std::size_t>> {
    if ((*probes)++ == 0) throw std::runtime_error("no sockets");
    co_return 0;
  };
  Runtime runtime;
  auto first = boost::asio::co_spawn(
      boost::asio::make_strand(runtime.io()),
      server::proxy::start_lan_discovery(state, probe, {.reprobe_interval = milliseconds(50)}),
      boost::asio::use_future);
  ASSERT_NO_THROW(first.get());
  EXPECT_GE(probes->load(), 1);
  EXPECT_TRUE(eventually([&] { return state.active_lan_client.get() == std::optional<std::size_t>(0); }));
}

}  // namespace
}  // namespace nuvex::tests::proxy
