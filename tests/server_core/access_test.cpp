// Who may talk to the loopback server, and the gate that holds proxied requests until the
// first LAN probe has settled.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <future>

#include "server/routes.hpp"
#include "server_fixture.hpp"
#include "test_routes.hpp"

namespace nuvex::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One row of the table: headers sent with GET /page and whether the server lets the request
// through. The headers go to raw_request, so a host of "-" sends no host line at all, and a row
// without a host entry gets the server's own address and port. That is why the origin rows test
// the origin alone.
struct AccessCase {
  const char* name;
  Headers headers;  // the port in "{port}" is the server's own
  bool allowed;
};

// googletest finds this by the argument's type and prints the row's name when a case fails, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const AccessCase& c, std::ostream* os) {
  *os << c.name;
}

class Access : public ServerFixture, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(Access, HostAndOrigin) {
  server::ServerOptions options;
  // The one extra origin the server is told to accept. The ExtraOriginFromSettings row passes only
  // because of it.
  options.allowed_origins = {"http://localhost:5173"};
  start(test_routes(), options);
  // A copy, because the table is const and the port is known only once start has returned.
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
    // A refusal must give nothing away: no body, and no CORS header that would let a page in a
    // browser read the reply.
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

// Where a request comes from, by the headers a browser sends, against a route that acts (on
// POST only), a route that reads, and the proxied paths.
struct SiteCase {
  const char* name;
  const char* method;
  const char* target;
  const char* host;        // nullptr: the server's own
  const char* origin;      // nullptr: none
  const char* fetch_site;  // nullptr: none
  unsigned status;
  // Whether the POST handler of /act ran. It is checked beside the status, since a handler that
  // ran before the request was refused would still send a 403.
  bool acted;
};

void PrintTo(const SiteCase& c, std::ostream* os) {
  *os << c.name;
}

class FetchSite : public ServerFixture, public ::testing::WithParamInterface<SiteCase> {};

constexpr const char* MAIN = "nuvex://localhost";
constexpr const char* EVIL = "https://evil.example";

// Adds the route /act to the test routes, sends one request built from the row, then compares both
// the status and the number of times the acting handler ran.
TEST_P(FetchSite, DecidesWhoReachesWhichRoute) {
  const SiteCase& c = GetParam();
  // Shared ownership, because the handler lives in the server's route table and can outlast this
  // function's locals. Atomic, because the handler runs on a server thread while this one blocks
  // in round_trip.
  auto acted = std::make_shared<std::atomic<int>>(0);
  auto routes = test_routes();
  // The first handler runs for POST and counts itself. The second answers the other methods with
  // "idle", so in the table a 204 means the route acted and a 200 on /act means it did not.
  routes.add_acting(
      "/act", 0,
      [acted](state::AppState&, server::IncomingRequest&) -> boost::asio::awaitable<server::Reply> {
        ++*acted;
        co_return server::json_response(204, nlohmann::json::object());
      },
      [](boost::beast::http::verb) { return server::json_response(200, "idle"); });
  start(std::move(routes));
  Headers headers;
  // The pointers are tested first because a std::string cannot be built from null.
  if (c.host) headers.emplace_back("host", c.host);
  if (c.origin) headers.emplace_back("origin", c.origin);
  if (c.fetch_site) headers.emplace_back("sec-fetch-site", c.fetch_site);
  // A HEAD reply can announce a length without sending a body. Unless the reader knows this, it
  // waits for bytes that never come.
  const bool head = std::string_view(c.method) == "HEAD";
  auto reply = round_trip(port_, raw_request(port_, c.method, c.target, headers), head);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, c.status);
  EXPECT_EQ(*acted, c.acted ? 1 : 0);
  if (c.status == 403) {
    EXPECT_EQ(reply->body, "");
  }
}

// A known origin outweighs "cross-site", so the main window gets through, while a foreign or
// "null" origin is refused whatever the route. Without an origin, /act and /page accept
// "same-origin", "none" or no fetch-site header and refuse "cross-site" and "same-site". The
// proxied path is laxer: it takes a cross-site request that has no origin. Status 299 marks a
// request that reached the fallback of the test routes.
INSTANTIATE_TEST_SUITE_P(
    Table, FetchSite,
    ::testing::Values(
        // The acting route.
        SiteCase{"CommandLinePostActs", "POST", "/act", nullptr, nullptr, nullptr, 204, true},
        SiteCase{"MainWindowPostActs", "POST", "/act", nullptr, MAIN, "cross-site", 204, true},
        SiteCase{"OwnPagePostActs", "POST", "/act", nullptr, nullptr, "same-origin", 204, true},
        SiteCase{"CrossSitePostWithoutOriginIsRefused", "POST", "/act", nullptr, nullptr, "cross-site", 403,
                 false},
        SiteCase{"SameSitePostWithoutOriginIsRefused", "POST", "/act", nullptr, nullptr, "same-site", 403,
                 false},
        SiteCase{"ForeignOriginPostIsRefused", "POST", "/act", nullptr, EVIL, "cross-site", 403, false},
        SiteCase{"SandboxedPagePostIsRefused", "POST", "/act", nullptr, "null", "cross-site", 403, false},
        SiteCase{"ForeignHostPostIsRefused", "POST", "/act", "rebound.example", nullptr, nullptr, 403, false},
        SiteCase{"CrossSiteImageIsRefused", "GET", "/act", nullptr, nullptr, "cross-site", 403, false},
        SiteCase{"TypedAddressGetDoesNotAct", "GET", "/act", nullptr, nullptr, "none", 200, false},
        SiteCase{"CommandLineGetDoesNotAct", "GET", "/act", nullptr, nullptr, nullptr, 200, false},
        SiteCase{"MainWindowGetDoesNotAct", "GET", "/act", nullptr, MAIN, "cross-site", 200, false},
        SiteCase{"HeadDoesNotAct", "HEAD", "/act", nullptr, nullptr, "same-origin", 200, false},
        SiteCase{"OptionsDoesNotAct", "OPTIONS", "/act", nullptr, MAIN, "cross-site", 200, false},
        SiteCase{"PutDoesNotAct", "PUT", "/act", nullptr, MAIN, "cross-site", 200, false},
        // A reading route.
        SiteCase{"CrossSiteScriptCannotRead", "GET", "/page", nullptr, nullptr, "cross-site", 403, false},
        SiteCase{"SameSiteFrameCannotRead", "GET", "/page", nullptr, nullptr, "same-site", 403, false},
        SiteCase{"OwnPageReads", "GET", "/page", nullptr, nullptr, "same-origin", 200, false},
        SiteCase{"TypedAddressReads", "GET", "/page", nullptr, nullptr, "none", 200, false},
        SiteCase{"MainWindowReads", "GET", "/page", nullptr, MAIN, "cross-site", 200, false},
        SiteCase{"CrossSiteHeadIsRefused", "HEAD", "/page", nullptr, nullptr, "cross-site", 403, false},
        // The proxied paths: the main window's images come without an origin.
        SiteCase{"MainWindowImageIsProxied", "GET", "/art/1", nullptr, nullptr, "cross-site", 299, false},
        SiteCase{"ForeignOriginIsNotProxied", "GET", "/art/1", nullptr, EVIL, "cross-site", 403, false}),
    [](const auto& p) { return std::string(p.param.name); });

// No route matches /anything, so this request would go to the fallback. A 403 in place of the
// fallback's 299 shows that the origin is checked before that.
TEST_F(ServerFixture, ForeignOriginsCannotReachTheFallbackEither) {
  start(test_routes());
  auto reply =
      round_trip(port_, raw_request(port_, "POST", "/anything", {{"origin", "https://evil.example"}}, "{}"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403u);
}

TEST_F(ServerFixture, BindsAtOnceAndHoldsProxiedRequestsUntilTheFirstProbeSettles) {
  auto release = std::make_shared<std::promise<void>>();
  // The probe polls this future. If an assertion leaves the test early, destroying the promise
  // makes the future ready too, so the probe still ends.
  auto released = std::make_shared<std::shared_future<void>>(release->get_future().share());
  server::ServerOptions options;
  // A probe that takes as long as the test says.
  options.first_probe = [released](state::AppState&) -> boost::asio::awaitable<void> {
    // The probe sleeps on a timer between looks at the future. Blocking on the future would hold a
    // server thread, and the update check below might then go unanswered.
    boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
    while (released->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      tick.expires_after(std::chrono::milliseconds(20));
      co_await tick.async_wait(boost::asio::use_awaitable);
    }
  };
  // The server's real route table, because the test table would answer /api/library from its own
  // fallback.
  start(server::build_routes(), options);
  // Routes answer while the probe runs.
  auto check = round_trip(port_, raw_request(port_, "GET", "/app/check-update"));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->status, 204u);

  // On a thread of its own, since round_trip blocks until the reply comes and this thread has to
  // release the probe first.
  auto proxied = std::async(std::launch::async,
                            [this] { return round_trip(port_, raw_request(port_, "GET", "/api/library")); });
  // A dropped connection would also make the future ready, with an empty reply. The timeout
  // therefore shows that the request is being held, neither answered nor cut off.
  EXPECT_EQ(proxied.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_FALSE(app_->first_probe_settled.is_open());
  release->set_value();
  ASSERT_EQ(proxied.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto reply = proxied.get();
  ASSERT_TRUE(reply);
  // The probe settled without finding a server to forward to, so the held request is let go and
  // answered with a bare 502.
  EXPECT_EQ(reply->status, 502u);
  EXPECT_EQ(reply->body, "");
  EXPECT_FALSE(reply->has_header("access-control-allow-origin"));
  EXPECT_FALSE(reply->has_header("content-type"));
}

}  // namespace
}  // namespace nuvex::test
