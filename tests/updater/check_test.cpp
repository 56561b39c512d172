// The check against a real HTTPS server on loopback: what it sends, what it offers, and every
// answer that offers nothing.

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_server.hpp"
#include "task_runtime.hpp"
#include "updater/update_check.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;
using updater::Release;
using updater::UpdaterConfig;
using CheckResult = platform::Outcome<std::optional<Release>>;

// Runs the update check against a TLS server on loopback that answers as each test scripts it. The
// certificates are made once for the suite and shared through a static pointer, while every test
// gets its own server. A test scripts the answer with serve(), builds a config pointing at the
// server and passes it to check(), which runs the task to its end on a fresh runtime. The result
// has three outcomes: an error, success with no release, or success with a release.
class UpdateCheck : public testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new TestCertificates(TestCertificates::make({"127.0.0.1"})); }
  static void TearDownTestSuite() {
    // The directory name lives in the object, so the files go before the object is deleted.
    std::filesystem::remove_all(certs_->dir);
    delete certs_;
  }

  UpdateCheck() : server_({.tls = certs_}) {}

  std::string url(const std::string& path) const {
    // The address is the one the certificate was made for; another host name would fail
    // verification.
    return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  UpdaterConfig config(const std::string& endpoint_path = "/latest.json") const {
    UpdaterConfig c;
    c.endpoints = {url(endpoint_path)};
    c.current_version = "0.7.0";
    // The test CA is in no system store, so the client accepts the server only through this extra
    // root.
    c.client.extra_root_pem = certs_->ca_pem;
    // Limits the whole check, so a server that never finishes costs a test two seconds at most by
    // default.
    c.check.whole = 2s;
    return c;
  }
  CheckResult check(const UpdaterConfig& c) {
    TaskRuntime runtime;
    auto client = platform::http::Client::create(c.client);
    EXPECT_TRUE(client) << client.error().message;
    auto result = runtime.run(updater::check_for_update(*client.value(), c));
    // Releases the client while the runtime it worked on still exists.
    client.value().reset();
    return result;
  }
  // Sets the answer for paths without a route of their own, so a test may use any endpoint path; a
  // later call replaces the earlier answer.
  void serve(Reply reply) { server_.otherwise(replying(std::move(reply))); }
  static Reply json(const std::string& body, unsigned status = 200) {
    return {.status = status, .headers = {{"content-type", "application/json"}}, .body = body};
  }
  static std::string manifest(const std::string& version) {
    // The version is pasted in unescaped, which lets tests pass malformed versions as long as they
    // hold no quotes or backslashes.
    return R"({"version":")" + version +
           R"(","notes":"Fixes","url":"https://127.0.0.1:1/p.run","signature":"c2ln"})";
  }

  static inline TestCertificates* certs_ = nullptr;
  TestServer server_;
};

TEST_F(UpdateCheck, ANewerVersionIsOfferedWithTheRequestAsTheServerSawIt) {
  serve(json(manifest("0.7.1")));
  // Each placeholder appears twice, plain and with its braces percent-encoded, and both forms must
  // be filled in: "{{target}}-%7B%7Btarget%7D%7D" becomes "linux-linux".
  const auto result = check(config(
      "/{{target}}-%7B%7Btarget%7D%7D/{{arch}}-%7B%7Barch%7D%7D/{{bundle_type}}-%7B%7Bbundle_type%7D%7D/"
      "latest.json?v={{current_version}}&w=%7B%7Bcurrent_version%7D%7D"));
  ASSERT_TRUE(result) << result.error();
  // The first check was for an error; this one is for a release inside the successful result.
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->version, "0.7.1");
  EXPECT_EQ((*result)->notes, "Fixes");
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto seen = server_.requests()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/linux-linux/x86_64-x86_64/run-run/latest.json?v=0.7.0&w=0.7.0");
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header("user-agent"), "nuvex-updater/0.7.0");
}

TEST_F(UpdateCheck, NothingNewerOffersNothing) {
  // Against the current 0.7.0, build metadata does not count, so "0.7.0+b" is equal, and
  // "0.7.0-rc.1" comes before the release it leads to.
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"204", Reply{.status = 204}},
      {"0.7.0", json(manifest("0.7.0"))},
      {"0.7.0+b", json(manifest("0.7.0+b"))},
      {"0.6.9", json(manifest("0.6.9"))},
      {"0.7.0-rc.1", json(manifest("0.7.0-rc.1"))},
  };
  for (const auto& [name, reply] : cases) {
    serve(reply);
    const auto result = check(config());
    // Having nothing to offer is a success with an empty optional, not an error.
    ASSERT_TRUE(result) << name << ": " << result.error();
    EXPECT_FALSE(*result) << name;
  }
}

TEST_F(UpdateCheck, EveryOtherAnswerIsAFailure) {
  // These manifests have no top-level url or signature, so a release can only come from the
  // platform entry.
  auto platforms = [](const std::string& key) {
    return R"({"version":"0.7.1","platforms":{")" + key +
           R"(":{"url":"https://127.0.0.1:1/p","signature":"s"}}})";
  };
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::string> error;  // part of the failure text; none: the release is offered
    // Changes the config for one row; by default it leaves it alone.
    std::function<void(UpdaterConfig&)> adjust = [](UpdaterConfig&) {};
  };
  Reply stalled = json("{\"version\":\"0.7.1\"}");
  // The server sends the 11 bytes of {"version": and then falls silent with the connection open,
  // so only the time limit can end the check.
  stalled.stall_after = std::string_view("{\"version\":").size();
  // The manifest over the cap is valid JSON followed by 1 MiB of spaces, so its size is the only
  // thing wrong with it. The stalled row shortens the limit to 500 ms, and the CA row removes the
  // extra root that the other rows depend on.
  const std::vector<Case> cases = {
      {"primary platform key", json(platforms("linux-x86_64-run")), std::nullopt},
      {"fallback platform key", json(platforms("linux-x86_64")), std::nullopt},
      {"neither platform key", json(platforms("linux-aarch64-run")), "was not found"},
      {"no url", json(R"({"version":"0.7.1","signature":"s"})"), "the `url` field was not set"},
      {"no signature", json(R"({"version":"0.7.1","url":"https://127.0.0.1:1/p"})"), "the `signature` field"},
      {"bad pub_date",
       json(R"({"version":"0.7.1","pub_date":"2026-02-30T00:00:00Z","url":"https://a.test/p",)"
            R"("signature":"s"})"),
       "invalid value for `pub_date`: the day is out of range"},
      {"not JSON", json("<html>not json</html>"), "not JSON"},
      {"500", json(manifest("0.7.1"), 500), "status 500"},
      {"a version with a path", json(manifest("1.0.0/../../x")), "not a semantic version"},
      {"a version with v", json(manifest("v1.2.0")), "not a semantic version"},
      {"a version with a leading zero", json(manifest("01.2.0")), "not a semantic version"},
      {"a manifest over the cap", json(manifest("0.7.1") + std::string(1 << 20, ' ')), "larger than"},
      {"a server that stalls", stalled, "timed out", [](UpdaterConfig& c) { c.check.whole = 500ms; }},
      {"an untrusted CA", json(manifest("0.7.1")), "certificate verify failed",
       [](UpdaterConfig& c) { c.client.extra_root_pem.reset(); }},
      {"a wrong host name", json(manifest("0.7.1")), "certificate verify failed",
       [this](UpdaterConfig& c) {
         c.client.pinned_hosts.emplace("updates.test", boost::asio::ip::make_address("127.0.0.1"));
         c.endpoints = {"https://updates.test:" + std::to_string(server_.port()) + "/latest.json"};
       }},
  };
  for (const auto& c : cases) {
    serve(c.reply);
    // A fresh config for each row keeps one row's adjustment from reaching the next.
    auto cfg = config();
    c.adjust(cfg);
    const auto result = check(cfg);
    if (!c.error) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      ASSERT_TRUE(*result) << c.name;
      EXPECT_EQ((*result)->url, "https://127.0.0.1:1/p") << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    // Only a part of the message is compared, since the full text may hold details from the TLS or
    // HTTP layer.
    EXPECT_NE(result.error().find(*c.error), std::string::npos) << c.name << ": " << result.error();
  }
}

}  // namespace
}  // namespace nuvex::test
