// One proxied request each way: what goes upstream, what comes back.
#include <gtest/gtest.h>

#include <boost/beast/core/string.hpp>
#include <chrono>
#include <future>

#include "proxy_rig.hpp"

namespace nuvex::tests::proxy {
namespace {

// Tests compare header lists as vectors, so the order of these entries counts as well as their
// values.
const HeaderList CORS_SET = {{"access-control-allow-origin", "*"},
                             {"access-control-allow-headers", "authorization, content-type, range"},
                             {"access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"}};

// Leaves out the two headers the tests check by other means, the host by value and the length by a
// flag. Order and repeats of the rest are kept, so the result can be compared exactly.
HeaderList without_framing(const HeaderList& headers) {
  HeaderList out;
  for (const auto& header : headers) {
    if (!boost::beast::iequals(header.first, "host") && header.first != "content-length") {
      out.push_back(header);
    }
  }
  return out;
}

// Expected on replies whose type a browser might render, which includes replies with no
// content-type at all.
const std::pair<std::string, std::string> SANDBOX{"content-security-policy", "sandbox"};

// The relayed headers, then the relay's own and the CORS set.
HeaderList with_cors(HeaderList headers) {
  headers.push_back({"x-content-type-options", "nosniff"});
  headers.insert(headers.end(), CORS_SET.begin(), CORS_SET.end());
  return headers;
}

// Uses the fixture's defaults: the LAN server is given no idle limit and the next probe is an hour
// away, so no re-probe changes the route during a test.
class Relay : public ProxyTest {};

struct RouteCase {
  const char* name;
  bool to_lan;
  // What the base adds before the client's path: nothing for the LAN, "/api" for the cloud, so
  // "/library/tracks" arrives there as "/api/library/tracks".
  const char* upstream_prefix;
};

class RelayBothWays : public ProxyTest, public testing::WithParamInterface<RouteCase> {};

TEST_P(RelayBothWays, ForwardsTheListedHeadersAndThePathUnchanged) {
  // With no active LAN client the proxy uses the cloud. The first probe has settled and the next
  // is an hour off, so nothing sets the route back meanwhile.
  if (!GetParam().to_lan) rig->state().active_lan_client.set(std::nullopt);
  const std::string prefix = GetParam().upstream_prefix;
  auto& upstream = GetParam().to_lan ? lan : cloud;
  upstream.on(prefix + "/library/tracks", replying(200, {{"content-type", "application/json"}}, "[]"));

  // Only authorization, accept and range are expected upstream. The two accept lines stand apart
  // to show that repeats stay separate and in order, and "%20" in the query shows that the target
  // is not decoded and encoded again.
  const auto reply = exchange("GET", "/library/tracks?limit=5&q=a%20b",
                              {{"authorization", "Bearer device-token"},
                               {"accept", "application/json"},
                               {"cookie", "session=1"},
                               {"user-agent", "test"},
                               {"accept", "text/plain"},
                               {"origin", "nuvex://localhost"},
                               {"referer", "nuvex://localhost/"},
                               {"if-none-match", "\"e1\""},
                               {"if-range", "\"e1\""},
                               {"accept-encoding", "gzip"},
                               {"range", "bytes=0-"},
                               {"x-extra", "1"}});
  EXPECT_EQ(reply.status, 200u);
  ASSERT_EQ(upstream.requests().size(), GetParam().to_lan ? 2u : 1u);  // the LAN also had the probe
  const auto seen = upstream.requests().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, prefix + "/library/tracks?limit=5&q=a%20b");
  // The host header names the upstream server and its port, not the loopback address the client
  // sent its request to.
  EXPECT_EQ(seen.values("host"), std::vector<std::string>{(GetParam().to_lan ? "localhost:" : "127.0.0.1:") +
                                                          std::to_string(upstream.port())});
  // The whole list is compared, so a header added on the way, such as a user-agent of the proxy's
  // own client, would fail here just like a leaked cookie.
  EXPECT_EQ(without_framing(seen.headers), (HeaderList{{"authorization", "Bearer device-token"},
                                                       {"accept", "application/json"},
                                                       {"accept", "text/plain"},
                                                       {"range", "bytes=0-"}}));
  // A GET without a body must not gain framing on its way through.
  EXPECT_FALSE(seen.had_content_length);
  EXPECT_FALSE(seen.had_transfer_encoding);
}

INSTANTIATE_TEST_SUITE_P(Routes, RelayBothWays,
                         testing::Values(RouteCase{"Lan", true, ""}, RouteCase{"Cloud", false, "/api"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Relay, RelaysOnlyTheListedResponseHeadersAndAddsTheCorsSet) {
  // Of these eight headers just content-type and accept-ranges come back. The content-length of 10
  // is the size of "jpeg bytes", and an image type brings no sandbox policy.
  lan.on("/art/7", replying(200,
                            {{"content-type", "image/jpeg"},
                             {"etag", "\"a\""},
                             {"cache-control", "max-age=60"},
                             {"set-cookie", "s=1"},
                             {"accept-ranges", "bytes"},
                             {"content-encoding", "identity"},
                             {"location", "https://elsewhere.invalid/"},
                             {"x-extra", "1"}},
                            "jpeg bytes"));
  const auto reply = exchange("GET", "/art/7");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(
      reply.headers,
      with_cors({{"content-type", "image/jpeg"}, {"accept-ranges", "bytes"}, {"content-length", "10"}}));
  EXPECT_EQ(reply.body, "jpeg bytes");
  EXPECT_TRUE(reply.complete);
}

struct StatusCase {
  const char* name;
  unsigned status;
  HeaderList upstream_headers;
  std::string body;
  // The exact headers expected from upstream, in order, plus the sandbox policy where it applies;
  // with_cors appends the rest.
  HeaderList relayed;  // before the CORS set
};

class RelayStatus : public ProxyTest, public testing::WithParamInterface<StatusCase> {};

// Every status comes back as it was, never followed, retried or moved to the cloud.
TEST_P(RelayStatus, ComesBackUnchangedFromTheSameTarget) {
  const auto& c = GetParam();
  lan.on("/x", replying(c.status, c.upstream_headers, c.body));
  // The range header goes with every case, though only PartialContent answers it: bytes 0 to 3 are
  // the four of "abcd".
  const auto reply = exchange("GET", "/x", {{"range", "bytes=0-3"}});
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.headers, with_cors(c.relayed));
  EXPECT_EQ(reply.body, c.body);
  EXPECT_EQ(lan.requests().size(), 2u);  // the probe and this request: no second try
  EXPECT_TRUE(cloud.requests().empty());
  // An error status is still an answer, so even a 500 leaves the route on client 0, the one pinned
  // to 127.0.0.1.
  EXPECT_EQ(rig->state().active_lan_client.get(), std::optional<std::size_t>(0));
}

// PartialContent, NotFound and RedirectNotFollowed carry no content-type and so expect the
// sandbox; ServerError is typed as JSON and does not. The redirect's location is not relayed
// either.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RelayStatus,
    testing::Values(StatusCase{"PartialContent",
                               206,
                               {{"content-range", "bytes 0-3/10"}, {"accept-ranges", "bytes"}},
                               "abcd",
                               {{"content-range", "bytes 0-3/10"},
                                {"accept-ranges", "bytes"},
                                {"content-length", "4"},
                                SANDBOX}},
                    StatusCase{"ServerError",
                               500,
                               {{"content-type", "application/json"}},
                               "{\"error\":1}",
                               {{"content-type", "application/json"}, {"content-length", "11"}}},
                    StatusCase{"NotFound", 404, {}, "", {{"content-length", "0"}, SANDBOX}},
                    StatusCase{"RedirectNotFollowed",
                               302,
                               {{"location", "https://localhost:1/elsewhere"}},
                               "",
                               {{"content-length", "0"}, SANDBOX}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct DocumentCase {
  const char* name;
  HeaderList upstream_headers;
  // Whether exactly one "sandbox" policy is expected; otherwise the reply must carry no
  // content-security-policy at all.
  bool sandboxed;
};

class RelayDocument : public ProxyTest, public testing::WithParamInterface<DocumentCase> {};

// A page the music server sends runs in a sandbox of its own origin, never as the player's
// page, however its type is written and whether its body comes whole or streamed.
TEST_P(RelayDocument, IsSandboxedWhenABrowserWouldRenderIt) {
  const auto& c = GetParam();
  lan.on("/page", replying(200, c.upstream_headers, "<script>fetch('/control/commands')</script>"));
  // The same headers on a chunked reply, whose length is unknown when the head is relayed. The
  // single chunk "<b>x<" is five bytes, and the zero chunk ends the body cleanly, as the check on
  // complete requires.
  lan.on("/streamed", [&c](const SeenRequest&, Wire& wire) {
    std::string head = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n";
    for (const auto& [name, value] : c.upstream_headers) head += name + ": " + value + "\r\n";
    wire.send(head + "\r\n5\r\n<b>x<\r\n0\r\n\r\n");
  });
  for (const char* target : {"/page", "/streamed"}) {
    const auto reply = exchange("GET", target);
    EXPECT_EQ(reply.status, 200u) << target;
    EXPECT_TRUE(reply.complete) << target;
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << target;
    // Collects every policy line instead of the first match, so an upstream "script-src *" that
    // slipped through beside the sandbox would be noticed.
    std::vector<std::string> policies;
    for (const auto& [name, value] : reply.headers) {
      if (boost::beast::iequals(name, "content-security-policy")) policies.push_back(value);
    }
    EXPECT_EQ(policies, c.sandboxed ? std::vector<std::string>{"sandbox"} : std::vector<std::string>{})
        << target;
  }
}

// The cases cover letter case and a space before the semicolon in the type, XML types that can
// carry script, a missing type, and two content-type lines of which only the second is HTML. JSON,
// audio and plain text stay without a policy.
INSTANTIATE_TEST_SUITE_P(
    Types, RelayDocument,
    testing::Values(DocumentCase{"Html", {{"content-type", "text/html"}}, true},
                    DocumentCase{"HtmlWithCharset", {{"content-type", "Text/HTML ; charset=utf-8"}}, true},
                    DocumentCase{"Xhtml", {{"content-type", "application/xhtml+xml"}}, true},
                    DocumentCase{"Svg", {{"content-type", "image/svg+xml"}}, true},
                    DocumentCase{"Untyped", {}, true},
                    DocumentCase{"JsonThenHtml",
                                 {{"content-type", "application/json"}, {"content-type", "text/html"}},
                                 true},
                    DocumentCase{"HtmlWithItsOwnPolicy",
                                 {{"content-type", "text/html"}, {"content-security-policy", "script-src *"}},
                                 true},
                    DocumentCase{"Json", {{"content-type", "application/json; charset=utf-8"}}, false},
                    DocumentCase{"Audio", {{"content-type", "audio/flac"}}, false},
                    DocumentCase{"Plain", {{"content-type", "text/plain"}}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A music server whose reply head holds a line break or a NUL inside a relayed header: the head
// is refused as a whole, so none of it is ever written to the loopback client.
TEST_F(Relay, AReplyHeadWithABrokenHeaderLineIsNeverRelayed) {
  // In turn: a bare CR, a bare LF, a NUL, and a doubled CR before the LF. A reader that took the
  // bare breaks as line ends would see a set-cookie header of its own. The NUL is appended as a
  // character because a C string literal would be cut off there.
  const std::vector<std::string> broken = {
      "content-type: text/plain\rset-cookie: taken=1\r\n",
      "content-type: text/plain\nset-cookie: taken=1\r\n",
      std::string("content-type: text/pl") + '\0' + "ain\r\n",
      "content-range: bytes 0-1/2\r\r\nset-cookie: taken=1\r\n",
  };
  for (const auto& line : broken) {
    // The line is captured by value, so the handler does not depend on the loop variable after
    // this round.
    auto script = [line](const SeenRequest&, Wire& wire) {
      wire.send("HTTP/1.1 200 OK\r\n" + line + "content-length: 2\r\n\r\nok");
      wire.cut();
    };
    lan.on("/broken", script);
    // Both servers give the same broken reply, so the expected 502 holds whether or not the
    // request moves on to the cloud, and also in later rounds if the route has left the LAN.
    cloud.on("/api/broken", script);
    const auto reply = exchange("GET", "/broken");
    EXPECT_EQ(reply.status, 502u) << line;
    EXPECT_FALSE(reply.header("set-cookie")) << line;
    // The text before the break looks like a valid content-type, but it must not be relayed on its
    // own either.
    EXPECT_FALSE(reply.header("content-type")) << line;
    EXPECT_TRUE(reply.body.empty()) << line;
  }
}

// A status line the music server got wrong is refused like a broken header line; the edges of
// HTTP's range go through.
TEST_F(Relay, AStatusOutsideHttpsRangeIsNeverRelayed) {
  // Each code is paired with the status the client should see: 599 and 200 pass unchanged, while
  // 099 and 600 lie just outside the range and become 502. As text, "004" has the three digits a
  // status line needs, so its value has to be checked too.
  const std::vector<std::pair<std::string, unsigned>> cases = {{"004", 502}, {"099", 502}, {"600", 502},
                                                               {"999", 502}, {"599", 599}, {"200", 200}};
  for (const auto& [code, relayed] : cases) {
    auto script = [code](const SeenRequest&, Wire& wire) {
      wire.send("HTTP/1.1 " + code + " Odd\r\ncontent-length: 2\r\n\r\nok");
      wire.cut();
    };
    lan.on("/odd", script);
    cloud.on("/api/odd", script);
    const auto reply = exchange("GET", "/odd");
    EXPECT_EQ(reply.status, relayed) << code;
    // The 502 must itself be a properly framed reply, not a connection cut short.
    EXPECT_TRUE(reply.complete) << code;
  }
}

// Credentials go only to the configured base, whatever the request target names.
TEST_F(Relay, ATargetNamingAnotherHostStaysOnTheBase) {
  lan.on("/x", replying(200, {}, "lan"));
  // A target in absolute form loses its scheme and host; only "/x?y=1" is sent, and it goes to the
  // LAN base.
  const auto absolute = exchange("GET", "https://elsewhere.invalid/x?y=1", {{"authorization", "Bearer t"}});
  EXPECT_EQ(absolute.body, "lan");
  EXPECT_EQ(lan.requests().back().target, "/x?y=1");

  const auto odd = exchange("GET", "@elsewhere.invalid/x", {{"authorization", "Bearer t"}});
  EXPECT_EQ(odd.status, 400u);
  // The two are the probe and the absolute request above.
  EXPECT_EQ(lan.requests().size(), 2u) << "the odd target was forwarded";
}

TEST_F(Relay, OptionsIsAnsweredHereWithTheCorsSet) {
  const auto reply = exchange(
      "OPTIONS", "/library/tracks",
      {{"access-control-request-method", "PATCH"}, {"access-control-request-headers", "authorization"}});
  EXPECT_EQ(reply.status, 204u);
  // Exact equality: this reply is made locally, so it carries neither the nosniff header of
  // relayed replies nor a content-length.
  EXPECT_EQ(reply.headers, CORS_SET);
  EXPECT_EQ(lan.requests().size(), 1u);  // only the probe
}

TEST_F(Relay, HeadGivesTheHeadAloneAndKeepsTheConnection) {
  lan.on("/stream/1", [](const SeenRequest&, Wire& wire) {
    // The length describes what a GET would return; no body bytes follow, as the rules for HEAD
    // demand.
    wire.send("HTTP/1.1 200 OK\r\ncontent-type: audio/flac\r\ncontent-length: 1234\r\n\r\n");
  });
  lan.on("/after", replying(200, {}, "next"));
  RawClient client(rig->port());
  client.send(raw_request(rig->port(), "HEAD", "/stream/1"));
  const auto head = client.read_reply(true);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-length"), "1234");
  EXPECT_EQ(head.header("content-type"), "audio/flac");
  EXPECT_EQ(lan.requests().back().method, "HEAD");
  // Sent on the same connection. If the relay had waited for the 1234 bytes, or written any body
  // after the head, this second reply would be late or misread.
  client.send(raw_request(rig->port(), "GET", "/after"));
  EXPECT_EQ(client.read_reply().body, "next");
}

// The client sends its next request while the one before is still out upstream: the watch on
// the client sees it come and leaves it there, and it is answered next on the same connection.
TEST_F(Relay, ARequestSentWhileTheOneBeforeIsUpstreamIsAnsweredAfterIt) {
  std::promise<void> first_arrived;
  std::promise<void> second_sent;
  // The handler reports its arrival and then holds the reply back until the second request is out.
  // share() gives a future that can be copied with the lambda. The handler may run just once,
  // since setting first_arrived again would throw.
  lan.on("/slow", [&first_arrived, sent = second_sent.get_future().share()](const SeenRequest&, Wire& wire) {
    first_arrived.set_value();
    // The wait is bounded, so a test that stops early does not hold the server's handler forever.
    sent.wait_for(std::chrono::seconds(20));
    wire.send("HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nfirst");
  });
  lan.on("/next", replying(200, {}, "second"));
  RawClient client(rig->port());
  client.send(raw_request(rig->port(), "GET", "/slow"));
  // Makes sure the first request has reached the LAN server before the second is sent; otherwise
  // both might arrive at the proxy together and the overlap would go untested.
  ASSERT_EQ(first_arrived.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  client.send(raw_request(rig->port(), "GET", "/next"));
  second_sent.set_value();
  EXPECT_EQ(client.read_reply().body, "first");
  EXPECT_EQ(client.read_reply().body, "second");
}

struct BodyCase {
  const char* name;
  std::string method;
  std::size_t size;
  unsigned status;
};

class RelayBody : public ProxyTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(RelayBody, IsForwardedWholeUpToTheLimit) {
  const auto& c = GetParam();
  lan.on("/upload", replying(201, {}, "ok"));
  std::string body(c.size, '\0');
  // The letters repeat every 26 bytes, which does not divide the usual buffer sizes: a lost or
  // swapped 64 KiB block would shift the letters after it by 16, so the comparison below would
  // notice.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  // The refusal may come before the body is all sent.
  RawClient client(rig->port());
  client.send_until_refused(
      raw_request(rig->port(), c.method, "/upload", {{"content-type", "application/json"}}, body));
  const auto reply = client.read_reply();
  EXPECT_EQ(reply.status, c.status);
  // A body over the limit is refused by the loopback server itself, with a bare reply that lacks
  // the CORS set, and the LAN server has seen nothing but the probe.
  if (c.status == 400) {
    EXPECT_FALSE(reply.header("access-control-allow-origin"));
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(lan.requests().size(), 1u) << "nothing may be forwarded";
    return;
  }
  ASSERT_EQ(lan.requests().size(), 2u);
  const auto seen = lan.requests().back();
  EXPECT_EQ(seen.method, c.method);
  EXPECT_EQ(seen.body.size(), body.size());
  // Compared as a plain condition, so a mismatch does not print up to 32 MiB of text.
  EXPECT_TRUE(seen.body == body);
  // An empty POST must reach the server without a content-length, and a body must arrive with one.
  EXPECT_EQ(seen.had_content_length, !body.empty());
}

// The limit is inclusive: 33,554,432 bytes (32 MiB) pass and one byte more gives 400. PROPFIND
// shows that a method outside the CORS list is still forwarded, body included.
INSTANTIATE_TEST_SUITE_P(Bodies, RelayBody,
                         testing::Values(BodyCase{"Json", "POST", 17, 201},
                                         BodyCase{"EmptyPost", "POST", 0, 201},
                                         BodyCase{"ExtensionMethod", "PROPFIND", 5, 201},
                                         BodyCase{"AtTheLimit", "PUT", 33'554'432, 201},
                                         BodyCase{"OverTheLimit", "PUT", 33'554'433, 400}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace nuvex::tests::proxy
