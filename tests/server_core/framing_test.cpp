// How requests are framed on a kept connection: the transfer codings the server can follow, the
// ones it refuses, and heads that are not HTTP; and the one writer of reply heads.

#include <gtest/gtest.h>

#include "server_fixture.hpp"
#include "test_routes.hpp"

namespace nuvex::test {
namespace {

// One row: how a POST to /json is framed, the status it must get, and whether the connection
// survives it.
struct FramingCase {
  const char* name;
  // Copied into the head as they stand. The test adds only the blank line that ends the head, so a
  // row without its final CRLF would run into it.
  std::string framing_headers;  // header lines, each ending in CRLF
  std::string body;             // as sent
  unsigned status;              // of the first reply
  bool kept;                    // the request after it is answered on the same connection
};

void PrintTo(const FramingCase& c, std::ostream* os) {
  *os << c.name;
}

class Framing : public ServerFixture, public ::testing::WithParamInterface<FramingCase> {};

// The body bytes of the refused codings hold a request of their own, which must never be read.
std::string smuggled(std::uint16_t port) {
  // A complete request, blank line included. A server that read it as one would answer with the
  // page, and the test would see that as a second reply.
  return "GET /page HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Sends the framed POST and a plain GET /page in one write. A server that finds the right end of
// the first body answers both. One that cannot be sure where the body ends must answer once and
// close, leaving the rest unread.
TEST_P(Framing, AnswersAndKeepsOrClosesTheConnection) {
  const FramingCase& c = GetParam();
  start(test_routes());
  std::string body = c.body;
  // Ten is the length of "{smuggled}". The text is filled in here because it needs the port, which
  // is known only after start.
  if (auto at = body.find("{smuggled}"); at != std::string::npos) body.replace(at, 10, smuggled(port_));
  RawClient connection(port_);
  // Written by hand, because raw_request would add a content-length of its own to a request with a
  // body and spoil the framing under test.
  connection.send("POST /json HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                  c.framing_headers + "\r\n" + body + raw_request(port_, "GET", "/page"));
  auto first = connection.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, c.status);
  EXPECT_EQ(first->keep_alive, c.kept);
  if (c.kept) {
    auto second = connection.receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, PAGE);
  } else {
    EXPECT_EQ(first->header("connection"), "close");
    // Tries to read one more byte from the socket. An answer to anything after the refused head
    // would supply that byte and make this false.
    EXPECT_TRUE(connection.closed_by_server()) << "a second reply came";
  }
}

// In the accepted chunked rows "3" announces three bytes, "[1]" is the body and the chunk of size
// 0 ends it. A coding list that ends in chunked after gzip gets 501: the end of the body can be
// found, but the coding is not supported. The other refusals are 400, because the length is
// unclear: chunked is not last or appears twice, a content-length stands beside a
// transfer-encoding, or the lengths differ or are not numbers. The same length given twice is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, Framing,
    ::testing::Values(
        FramingCase{"Chunked", "transfer-encoding: chunked\r\n", "3\r\n[1]\r\n0\r\n\r\n", 200, true},
        FramingCase{"ChunkedInCapitals", "Transfer-Encoding: CHUNKED\r\n", "3\r\n[1]\r\n0\r\n\r\n", 200,
                    true},
        FramingCase{"ContentLength", "content-length: 3\r\n", "[1]", 200, true},
        FramingCase{"SameContentLengthTwice", "content-length: 3\r\ncontent-length: 3\r\n", "[1]", 200, true},
        FramingCase{"GzipAlone", "transfer-encoding: gzip\r\n", "{smuggled}", 400, false},
        FramingCase{"ChunkedThenGzip", "transfer-encoding: chunked, gzip\r\n", "{smuggled}", 400, false},
        FramingCase{"ChunkedLineThenGzipLine", "transfer-encoding: chunked\r\ntransfer-encoding: gzip\r\n",
                    "{smuggled}", 400, false},
        FramingCase{"GzipThenChunked", "transfer-encoding: gzip, chunked\r\n", "3\r\nabc\r\n0\r\n\r\n", 501,
                    false},
        FramingCase{"GzipLineThenChunkedLine", "transfer-encoding: gzip\r\ntransfer-encoding: chunked\r\n",
                    "3\r\nabc\r\n0\r\n\r\n", 501, false},
        FramingCase{"ChunkedTwice", "transfer-encoding: chunked, chunked\r\n", "{smuggled}", 400, false},
        FramingCase{"ChunkedWithAParameter", "transfer-encoding: chunked;x=1\r\n", "{smuggled}", 400, false},
        FramingCase{"ChunkedAndContentLength", "transfer-encoding: chunked\r\ncontent-length: 3\r\n", "[1]",
                    400, false},
        FramingCase{"ContentLengthAndChunked", "content-length: 3\r\ntransfer-encoding: chunked\r\n", "[1]",
                    400, false},
        FramingCase{"GzipAndContentLength", "transfer-encoding: gzip\r\ncontent-length: 3\r\n", "[1]", 400,
                    false},
        FramingCase{"ContentLengthAndGzip", "content-length: 3\r\ntransfer-encoding: gzip\r\n", "[1]", 400,
                    false},
        FramingCase{"GzipChunkedAndContentLength",
                    "transfer-encoding: gzip, chunked\r\ncontent-length: 3\r\n", "[1]", 400, false},
        FramingCase{"TwoDifferentContentLengths", "content-length: 3\r\ncontent-length: 4\r\n", "[1]", 400,
                    false},
        FramingCase{"ContentLengthNotANumber", "content-length: three\r\n", "[1]", 400, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ServerFixture, AnswersAHeadThatIsNotHttpBeforeClosing) {
  start(test_routes());
  // In turn: no request line, an unknown version, an empty target, and a header line without a
  // colon. Each needs a fresh connection, since the server closes after its answer.
  for (const std::string line : {"GARBAGE\r\n\r\n", "GET /page HTTP/9.9\r\n\r\n", "GET  HTTP/1.1\r\n\r\n",
                                 "GET /page HTTP/1.1\r\nno colon here\r\n\r\n"}) {
    RawClient connection(port_);
    connection.send(line);
    auto reply = connection.receive();
    ASSERT_TRUE(reply) << line;
    EXPECT_EQ(reply->status, 400u) << line;
    EXPECT_EQ(reply->header("connection"), "close") << line;
    EXPECT_TRUE(connection.closed_by_server()) << line;
  }
}

// A route whose reply carries headers that would break the head: each is left out, the rest of
// the reply goes as it would, buffered or streamed.
TEST_F(ServerFixture, RefusesHeadersThatWouldBreakTheHead) {
  auto routes = test_routes();
  // Makes the same handler in two forms, so that the buffered and the streamed way of sending a
  // reply are held to the same rule.
  auto handler = [](bool streamed) {
    return [streamed](state::AppState&, server::IncomingRequest&) -> boost::asio::awaitable<server::Reply> {
      server::Reply reply;
      reply.set_header("x-before", "kept");
      // Five bad headers stand between two good ones: CRLF in a value, a lone LF, a lone CR, a
      // NUL, and CRLF in a name. They are pushed straight into the list, so it is the writing of
      // the head that has to drop them.
      reply.headers.push_back({"x-split", "a\r\nset-cookie: taken=1"});
      reply.headers.push_back({"x-bare-lf", "a\nb"});
      reply.headers.push_back({"x-bare-cr", "a\rb"});
      // The lengths are given because a string built from the bare literal would stop at the NUL
      // and hold just "a".
      reply.headers.push_back({std::string("x-nul", 5), std::string("a\0b", 3)});
      reply.headers.push_back({"x-name\r\nset-cookie", "taken=2"});
      reply.set_header("x-after", "kept");
      if (streamed) {
        // The first call yields "body" and later calls an empty string, which ends the stream. The
        // flag is behind a pointer because a lambda's captures are const when it is called.
        auto sent = std::make_shared<bool>(false);
        reply.stream = [sent]() -> boost::asio::awaitable<std::optional<std::string>> {
          co_return std::exchange(*sent, true) ? std::string() : std::string("body");
        };
      } else {
        reply.body = "body";
      }
      co_return reply;
    };
  };
  routes.add("/buffered-injection", server::Methods::any, 0, handler(false));
  routes.add("/streamed-injection", server::Methods::any, 0, handler(true));
  start(std::move(routes));
  for (const char* target : {"/buffered-injection", "/streamed-injection"}) {
    RawClient connection(port_);
    connection.send(raw_request(port_, "GET", target));
    auto reply = connection.receive();
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->body, "body");
    // Names are compared in the order received. With x-after directly behind x-before, none of the
    // five between them was written, not even in part.
    std::vector<std::string> names;
    for (const auto& [name, value] : reply->headers) names.push_back(name);
    const std::vector<std::string> expected_start{"x-before", "x-after"};
    // Must stop the test when it fails, because the next line takes the first two names.
    ASSERT_GE(names.size(), 2u) << target;
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2), expected_start) << target;
    EXPECT_FALSE(reply->has_header("set-cookie")) << target;
    // The connection is still in step: a second request gets its own reply.
    connection.send(raw_request(port_, "GET", "/page"));
    auto next = connection.receive();
    ASSERT_TRUE(next) << target;
    EXPECT_EQ(next->body, PAGE);
  }
}

}  // namespace
}  // namespace nuvex::test
