// The scripted test server seen through the raw client: what each fault looks like on the wire,
// since the tests built on them take a reset for a failure and a close for an end.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;

// Drives the scripted server over real loopback sockets with a client that shows raw replies, so
// each fault can be told apart by what arrives. The usual path is to script a reply for a path,
// send a request, read the reply and then compare the server's own records. Those records are
// updated by the server independently of the client's reads, so checks on them go through this
// polling helper. It tries a condition up to 1000 times, 10 ms apart, about ten seconds, and then
// once more for the final verdict.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

struct WireCase {
  const char* name;
  Reply reply;
  const char* method;
  std::string body;  // as the client reads it
  // False when the reply broke off before its framing said it was finished, even if some of the
  // body arrived.
  bool complete;
  // An empty optional means the header must be absent, not that its value is ignored.
  std::optional<std::string> content_length;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the struct's bytes.
void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

class RepliesOnTheWire : public testing::TestWithParam<WireCase> {};

TEST_P(RepliesOnTheWire, EndAsScripted) {
  const auto& c = GetParam();
  TestServer server;
  server.on("/x", c.reply);
  RawClient client(server.port());
  // The route is registered as "/x" while the request carries a query, so every row also relies on
  // routing that leaves the query out.
  client.send(raw_request(server.port(), c.method, "/x?q=1"));
  // The reader has to be told about HEAD: such a reply may announce a length, 5 in the table, and
  // yet no body bytes follow.
  const auto reply = client.read_reply(std::string_view(c.method) == "HEAD");
  EXPECT_EQ(reply.status, c.reply.status);
  EXPECT_EQ(reply.body, c.body);
  EXPECT_EQ(reply.complete, c.complete);
  EXPECT_EQ(reply.header("content-length"), c.content_length);
}

// With chunk = 4 the 11 bytes of "hello world" go out as 4, 4 and 3, yet the announced length
// stays 11. A cut after 5 bytes leaves "hello" in both framings: with a length, 5 of 11 bytes
// came; with chunked framing, the closing chunk is missing. A 204 loses its scripted body and has
// no content-length.
INSTANTIATE_TEST_SUITE_P(
    Table, RepliesOnTheWire,
    testing::Values(
        WireCase{"Length", {.body = "hello world", .chunk = 4}, "GET", "hello world", true, "11"},
        WireCase{"Chunked",
                 {.body = "hello world", .framing = Framing::chunked, .chunk = 3},
                 "GET",
                 "hello world",
                 true,
                 std::nullopt},
        WireCase{"UntilClose",
                 {.body = "hello world", .framing = Framing::until_close, .chunk = 4},
                 "GET",
                 "hello world",
                 true,
                 std::nullopt},
        WireCase{"CutShortOfTheLength", {.body = "hello world", .cut_after = 5}, "GET", "hello", false, "11"},
        WireCase{"CutChunked",
                 {.body = "hello world", .framing = Framing::chunked, .cut_after = 5},
                 "GET",
                 "hello",
                 false,
                 std::nullopt},
        // A close would end a close-delimited body as if it were whole; a reset does not.
        WireCase{
            "ResetUntilClose",
            {.body = "hello world", .framing = Framing::until_close, .cut_after = 0, .cut_with_reset = true},
            "GET",
            "",
            false,
            std::nullopt},
        WireCase{"Head", {.body = "hello"}, "HEAD", "", true, "5"},
        WireCase{"NoContent", {.status = 204, .body = "dropped"}, "GET", "", true, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TestServer, RoutesByPathRecordsEveryRequestAndAnswersOthersWith404) {
  TestServer server;
  server.on("/known", Reply{.body = "here"});
  RawClient client(server.port());
  // The same header is sent twice in different case; the lookup below must find both values, in
  // the order sent.
  client.send(raw_request(server.port(), "POST", "/known?x=1", {{"x-a", "1"}, {"X-A", "2"}}, "{}"));
  EXPECT_EQ(client.read_reply().body, "here");
  client.send(raw_request(server.port(), "GET", "/unknown"));
  const auto other = client.read_reply();
  EXPECT_EQ(other.status, 404u);
  // A 404 for an unrouted path must leave the connection usable, otherwise a test could not go on
  // with the same client.
  EXPECT_TRUE(other.keep_alive);

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/known?x=1");
  EXPECT_EQ(seen[0].path(), "/known");
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_TRUE(seen[0].had_content_length);
  EXPECT_EQ(seen[0].values("x-a"), (std::vector<std::string>{"1", "2"}));
  // The second request carries connection number 1, and one connection was accepted in all, so
  // both requests shared it.
  EXPECT_EQ(seen[1].connection, 1u);
  EXPECT_EQ(server.count("/known"), 1u);
  // The beginning of the target is enough here: "/unk" finds the recorded "/unknown".
  EXPECT_EQ(server.wait_for("/unk", 1s).value().target, "/unknown");
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST(TestServer, HoldsAChunkUntilTheTestLetsItGo) {
  TestServer server;
  std::promise<void> read_first;
  // The hook is stored in a copyable reply, and a plain future cannot be copied, so the lambda
  // captures a shared one.
  auto go_on = read_first.get_future().share();
  server.on("/drip", Reply{.body = "abc", .chunk = 1, .before_chunk = [go_on](std::size_t i) {
                             // Chunk indexes start at 0, so "a" goes out freely and "b" waits for
                             // the promise. The 20 s limit lets the server thread go on even if
                             // the test fails before it sets the value.
                             if (i == 1) go_on.wait_for(20s);
                           }});
  RawClient client(server.port());
  client.send(raw_request(server.port(), "GET", "/drip"));
  client.read_head();
  EXPECT_EQ(client.next_body(), "a");
  EXPECT_TRUE(eventually([&] { return server.sent("/drip") == 1u; }));  // counted once written
  read_first.set_value();
  std::string rest;
  // An empty part marks the end of the body, so the loop joins "b" and "c" however they were split
  // on arrival.
  for (auto part = client.next_body(); !part.empty(); part = client.next_body()) rest += part;
  EXPECT_EQ(rest, "bc");
  EXPECT_TRUE(client.reply().complete);
  EXPECT_TRUE(eventually([&] { return server.sent("/drip") == 3u; }));
}

TEST(TestServer, AStallKeepsTheConnectionOpenWithNothingMore) {
  TestServer server;
  // Five bytes are exactly "first"; the "never" after it must not reach the client.
  server.on("/stall", Reply{.body = "firstnever", .stall_after = 5});
  // The short 300 ms limit is what turns the silence into an exception soon; a closed connection
  // would have ended the body instead.
  RawClient client(server.port(), 300ms);
  client.send(raw_request(server.port(), "GET", "/stall"));
  client.read_head();
  EXPECT_EQ(client.next_body(), "first");
  EXPECT_THROW(client.next_body(), std::runtime_error);  // silence, not an end
}

TEST(TestServer, NotesAClientThatLeftInTheMiddle) {
  TestServer server;
  // 16 MiB in pieces of 4096 bytes makes 4096 writes, far more than the socket buffers are
  // expected to take, so the server is still sending when the client goes.
  server.on("/long", Reply{.body = std::string(16 << 20, 'x'), .chunk = 4096});
  {
    // The inner scope destroys the client, and with it the connection, right after the head was
    // read.
    RawClient client(server.port());
    client.send(raw_request(server.port(), "GET", "/long"));
    client.read_head();
  }
  EXPECT_TRUE(eventually([&] { return server.client_left("/long"); }));
  // Fewer bytes than the whole body proves that the server stopped early and did not merely notice
  // the departure at the end.
  EXPECT_LT(server.sent("/long"), std::size_t{16} << 20);
}

TEST(TestServer, ClosesIdleConnectionsWhenAskedOrAfterTheirIdleTime) {
  TestServer asked;
  RawClient first(asked.port());
  first.send(raw_request(asked.port(), "GET", "/"));
  ASSERT_TRUE(first.receive());
  // The client can have the whole reply before the server counts the connection as idle, so the
  // call is repeated until it reports one closed.
  EXPECT_TRUE(eventually([&] { return asked.close_idle_connections() == 1; }));
  EXPECT_TRUE(first.closed_by_server());

  // Here nobody asks: the server must close the connection by itself after 100 ms without a
  // request.
  TestServer idle({.idle_close = 100ms});
  RawClient second(idle.port());
  second.send(raw_request(idle.port(), "GET", "/"));
  ASSERT_TRUE(second.receive());
  EXPECT_TRUE(second.closed_by_server());
}

TEST(TestServer, AStoppedServerRefusesAndATakenPortIsReported) {
  TestServer server;
  const auto port = server.port();
  // While the first server listens, a second one on its port must come back as null, not as an
  // exception.
  EXPECT_EQ(TestServer::listen_if_free({.port = port}), nullptr);
  server.stop();
  EXPECT_THROW(RawClient{port}, std::runtime_error);
  // The same port must be free again after stop(), so a test can bring a server back at an address
  // its client already knows.
  EXPECT_NE(TestServer::listen_if_free({.port = port}), nullptr);
}

TEST(RawClient, ReadsRepliesThatCameInOnePiece) {
  TestServer server;
  server.on("/a", Reply{.body = "one"});
  server.on("/b", Reply{.body = "two"});
  RawClient client(server.port());
  // Both requests leave in one write, so the client has to keep any bytes read past the first
  // reply and use them for the second.
  client.send(raw_request(server.port(), "GET", "/a") + raw_request(server.port(), "GET", "/b"));
  // Both replies may arrive together; the second must not wait for bytes that never come.
  EXPECT_EQ(client.receive().value().body, "one");
  EXPECT_EQ(client.receive().value().body, "two");
}

}  // namespace
}  // namespace nuvex::test
