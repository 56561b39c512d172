// The companion routes over a real socket, with a scripted window layer behind them.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "embedded_assets.hpp"

#include "scripted_windows.hpp"
#include "server/api/api_routes.hpp"
#include "server/companions/companion_pages.hpp"
#include "server/companions/companion_routes.hpp"
#include "server/companions/popup.hpp"
#include "server_core/server_fixture.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends raw HTTP requests through a socket to a server holding the API routes, the companion
// routes and a marked fallback, then checks the replies and what reached the window layer. A test
// that wants windows sets handle_, then calls start_routes, then uses request or json. The
// scripted handle and log_ record the effects. Posting to /control/state runs the pop-up step,
// whose result /toast/data and /control/debug then report. Page, emblem and manifest checks
// compare against files in the source tree.
class CompanionRoutes : public ServerFixture {
 protected:
  // The lambda reads handle_ at each call, so a test can set the handle after construction; while
  // it is null the companions run without windows.
  CompanionRoutes()
      // The state route notes track ids in the process-wide record; the report reads the same.
      : companions_([this] { return handle_ ? std::shared_ptr<platform::AppHandle>(handle_) : nullptr; },
                    log_, server::api::last_track_id(), server::companions::system_clocks()) {
    // Bounds the wait on a scripted main thread that does not answer, yet leaves time for a second
    // request to finish during that wait.
    companions_.main_thread_timeout = 500ms;
    server::api::note_track_id(std::nullopt);  // what an earlier test noted is not this one's
  }

  void start_routes(int threads = 2) {
    server::RouteTable routes;
    // Hands the pop-up step to the API routes, which is how a post to /control/state reaches
    // consider_popup.
    server::api::register_api_routes(
        routes, [this](const Json& state) { return server::companions::consider_popup(companions_, state); });
    server::companions::register_companion_routes(routes, companions_);
    // Answers 299 and echoes the target, so a test can tell a request that fell through from one a
    // companion route took.
    routes.set_fallback(
        0, [](state::AppState&, server::IncomingRequest& r) -> boost::asio::awaitable<server::Reply> {
          auto reply = server::bare_reply(299);
          reply.body = "fallback " + std::string(r.target());
          co_return reply;
        });
    start(std::move(routes), {}, threads);
  }
  std::optional<RawReply> request(const char* method, const std::string& target, std::string_view body = {},
                                  Headers headers = {}) {
    // The last argument marks a HEAD, whose reply has no body to read even when its headers give a
    // length.
    return round_trip(port_, raw_request(port_, method, target, std::move(headers), body),
                      std::string_view(method) == "HEAD");
  }
  // A failed round trip gives a null Json; a body that is not JSON throws and so fails the test.
  Json json(const std::string& target) {
    auto reply = request("GET", target);
    return reply ? Json::parse(reply->body) : Json();
  }

  std::shared_ptr<ScriptedHandle> handle_;
  state::DebugLog log_;
  // Declared after handle_ and log_, which its constructor arguments use: members are built in
  // declaration order.
  server::companions::Companions companions_;
};

void expect_json_cors(const RawReply& reply) {
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  EXPECT_EQ(reply.header("access-control-allow-methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
}

TEST_F(CompanionRoutes, PagesCarryTheirTypeAndNothingElse) {
  start_routes();
  for (const char* path : {"/toast", "/mini"}) {
    const auto page = std::string(path) == "/toast" ? server::companions::toast_page_html()
                                                    : server::companions::mini_page_html();
    auto get = request("GET", path);
    ASSERT_TRUE(get) << path;
    EXPECT_EQ(get->status, 200u);
    EXPECT_EQ(get->body, std::string(page.begin(), page.end()));
    // Collects what is left besides the two connection-level headers and compares the whole list,
    // so an added CORS or cache header fails the test.
    Headers names;
    for (const auto& [name, value] : get->headers) {
      if (name != "content-length" && name != "connection") names.emplace_back(name, value);
    }
    EXPECT_EQ(names, (Headers{{"content-type", "text/html; charset=utf-8"}})) << path;

    auto head = request("HEAD", path);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200u);
    EXPECT_EQ(head->body, "");
    EXPECT_EQ(head->header("content-type"), "text/html; charset=utf-8");
  }
}

// Every route that only reads: GET and HEAD answer, every other method is refused by the server
// with the methods it takes, and no handler runs.
TEST_F(CompanionRoutes, ReadingRoutesRefuseEveryOtherMethod) {
  handle_ = std::make_shared<ScriptedHandle>();
  start_routes();
  for (const char* path : {"/toast", "/mini", "/toast/data", "/control/debug", "/edge", "/edge/",
                           "/resources/ghost.png", "/edge/resources/ghost.png"}) {
    for (const char* method : {"GET", "HEAD"}) {
      auto reply = request(method, path);
      ASSERT_TRUE(reply) << method << " " << path;
      EXPECT_EQ(reply->status, 200u) << method << " " << path;
    }
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
      // OPTIONS is refused like the rest, so these routes answer no CORS preflight; the refusal
      // carries no CORS header either.
      auto reply = request(method, path, "{}");
      ASSERT_TRUE(reply) << method << " " << path;
      EXPECT_EQ(reply->status, 405u) << method << " " << path;
      EXPECT_EQ(reply->header("allow"), "GET, HEAD") << method << " " << path;
      EXPECT_FALSE(reply->has_header("access-control-allow-origin")) << method << " " << path;
    }
  }
  // Only "/control/debug" asks the main thread, and only for its reads.
  for (const auto& call : handle_->ops.calls) {
    EXPECT_TRUE(call.starts_with("is_") || call.starts_with("outer_")) << call;
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CompanionRoutes, ActionRoutesActOnPostOnly) {
  handle_ = std::make_shared<ScriptedHandle>();
  handle_->ops.visible = {"toast"};
  start_routes();
  for (const char* path : {"/toast/click", "/mini/toggle", "/mini/drag", "/toast/ready"}) {
    for (const char* method : {"GET", "HEAD", "OPTIONS", "PUT"}) {
      // Other methods get the same 204 as a POST, so the status proves nothing. PUT carries a real
      // drag delta, and the checks of posted and the log below show that it had no effect.
      auto reply = request(method, path, std::string_view(method) == "PUT" ? R"({"dx":5})" : "");
      ASSERT_TRUE(reply) << method << " " << path;
      EXPECT_EQ(reply->status, 204u) << method << " " << path;
      expect_json_cors(*reply);
    }
  }
  EXPECT_EQ(handle_->posted, 0);
  EXPECT_TRUE(log_.lines().empty());

  auto click = request("POST", "/toast/click");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->status, 204u);
  // The main window is shown, unminimized and focused before the toast is closed.
  EXPECT_EQ(handle_->ops.calls,
            (std::vector<std::string>{"show main", "unminimize main", "set_focus main", "close toast"}));
  // Each POST adds its own line: three posts, three equal lines.
  for (int i = 0; i < 3; ++i) request("POST", "/toast/ready");
  EXPECT_EQ(log_.lines(), std::vector<std::string>(3, "toast page loaded and scripting"));
}

TEST_F(CompanionRoutes, DragBodiesThatAreNotJsonAreRefused) {
  handle_ = std::make_shared<ScriptedHandle>();
  handle_->ops.positions["mini"] = {10, 10};
  start_routes();
  // Trailing spaces are valid JSON, so only the length, 8 + 4096 = 4104 bytes, can be why this
  // body is refused.
  const std::string too_long = R"({"dx":1})" + std::string(4096, ' ');
  for (const std::string& body : {std::string("dx=3&dy=4"), std::string(""), too_long}) {
    auto reply = request("POST", "/mini/drag", body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400u) << body.size();
    EXPECT_EQ(reply->body, R"({"error":"bad json"})");
  }
  // These parse as JSON but hold no numeric dx or dy. Each missing or mistyped delta counts as
  // zero, so the answer is 204 and the window stays at 10,10.
  for (const char* body : {"null", "{}", R"({"dx":"3","dy":[1]})", "[1,2]"}) {
    auto reply = request("POST", "/mini/drag", body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 204u) << body;
  }
  EXPECT_EQ(handle_->ops.positions["mini"], (platform::PhysicalPosition{10, 10}));
  request("POST", "/mini/drag", R"({"dx":3,"dy":-2.5})");
  EXPECT_EQ(handle_->ops.positions["mini"], (platform::PhysicalPosition{13, 8}));  // 7.5 rounds up
}

TEST_F(CompanionRoutes, DataAndDebugBeforeAnything) {
  start_routes();
  auto data = request("GET", "/toast/data");
  ASSERT_TRUE(data);
  expect_json_cors(*data);
  EXPECT_EQ(data->body, R"({"seq":0})");
  // nlohmann::json keeps object keys sorted, which makes the exact text comparable. Without a
  // handle the window readings are null, while mainInForeground falls back to false.
  EXPECT_EQ(request("GET", "/control/debug")->body,
            R"({"lastTrack":null,"mainInForeground":false,"toastLog":[],"toastPosition":null,)"
            R"("toastSeq":0,"toastSize":null,"toastVisible":null})");
  // Without a handle the actions do nothing and still answer.
  EXPECT_EQ(request("POST", "/mini/toggle")->status, 204u);
  EXPECT_EQ(request("POST", "/toast/click")->status, 204u);
  EXPECT_EQ(request("POST", "/mini/drag", R"({"dx":1})")->status, 204u);
}

TEST_F(CompanionRoutes, APopUpShowsInTheDebugReportAndItsData) {
  handle_ = std::make_shared<ScriptedHandle>();
  start_routes();
  const char* state = R"({"track":{"id":42,"title":"<b>x</b>"},"notifyPopups":true})";
  EXPECT_EQ(request("POST", "/control/state", state)->status, 204u);
  EXPECT_EQ(request("POST", "/control/state", state)->status, 204u);  // the same track: once
  // The title comes back as posted, markup included; the route does not escape it as HTML.
  const Json data = json("/toast/data");
  EXPECT_EQ(data["seq"], 1);
  EXPECT_EQ(data["title"], "<b>x</b>");
  const Json debug = json("/control/debug");
  EXPECT_EQ(debug["lastTrack"], 42);
  EXPECT_EQ(debug["toastSeq"], 1);
  EXPECT_EQ(debug["toastVisible"], true);
  // The spot for a 1920 x 1080 monitor at scale 1. With a size of 380 x 96 the pop-up ends at
  // 1902,1016, leaving 18 pixels to the right and 64 below.
  EXPECT_EQ(debug["toastPosition"], Json::parse("[1522,920]"));
  EXPECT_EQ(debug["toastSize"], Json::parse("[380,96]"));
  EXPECT_EQ(debug["toastLog"], Json::parse(R"(["toast 1 shown","toast 1 content pushed"])"));

  // Each window reading fails on its own: the position turns null while the visibility is still
  // reported.
  handle_->ops.failing = {{"outer_position", "gone"}};
  EXPECT_EQ(json("/control/debug")["toastPosition"], nullptr);
  EXPECT_EQ(json("/control/debug")["toastVisible"], true);
}

TEST_F(CompanionRoutes, AMainThreadThatNeverAnswersHoldsOnlyItsOwnPost) {
  handle_ = std::make_shared<ScriptedHandle>();
  // Tasks are still counted in posted, but none is answered, so the pop-up step has to run into
  // its timeout.
  handle_->answers = 0;
  // With a single server thread, a handler that blocked it while waiting would also hold up the
  // status request below.
  start_routes(/*threads=*/1);
  // Written by the async thread and read by the test thread, hence atomic.
  std::atomic<bool> post_done{false};
  auto post = std::async(std::launch::async, [&] {
    auto reply = request("POST", "/control/state", R"({"track":{"id":1},"notifyPopups":true})");
    post_done = true;
    return reply;
  });
  while (handle_->posted == 0) std::this_thread::sleep_for(5ms);
  // The one server thread is free while the post waits for the main thread.
  auto status = request("GET", "/player/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200u);
  // Proves the overlap: the status reply arrived while the post was still waiting.
  EXPECT_FALSE(post_done);
  auto reply = post.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 204u);
  // An unanswered foreground test does not suppress the pop-up. The window lookup that follows
  // gets no answer either, and that reads as a missing window.
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"toast window missing"});
  EXPECT_EQ(json("/control/state")["track"]["id"], 1);  // stored after the step
}

// Binary mode keeps the bytes exact. A file that cannot be opened gives an empty string, not an
// error, so callers check the size first; otherwise an empty reply would match it.
std::string source_file(const std::string& path) {
  std::ifstream in(std::filesystem::path(NUVEX_SOURCE_DIR) / path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The web build's copy of a file, when the program carries one.
std::optional<std::string> built(const std::string& path) {
  // Callers skip their comparison on nullopt, so the tests also pass in a program built without
  // these assets.
  auto bytes = config::asset_lookup(config::web_assets(), path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

TEST_F(CompanionRoutes, TheWidgetPageAndTheEmblemAreThePackagesOwnFiles) {
  start_routes();
  const std::string page = source_file("web/public/edge/index.html");
  ASSERT_GT(page.size(), 1000u);
  // The query is not part of the route match: the page is served the same with or without it.
  for (const char* path : {"/edge", "/edge/", "/edge?base=http://127.0.0.1:9"}) {
    auto reply = request("GET", path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->body, page) << path;
    EXPECT_EQ(reply->header("content-type"), "text/html; charset=utf-8");
    EXPECT_FALSE(reply->has_header("access-control-allow-origin"));
  }
  if (auto copy = built("/edge/index.html")) {
    EXPECT_EQ(*copy, page);
  }

  const std::string emblem = source_file("web/public/ghost.png");
  ASSERT_GT(emblem.size(), 1000u);
  for (const char* path : {"/resources/ghost.png", "/edge/resources/ghost.png"}) {
    auto reply = request("GET", path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->body, emblem) << path;
    Headers names;
    for (const auto& [name, value] : reply->headers) {
      if (name != "content-length" && name != "connection") names.emplace_back(name, value);
    }
    EXPECT_EQ(names, (Headers{{"content-type", "image/png"}, {"cache-control", "public, max-age=86400"}}));
    auto head = request("HEAD", path);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->body, "");
    EXPECT_EQ(head->header("cache-control"), "public, max-age=86400");
  }
  // The embedded icon.png must hold the emblem's bytes too, although no companion route serves
  // that path.
  for (const char* path : {"/ghost.png", "/edge/resources/ghost.png", "/edge/resources/icon.png"}) {
    if (auto copy = built(path)) {
      EXPECT_EQ(*copy, emblem) << path;
    }
  }
  // The package's icon link has no route of its own: the proxy answers it.
  EXPECT_EQ(request("GET", "/edge/resources/icon.png")->body, "fallback /edge/resources/icon.png");
}

TEST(WidgetPackage, ManifestKeysInTheirOrderAndTheTexts) {
  const std::string manifest = source_file("web/public/edge/manifest.json");
  std::vector<std::string> keys;
  // The parsed object sorts its keys, so the file's own order has to be caught during parsing.
  // Depth 1 picks the top-level keys; "platform" inside the "os" list lies deeper and is left out.
  // Returning true keeps each value in the result.
  const Json parsed = Json::parse(manifest, [&](int depth, Json::parse_event_t event, Json& value) {
    if (depth == 1 && event == Json::parse_event_t::key) keys.push_back(value.get<std::string>());
    return true;
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"author", "id", "name", "description", "version", "preview_icon",
                                            "min_framework_version", "min_app_version", "os",
                                            "supported_devices", "interactive"}));
  EXPECT_EQ(parsed["id"], "com.quillbay.edgedeck");
  EXPECT_EQ(parsed["os"], Json::parse(R"([{"platform":"windows"}])"));
  EXPECT_EQ(Json::parse(source_file("web/public/edge/translation.json")),
            Json::parse(R"({"en":{"translation":{"Nuvex Music Deck":"Nuvex Music Deck"}}})"));
  for (const char* file : {"manifest.json", "translation.json", "icon.png"}) {
    if (auto copy = built(std::string("/edge/") + file)) {
      EXPECT_EQ(*copy, source_file(std::string("web/public/edge/") + file)) << file;
    }
  }
}

}  // namespace
}  // namespace nuvex::test
