// The route under failures: the LAN server going and coming back, both targets gone, and a LAN
// server that drops idle keep-alive connections.
#include <gtest/gtest.h>

#include "proxy_rig.hpp"

namespace nuvex::tests::proxy {
namespace {

using std::chrono::milliseconds;

std::size_t requests_for(const TestServer& server, const std::string& target) {
  std::size_t count = 0;
  for (const auto& request : server.requests()) count += request.target == target ? 1 : 0;
  return count;
}

class LanComesAndGoes : public ProxyTest {
 protected:
  LanComesAndGoes() : ProxyTest(std::nullopt, milliseconds(2000)) {
    lan.on("/library", replying(200, {}, "lan"));
    cloud.on("/api/library", replying(200, {}, "cloud"));
  }
};

TEST_F(LanComesAndGoes, TheCloudAnswersUntilAReprobeFindsTheLanAgain) {
  EXPECT_EQ(exchange("GET", "/library").body, "lan");
  const auto lan_port = lan.port();
  lan.stop();

  const auto failed_over = exchange("GET", "/library");
  EXPECT_EQ(failed_over.status, 200u);
  EXPECT_EQ(failed_over.body, "cloud");
  EXPECT_EQ(rig->state().active_lan_client.get(), std::nullopt);
  EXPECT_EQ(exchange("GET", "/library").body, "cloud");
  EXPECT_EQ(requests_for(cloud, "/api/library"), 2u);

  TestServer back(upstream_at("127.0.0.1", lan_port));
  back.on("/health", replying(200));
  back.on("/library", replying(200, {}, "lan again"));
  ASSERT_TRUE(eventually([&] { return rig->state().active_lan_client.get() == 0u; }));
  EXPECT_EQ(exchange("GET", "/library").body, "lan again");
}

TEST_F(LanComesAndGoes, WithBothGoneTheReplyIsABare502) {
  lan.stop();
  cloud.stop();
  const auto reply = exchange("GET", "/library");
  EXPECT_EQ(reply.status, 502u);
  EXPECT_EQ(reply.headers.size(), 1u);  // the framing alone
  EXPECT_EQ(reply.header("content-length"), "0");
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(rig->state().active_lan_client.get(), std::nullopt);
}

// The LAN server takes a request and drops the connection before any reply byte: only a request
// that may run twice goes on to the cloud. One that never reached the LAN server (nothing
// listens there any more) goes on whatever its method.
struct ResendCase {
  const char* method;
  bool lan_gone;  // the LAN server stopped before the request
  unsigned status;
  std::size_t cloud_saw;
};

void PrintTo(const ResendCase& c, std::ostream* os) {
  *os << c.method << (c.lan_gone ? " with the LAN gone" : " dropped by the LAN");
}

class ResendToTheCloud : public ProxyTest, public testing::WithParamInterface<ResendCase> {
 protected:
  ResendToTheCloud() {
    lan.on("/play-events", [](const SeenRequest&, Wire& wire) { wire.cut(); });
    cloud.on("/api/play-events", replying(200, {}, "cloud"));
  }
};

TEST_P(ResendToTheCloud, OnlyWhatCannotRunTwice) {
  const ResendCase& c = GetParam();
  if (c.lan_gone) lan.stop();
  const std::string method = c.method;
  const auto reply = exchange(method, "/play-events", {}, method == "GET" || method == "DELETE" ? "" : "{}");
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(requests_for(cloud, "/api/play-events"), c.cloud_saw);
  if (!c.lan_gone && c.cloud_saw == 0) {
    EXPECT_EQ(requests_for(lan, "/play-events"), 1u);  // not even sent to it twice
  }
  EXPECT_EQ(rig->state().active_lan_client.get(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, ResendToTheCloud,
                         testing::Values(ResendCase{"GET", false, 200, 1}, ResendCase{"PUT", false, 200, 1},
                                         ResendCase{"DELETE", false, 200, 1},
                                         ResendCase{"POST", false, 502, 0},
                                         ResendCase{"PATCH", false, 502, 0}, ResendCase{"POST", true, 200, 1},
                                         ResendCase{"PATCH", true, 200, 1}),
                         [](const auto& p) {
                           return std::string(p.param.method) + (p.param.lan_gone ? "LanGone" : "Dropped");
                         });

class IdleClosingLan : public ProxyTest {
 protected:
  IdleClosingLan() : ProxyTest(milliseconds(100)) {
    lan.on("/library", replying(200, {}, "lan"));
    cloud.on("/api/library", replying(200, {}, "cloud"));
  }
};

TEST_F(IdleClosingLan, AClosedKeptConnectionIsNoReasonToFailOver) {
  RawClient client(rig->port());  // one loopback connection: its upstream is reused
  for (int i = 0; i < 3; ++i) {
    const auto connections_before = lan.connections_accepted();
    client.send(raw_request(rig->port(), "GET", "/library"));
    EXPECT_EQ(client.read_reply().body, "lan");
    if (i > 0) {
      EXPECT_GT(lan.connections_accepted(), connections_before) << "no kept connection was dropped";
    }
    std::this_thread::sleep_for(milliseconds(400));  // the LAN server drops it meanwhile
  }
  EXPECT_EQ(requests_for(lan, "/library"), 3u);
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(rig->state().active_lan_client.get(), std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace nuvex::tests::proxy
