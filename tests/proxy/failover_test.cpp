// The route under failures: the LAN server going and coming back, both targets gone, and a LAN
// server that drops idle keep-alive connections.
#include <gtest/gtest.h>

#include "proxy_rig.hpp"

namespace nuvex::tests::proxy {
namespace {

using std::chrono::milliseconds;

std::size_t requests_for(const UpstreamServer& server, const std::string& target) {
  std::size_t count = 0;
  for (const auto& request : server.seen()) count += request.target == target ? 1 : 0;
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

  UpstreamServer back(upstream_at("127.0.0.1", lan_port));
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

class IdleClosingLan : public ProxyTest {
 protected:
  IdleClosingLan() : ProxyTest(milliseconds(100)) {
    lan.on("/library", replying(200, {}, "lan"));
    cloud.on("/api/library", replying(200, {}, "cloud"));
  }
};

TEST_F(IdleClosingLan, AClosedKeptConnectionIsNoReasonToFailOver) {
  LoopbackClient client(rig->port());  // one loopback connection: its upstream is reused
  for (int i = 0; i < 3; ++i) {
    const auto connections_before = lan.connections_accepted();
    client.send(request_text("GET", "/library", rig->port()));
    EXPECT_EQ(client.read_reply().body, "lan");
    if (i > 0) {
      EXPECT_GT(lan.connections_accepted(), connections_before) << "no kept connection was dropped";
    }
    std::this_thread::sleep_for(milliseconds(400));  // the LAN server drops it meanwhile
  }
  EXPECT_EQ(requests_for(lan, "/library"), 3u);
  EXPECT_TRUE(cloud.seen().empty());
  EXPECT_EQ(rig->state().active_lan_client.get(), std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace nuvex::tests::proxy
