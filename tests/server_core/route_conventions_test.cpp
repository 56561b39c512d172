// The route table and the reply conventions over a real socket.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>

#include "server/worker_pool.hpp"
#include "server_fixture.hpp"
#include "state/slots.hpp"
#include "test_routes.hpp"

namespace nuvex::test {
namespace {

using server::run_control_server;
using server::ServerOptions;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Three shapes of reply: origin, headers and methods allowed; the origin alone; or no allowed
// origin.
enum class Cors { full, origin_only, none };

// One request and all that is checked in its reply. An empty content_type or allow means that the
// header must be absent, since both are compared as optionals, whereas an empty reply_body means
// that the body is not checked.
struct Case {
  const char* name;
  const char* method;
  std::string target;
  std::string body;
  Headers headers;
  unsigned status;
  Cors cors;
  std::optional<std::string> content_type;
  std::optional<std::string> reply_body;  // exact, when given
  std::optional<std::string> allow;
};

// Pads with trailing spaces, which JSON ignores, so the size changes and the value does not: "[1]"
// with a total of 10 gets seven spaces. The total must be at least the length of the text, because
// the unsigned subtraction would wrap round.
std::string spaces_around(std::string_view json, std::size_t total) {
  std::string body(json);
  body.append(total - body.size(), ' ');
  return body;
}

// Balanced brackets, so nested(2) is "[[]]". The text is valid JSON at any depth from 1 up, which
// leaves the depth as the only reason to refuse it.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class RouteConventions : public ServerFixture, public ::testing::WithParamInterface<Case> {};

void expect_cors(const RawReply& reply, Cors cors) {
  switch (cors) {
    case Cors::full:
      EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
      EXPECT_EQ(reply.header("access-control-allow-headers"), "authorization, content-type, range");
      EXPECT_EQ(reply.header("access-control-allow-methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      break;
    case Cors::origin_only:
      EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
      EXPECT_FALSE(reply.has_header("access-control-allow-headers"));
      EXPECT_FALSE(reply.has_header("access-control-allow-methods"));
      break;
    // Looks at the origin header alone, since without it a browser does not let a page of another
    // origin read the reply.
    case Cors::none:
      EXPECT_FALSE(reply.has_header("access-control-allow-origin"));
      break;
  }
}

// Each row starts a server with the test routes, sends one request and compares status, CORS
// headers, content type, body and allow header.
TEST_P(RouteConventions, Answers) {
  const Case& c = GetParam();
  start(test_routes());
  const bool head = std::string_view(c.method) == "HEAD";
  auto reply = round_trip(port_, raw_request(port_, c.method, c.target, c.headers, c.body), head);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, c.status);
  expect_cors(*reply, c.cors);
  // Compares optionals, so a header that is present where the row expects none fails as well.
  EXPECT_EQ(reply->header("content-type"), c.content_type);
  if (c.reply_body) {
    EXPECT_EQ(reply->body, *c.reply_body);
  }
  EXPECT_EQ(reply->header("allow"), c.allow);
}

const std::string JSON = "application/json";
const std::string HTML = "text/html; charset=utf-8";
// The same reply whatever is wrong with the body: too long, empty, malformed, not UTF-8 or nested
// too deep.
const std::string BAD_JSON = R"({"error":"bad json"})";

// Paths match exactly: a trailing slash or another letter case falls through to the fallback,
// which answers 299 and repeats the method and the full target, while a query string does not
// affect the match. /json answers wrong methods itself, with CORS headers and a JSON error; /page
// leaves them to the server's bare 405 with an allow header. The body limit is inclusive, so
// JSON_LIMIT bytes parse and one more does not. Keys come back sorted because nlohmann's default
// object orders them, which turns b, a into a, b.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteConventions,
    ::testing::Values(
        Case{"PutOnPostRouteIsMethodError",
             "PUT",
             "/json",
             "",
             {},
             405,
             Cors::full,
             JSON,
             R"({"error":"method"})",
             {}},
        Case{
            "HeadOnAnyRouteGoesToHandlerWithoutBody", "HEAD", "/json", "", {}, 405, Cors::full, JSON, "", {}},
        Case{"OptionsIsEmpty204", "OPTIONS", "/json", "", {}, 204, Cors::full, JSON, "", {}},
        Case{"PostOnPageIsServers405", "POST", "/page", "", {}, 405, Cors::none, {}, "", "GET, HEAD"},
        Case{"OptionsOnPageIsServers405", "OPTIONS", "/page", "", {}, 405, Cors::none, {}, "", "GET, HEAD"},
        Case{"GetPage", "GET", "/page", "", {}, 200, Cors::none, HTML, PAGE, {}},
        Case{"HeadPageHasNoBody", "HEAD", "/page", "", {}, 200, Cors::none, HTML, "", {}},
        Case{
            "QueryStringChangesNothing", "GET", "/page?x=1&y=/json", "", {}, 200, Cors::none, HTML, PAGE, {}},
        Case{"TrailingSlashFallsThrough", "GET", "/json/", "", {}, 299, Cors::none, {}, "GET /json/", {}},
        Case{"LetterCaseFallsThrough", "GET", "/JSON", "", {}, 299, Cors::none, {}, "GET /JSON", {}},
        Case{"RootFallsThrough", "GET", "/?a=b", "", {}, 299, Cors::none, {}, "GET /?a=b", {}},
        Case{"ExtensionMethodFallsThroughWithItsName",
             "PROPFIND",
             "/dav",
             "",
             {},
             299,
             Cors::none,
             {},
             "PROPFIND /dav",
             {}},
        Case{"BodyAtExactLimitParses",
             "POST",
             "/json",
             spaces_around("[1]", JSON_LIMIT),
             {},
             200,
             Cors::full,
             JSON,
             R"({"got":[1]})",
             {}},
        Case{"BodyOneByteOverIsBadJson",
             "POST",
             "/json",
             spaces_around("[1]", JSON_LIMIT + 1),
             {},
             400,
             Cors::full,
             JSON,
             BAD_JSON,
             {}},
        Case{"PlainTextContentTypeParses",
             "POST",
             "/json",
             R"({"b":1,"a":2})",
             {{"content-type", "text/plain;charset=UTF-8"}},
             200,
             Cors::full,
             JSON,
             R"({"got":{"a":2,"b":1}})",
             {}},
        Case{"NullIsJson", "POST", "/json", "null", {}, 200, Cors::full, JSON, R"({"got":null})", {}},
        Case{"EmptyArrayIsJson", "POST", "/json", " [] ", {}, 200, Cors::full, JSON, R"({"got":[]})", {}},
        Case{"NumberIsJson", "POST", "/json", "42", {}, 200, Cors::full, JSON, R"({"got":42})", {}},
        Case{"EmptyBodyIsBadJson", "POST", "/json", "", {}, 400, Cors::full, JSON, BAD_JSON, {}},
        Case{"ByteOrderMarkIsBadJson",
             "POST",
             "/json",
             "\xEF\xBB\xBF{}",
             {},
             400,
             Cors::full,
             JSON,
             BAD_JSON,
             {}},
        Case{"TrailingTextIsBadJson", "POST", "/json", "{} x", {}, 400, Cors::full, JSON, BAD_JSON, {}},
        Case{"InvalidUtf8IsBadJson", "POST", "/json", "\"\xFF\"", {}, 400, Cors::full, JSON, BAD_JSON, {}},
        Case{"DeepNestingIsBadJson", "POST", "/json", nested(5000), {}, 400, Cors::full, JSON, BAD_JSON, {}},
        Case{"SaneNestingParses", "POST", "/json", nested(100), {}, 200, Cors::full, JSON, {}, {}},
        Case{"CheckUpdateIsOriginOnly204",
             "POST",
             "/app/check-update",
             "",
             {},
             204,
             Cors::origin_only,
             {},
             "",
             {}},
        Case{"CheckUpdateTakesOptionsToo",
             "OPTIONS",
             "/app/check-update",
             "",
             {},
             204,
             Cors::origin_only,
             {},
             "",
             {}}),
    [](const auto& p) { return std::string(p.param.name); });

// A chunked request has no content-length to check in advance, so the server has to count the
// bytes as they arrive. The limit must fall on the same byte as for a body of known length.
TEST_F(ServerFixture, ChunkedBodiesHonourTheLimitToo) {
  start(test_routes());
  auto chunked = [&](const std::string& body) {
    // The chunk size is written in hexadecimal, as the coding requires: a body of 26 bytes is
    // announced as "1a". The whole body goes in one chunk, followed by the empty one that ends it.
    std::ostringstream size;
    size << std::hex << body.size();
    std::string request = "POST /json HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\ntransfer-encoding: chunked\r\n\r\n" + size.str() + "\r\n" + body +
                          "\r\n0\r\n\r\n";
    return round_trip(port_, request);
  };
  auto at_limit = chunked(spaces_around("7", JSON_LIMIT));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->status, 200u);
  auto over = chunked(spaces_around("7", JSON_LIMIT + 1));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 400u);
}

TEST_F(ServerFixture, KeepsTheConnectionAcrossUnreadAndReadBodies) {
  start(test_routes());
  RawClient connection(port_);
  // If any of these 10,000 bytes stayed on the connection, they would be taken for the start of
  // the next request and the replies below would not match.
  connection.send(raw_request(port_, "POST", "/no-body", {}, std::string(10'000, 'x')));
  auto first = connection.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200u);
  EXPECT_TRUE(first->keep_alive);
  connection.send(raw_request(port_, "POST", "/json", {}, "[2]"));
  auto second = connection.receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, R"({"got":[2]})");
  connection.send(raw_request(port_, "GET", "/page"));
  auto third = connection.receive();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, PAGE);
}

TEST_F(ServerFixture, ClosesAfterABodyOverTheLimitSoNoBodyByteIsReadAsARequest) {
  start(test_routes());
  RawClient connection(port_);
  // The tail of the body looks like a request of its own.
  const std::string smuggled = "GET /page HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  // The padded JSON and the request at its end come to JSON_LIMIT + 100 bytes, so the body is over
  // the limit. The request begins before the limit or after it, depending on its own length, but
  // it always ends with the last byte of the body.
  std::string body = spaces_around("[1]", JSON_LIMIT + 100 - smuggled.size()) + smuggled;
  connection.send(raw_request(port_, "POST", "/json", {}, body));
  auto reply = connection.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400u);
  // The server does not keep the connection once it has given up on a body, because the next bytes
  // on it belong to that body and not to a new request.
  EXPECT_FALSE(reply->keep_alive);
  EXPECT_TRUE(connection.closed_by_server());
}

TEST_F(ServerFixture, AnswersExpectContinueBeforeTheBody) {
  start(test_routes());
  RawClient connection(port_);
  // Sends the head alone. The body is held back until the interim reply arrives, as a client that
  // sends this header would do.
  connection.send("POST /json HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port_) +
                  "\r\nexpect: 100-continue\r\ncontent-length: 3\r\n\r\n");
  // The 100 is a reply with no body, so it is received on its own, and the final reply is read
  // from the same connection afterwards.
  auto interim = connection.receive();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100u);
  connection.send("[5]");
  auto reply = connection.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, R"({"got":[5]})");
}

TEST_F(ServerFixture, NeverCutsALongWaitOrAQuietStream) {
  ServerOptions options;
  // With only one second allowed, time spent waiting for a handler or between two pieces of a
  // stream must not count as idle. Both bodies therefore have to arrive whole.
  options.idle_timeout = std::chrono::seconds(1);
  start(test_routes(), options);
  auto slow = round_trip(port_, raw_request(port_, "GET", "/slow"));
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->body, "[]");
  auto stream = round_trip(port_, raw_request(port_, "GET", "/stream"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
  EXPECT_EQ(stream->header("transfer-encoding"), "chunked");
}

TEST_F(ServerFixture, CheckUpdateAnswersAlikeBeforeTheSlotIsFilled) {
  // In a process of its own, where nothing has filled the slot whatever ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the test program again for this statement, so the child starts with
  // fresh static state. Its only way to report is the exit code: 0 when the reply was 204 and the
  // slot was still empty. _Exit leaves at once, without running destructors or exit handlers while
  // server threads are still at work.
  EXPECT_EXIT(
      {
        start(test_routes());
        auto early = round_trip(port_, raw_request(port_, "POST", "/app/check-update"));
        const bool alike = early && early->status == 204u && state::update_check_slot().get() == nullptr;
        std::_Exit(alike ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The process's update trigger, put in the slot the first time it is asked for.
state::UpdateCheckTrigger& process_update_trigger() {
  // Built on the first call and kept until the process ends, so the sender in the slot and the
  // receiver held here stay a pair however many tests ask for them.
  static auto trigger = [] {
    auto made = state::make_update_check_trigger();
    state::update_check_slot().set(made.sender);
    return made;
  }();
  return trigger;
}

TEST_F(ServerFixture, CheckUpdateKeepsFourTriggersAndDropsTheRest) {
  start(test_routes());
  auto& trigger = process_update_trigger();
  // The trigger is shared by the whole process, so checks left by earlier requests are thrown away
  // before counting.
  while (trigger.receiver.try_receive()) {
  }
  // Only a POST asks for a check; the rest get the same reply and offer nothing.
  for (const char* method : {"GET", "HEAD", "OPTIONS", "PUT"}) {
    // Passing true for each method is harmless here, because a 204 has no body to skip.
    auto reply = round_trip(port_, raw_request(port_, method, "/app/check-update"), true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 204u) << method;
    EXPECT_EQ(reply->header("access-control-allow-origin"), "*") << method;
  }
  EXPECT_FALSE(trigger.receiver.try_receive());
  // One POST more than can wait. The fifth must get the same 204 as the others, so a caller cannot
  // tell that its check was dropped.
  for (int i = 0; i < 5; ++i) {
    auto reply = round_trip(port_, raw_request(port_, "POST", "/app/check-update"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 204u) << "post " << i;
  }
  int waiting = 0;
  while (trigger.receiver.try_receive()) ++waiting;
  // Four of the five are waiting, so the extra one neither pushed out an older one nor made the
  // queue grow.
  EXPECT_EQ(waiting, 4);
}

TEST_F(ServerFixture, ServesConnectionsSpreadOverWorkerContexts) {
  // Kept in the fixture and not in a local, because the server's connections run on the pool's
  // executors and must not outlast it.
  workers_ = std::make_unique<server::WorkerPool>(2);
  ServerOptions options;
  options.connection_executors = workers_->executors();
  start(test_routes(), options);
  std::vector<std::unique_ptr<RawClient>> connections;
  // All four are opened before the first request, more connections than the pool of two has
  // contexts.
  for (int i = 0; i < 4; ++i) connections.push_back(std::make_unique<RawClient>(port_));
  // Goes round all connections three times, so each has to stay usable while the others are
  // served. The number sent is that of the round: in the last one each reply is {"got":2}.
  for (int round = 0; round < 3; ++round) {
    for (auto& c : connections) {
      c->send(raw_request(port_, "POST", "/json", {}, std::to_string(round)));
      auto reply = c->receive();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->body, R"({"got":)" + std::to_string(round) + "}");
    }
  }
}

TEST(JsonReplies, WriteInvalidUtf8BackWithoutThrowing) {
  // A device name or an error text from the system need not be valid UTF-8.
  const nlohmann::json stored = {{"device", std::string("Caf\xE9 speakers")}};
  server::Reply reply;
  ASSERT_NO_THROW(reply = server::json_response(200, stored));
  EXPECT_EQ(reply.body, "{\"device\":\"Caf\xEF\xBF\xBD speakers\"}");
}

TEST_F(ServerFixture, ABindFailureEndsOnlyTheServerTask) {
  // Port 0 lets the system choose a free port. The acceptor holds it until the end of the test, so
  // the server's own attempt to listen on it has to fail.
  boost::asio::ip::tcp::acceptor taken(io_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = taken.local_endpoint().port();
  ServerOptions options;
  auto routes = test_routes();
  std::promise<void> ended;
  options.listen = {boost::asio::ip::make_address_v4("127.0.0.1"), port};
  // Spawned here and not through start, so that the end of the server task can be seen. The
  // callback ignores the exception pointer: returning and throwing both count as having ended.
  boost::asio::co_spawn(io_, run_control_server(*app_, std::move(routes), std::move(options)),
                        [&](const std::exception_ptr&) { ended.set_value(); });
  // Nothing spawned above runs until a thread runs the context. The thread goes into the fixture's
  // list, as it needs an owner beyond this function.
  threads_.emplace_back([this] { io_.run(); });
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The runtime goes on serving other work.
  std::promise<void> later;
  boost::asio::post(io_, [&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
}  // namespace nuvex::test
