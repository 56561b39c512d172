// Who may talk to the loopback server, and the gate that holds proxied requests until the
// first LAN probe has settled.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <future>

#include "server/routes.hpp"
#include "server_fixture.hpp"
#include "test_routes.hpp"

namespace nuvex::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct AccessCase {
  const char* name;
  Headers headers;  // the port in "{port}" is the server's own
  bool allowed;
};

void PrintTo(const AccessCase& c, std::ostream* os) {
  *os << c.name;
}

class Access : public ServerFixture, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(Access, HostAndOrigin) {
  server::ServerOptions options;
  options.allowed_origins = {"http://localhost:5173"};
  start(test_routes(), options);
  Headers headers = GetParam().headers;
  for (auto& [name, value] : headers) {
    if (auto at = value.find("{port}"); at != std::string::npos) {
      value.replace(at, 6, std::to_string(port_));
    }
  }
  auto reply = round_trip(port_, raw_request(port_, "GET", "/page", headers));
  ASSERT_TRUE(reply);
  if (GetParam().allowed) {
    EXPECT_EQ(reply->status, 200u);
  } else {
    EXPECT_EQ(reply->status, 403u);
    EXPECT_EQ(reply->body, "");
    EXPECT_FALSE(reply->has_header("access-control-allow-origin"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Access,
    ::testing::Values(AccessCase{"LoopbackAddressHost", {{"host", "127.0.0.1:{port}"}}, true},
                      AccessCase{"LocalhostHost", {{"host", "LocalHost:{port}"}}, true},
                      AccessCase{"NoHost", {{"host", "-"}}, false},
                      AccessCase{"ForeignHost", {{"host", "rebound.example:{port}"}}, false},
                      AccessCase{"HostWithoutPort", {{"host", "127.0.0.1"}}, false},
                      AccessCase{"HostWithOtherPort", {{"host", "127.0.0.1:1"}}, false},
                      AccessCase{"MainWindowOrigin", {{"origin", "nuvex://localhost"}}, true},
                      AccessCase{"ServersOwnOrigin", {{"origin", "http://127.0.0.1:{port}"}}, true},
                      AccessCase{"ServersOwnLocalhostOrigin", {{"origin", "http://localhost:{port}"}}, true},
                      AccessCase{"ExtraOriginFromSettings", {{"origin", "http://localhost:5173"}}, true},
                      AccessCase{"ForeignOrigin", {{"origin", "https://evil.example"}}, false},
                      AccessCase{"OpaqueOrigin", {{"origin", "null"}}, false},
                      AccessCase{"LookalikeOrigin", {{"origin", "nuvex://localhost.evil.example"}}, false},
                      AccessCase{"SecondForeignOrigin",
                                 {{"origin", "nuvex://localhost"}, {"origin", "https://evil.example"}},
                                 false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ServerFixture, ForeignOriginsCannotReachTheFallbackEither) {
  start(test_routes());
  auto reply =
      round_trip(port_, raw_request(port_, "POST", "/anything", {{"origin", "https://evil.example"}}, "{}"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403u);
}

TEST_F(ServerFixture, BindsAtOnceAndHoldsProxiedRequestsUntilTheFirstProbeSettles) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = std::make_shared<std::shared_future<void>>(release->get_future().share());
  server::ServerOptions options;
  // A probe that takes as long as the test says.
  options.first_probe = [released](state::AppState&) -> boost::asio::awaitable<void> {
    boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
    while (released->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      tick.expires_after(std::chrono::milliseconds(20));
      co_await tick.async_wait(boost::asio::use_awaitable);
    }
  };
  start(server::build_routes(), options);
  // Routes answer while the probe runs.
  auto check = round_trip(port_, raw_request(port_, "GET", "/app/check-update"));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->status, 204u);

  auto proxied = std::async(std::launch::async,
                            [this] { return round_trip(port_, raw_request(port_, "GET", "/api/library")); });
  EXPECT_EQ(proxied.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_FALSE(app_->first_probe_settled.is_open());
  release->set_value();
  ASSERT_EQ(proxied.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto reply = proxied.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502u);
  EXPECT_EQ(reply->body, "");
  EXPECT_FALSE(reply->has_header("access-control-allow-origin"));
  EXPECT_FALSE(reply->has_header("content-type"));
}

}  // namespace
}  // namespace nuvex::test
