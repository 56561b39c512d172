#pragma once
// The pieces the proxy tests assemble: a test CA made at start, HTTPS music servers on loopback
// addresses, and the real loopback server with the proxy as its fallback, running on its own
// runtime with the real LAN clients.

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/proxy/lan_discovery.hpp"
#include "state/app_state.hpp"
#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace nuvex::tests::proxy {

using test::HeaderList;
using test::raw_request;
using test::RawClient;
using test::RawReply;
using test::Reply;
using test::SeenRequest;
using test::TestServer;
using test::Wire;

// A CA and a certificate for "localhost", 127.0.0.1 and 127.0.0.2, made once per test program.
const test::TestCertificates& test_certificates();

// An HTTPS music server there; unknown paths get a bare 404.
test::ServerOptions upstream_at(const std::string& address, std::uint16_t port = 0);

// The proxy's runtime: an io_context run by two threads, stopped and joined on destruction.
class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The LAN clients as start-up builds them, for host "localhost" on `lan_port`, pinned to the
// two addresses.
state::LanClients lan_clients_for(std::uint16_t lan_port, const std::string& first_address,
                                  const std::string& second_address);

struct RigOptions {
  std::uint16_t lan_port = 0;
  std::string first_address = "127.0.0.1";
  std::string second_address = "127.0.0.2";
  std::uint16_t cloud_port = 0;  // the cloud server listens on 127.0.0.1
  server::proxy::DiscoveryTimings timings{std::chrono::milliseconds(1500), std::chrono::hours(1)};
};

// The loopback server with every route and the proxy; LAN base "https://localhost:LAN_PORT",
// cloud base "https://127.0.0.1:CLOUD_PORT/api".
class ProxyRig {
 public:
  explicit ProxyRig(const RigOptions& options);
  ~ProxyRig();
  ProxyRig(const ProxyRig&) = delete;
  ProxyRig& operator=(const ProxyRig&) = delete;

  std::uint16_t port() const { return port_; }
  state::AppState& state() { return *state_; }
  // Waits (bounded) until the first probe has settled.
  bool wait_first_probe(std::chrono::seconds limit = std::chrono::seconds(20));

 private:
  std::unique_ptr<state::AppState> state_;  // outlives the runtime's coroutines
  std::unique_ptr<Runtime> runtime_;
  std::uint16_t port_ = 0;
};

// A LAN server on 127.0.0.1 whose "/health" answers 200, a cloud server on 127.0.0.1, and the
// loopback server with the route on the LAN once the first probe has settled.
class ProxyTest : public testing::Test {
 protected:
  explicit ProxyTest(std::optional<std::chrono::milliseconds> lan_idle_close = std::nullopt,
                     std::chrono::milliseconds reprobe_interval = std::chrono::hours(1));

  // Sends one request on a fresh connection and reads the whole reply.
  RawReply exchange(std::string_view method, std::string_view target, const HeaderList& headers = {},
                    std::string_view body = {});

  TestServer lan;
  TestServer cloud;
  std::unique_ptr<ProxyRig> rig;
};

// Answers with a whole reply.
test::Handler replying(unsigned status, HeaderList headers = {}, std::string body = {});

// Polls `condition` every 20 ms until it holds or `limit` runs out.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace nuvex::tests::proxy
