// The HTTP/TLS client against a real loopback server with a CA made at test time.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <future>
#include <thread>
#include <variant>

#include "platform/http/http_client.hpp"
#include "platform/http/system_roots.hpp"
#include "support/test_server.hpp"

namespace nuvex::platform::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::Framing;
using test::Reply;
using test::SeenRequest;
using test::TestCertificates;
using test::TestServer;
using test::Wire;
using Clock = std::chrono::steady_clock;

// Under "invalid", so a lookup without the pin fails at once and no name server is ever asked.
constexpr const char* LAN_HOST = "lan.nuvex.invalid";

// The pointer to member picks the one field to set, so a timeout in a test can be put down to that
// limit.
Limits only(std::optional<Duration> Limits::*which, Duration value) {
  Limits limits;
  limits.*which = value;
  return limits;
}

// What a whole exchange gave: the head, the body pieces as read, and how the body ended.
struct Fetched {
  std::optional<TransportError> error;  // no response head
  unsigned status = 0;
  std::vector<Header> headers;
  // One entry per read that brought bytes; the cuts follow the reads, not the server's chunks.
  std::vector<std::string> pieces;
  // Set only after a head has arrived, so `error` is empty whenever this is not.
  std::optional<TransportError> body_error;
  std::string body() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

// Client and request are taken by value: the coroutine outlives the call that made it, and its own
// copies stay valid across each suspension.
asio::awaitable<Fetched> fetch_async(std::shared_ptr<Client> client, Request request) {
  Fetched out;
  auto sent = co_await client->send(std::move(request));
  if (!sent) {
    out.error = sent.error();
    co_return out;
  }
  Response& response = sent.value();
  out.status = response.status();
  out.headers = response.headers();
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    BodyRead r = co_await response.read_some(buffer);
    // The bytes are stored before the error is looked at, so what arrived ahead of a cut is kept.
    // The "/cut" case below relies on this to see "first".
    if (r.size > 0) out.pieces.emplace_back(buffer.data(), r.size);
    if (r.error) out.body_error = r.error;
    // A read of no bytes with neither flag set is not an end; the loop reads again.
    if (r.done || r.error) break;
  }
  co_return out;
}

// Runs one I/O context on a thread of its own while the test body stays on the main thread and
// waits on futures. Clients made through the fixture are also held by it, so the destructor
// decides when the last of their connections go.
class HttpClient : public ::testing::Test {
 protected:
  HttpClient() : certs_(TestCertificates::make({LAN_HOST, "localhost"})) {
    // Started in the constructor's body, when the context and its work guard already exist;
    // without the guard `run` would return at once for lack of work.
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HttpClient() override {
    clients_.clear();  // idle connections close before their runtime goes
    // Dropping the guard lets `run` return once the remaining work is done; without this the join
    // below would wait forever.
    work_.reset();
    thread_.join();
  }

  std::shared_ptr<Client> client(ClientConfig config) {
    auto made = Client::create(std::move(config));
    EXPECT_TRUE(made) << made.error().message;
    // The extra reference keeps the client alive past the test body's own variables, until the
    // destructor clears the list.
    clients_.push_back(made.value());
    return made.value();
  }
  // Trusts the test CA and pins the LAN host name to `address`.
  std::shared_ptr<Client> lan_client(const std::string& address = "127.0.0.1") {
    ClientConfig config;
    config.extra_root_pem = certs_.ca_pem;
    config.pinned_hosts.emplace(LAN_HOST, asio::ip::make_address(address));
    return client(std::move(config));
  }

  // Starts the exchange on the fixture's context and blocks the test thread until it is over. It
  // must not be called from that context's thread, which would then wait for itself. An exception
  // in the coroutine comes out of `get`.
  Fetched fetch(const std::shared_ptr<Client>& c, Request request) {
    auto done = asio::co_spawn(asio::make_strand(io_), fetch_async(c, std::move(request)), asio::use_future);
    EXPECT_EQ(done.wait_for(60s), std::future_status::ready);
    return done.get();
  }
  static Request get(const std::string& url, Limits limits = {}) {
    Request r;
    r.url = url;
    r.limits = limits;
    return r;
  }
  // Answers every request with 200 "ok".
  static TestServer ok_server(const TestCertificates* tls, const std::string& address = "127.0.0.1") {
    // A null `tls` gives a plain HTTP server, as the tests with http URLs use it.
    TestServer server({.tls = tls, .address = address});
    server.otherwise(test::replying({.body = "ok"}));
    return server;
  }
  // The URL carries the name, not the address, so only a client with the pin gets through to the
  // server.
  std::string lan_url(const TestServer& server, const std::string& path = "/health") const {
    return "https://" + std::string(LAN_HOST) + ":" + std::to_string(server.port()) + path;
  }

  TestCertificates certs_;
  asio::io_context io_;
  // Declared after `io_`, which it refers to: it is built later and destroyed earlier.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
  std::vector<std::shared_ptr<Client>> clients_;
};

TEST_F(HttpClient, ReachesAPinnedHostNameThatNoNameServiceKnows) {
  TestServer server = ok_server(&certs_, "127.0.0.2");
  auto got = fetch(lan_client("127.0.0.2"), get(lan_url(server)));
  ASSERT_FALSE(got.error) << got.error->message;
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.body(), "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  // The pin changes where the connection goes, not what is asked for: the Host header still has
  // the name and port of the URL.
  EXPECT_EQ(server.requests()[0].header("host"), std::string(LAN_HOST) + ":" + std::to_string(server.port()));
  // Without the pin the name does not resolve at all.
  ClientConfig unpinned;
  // The CA stays trusted, which leaves the missing pin as the only difference from the client
  // above.
  unpinned.extra_root_pem = certs_.ca_pem;
  auto lost = fetch(client(unpinned), get(lan_url(server)));
  ASSERT_TRUE(lost.error);
  EXPECT_EQ(lost.error->kind, ErrorKind::resolve);
}

TEST_F(HttpClient, NamesUnderInvalidFailAtOnceWithoutAskingTheNameService) {
  // A name below the reserved one, the bare label in capitals, and mixed case with a trailing dot:
  // all three must be recognised.
  for (const char* host : {"updates.nuvex.invalid", "INVALID", "cloud.Invalid."}) {
    auto lost = fetch(client({}), get(std::string("https://") + host + "/desktop/latest.json"));
    ASSERT_TRUE(lost.error) << host;
    EXPECT_EQ(lost.error->kind, ErrorKind::resolve) << host;
    // An ordinary failed lookup would give the same kind, so the text is what shows that the name
    // was turned down beforehand.
    EXPECT_NE(lost.error->message.find("reserved name"), std::string::npos)
        << host << ": " << lost.error->message;
  }
}

TEST_F(HttpClient, RejectsACertificateFromAnotherCaOrForAnotherName) {
  TestServer server = ok_server(&certs_);
  // Made for the same host name, so the signer is all that differs from the server's own
  // certificate.
  const auto rogue = TestCertificates::make({LAN_HOST});
  ClientConfig trusts_rogue;
  trusts_rogue.extra_root_pem = rogue.ca_pem;
  trusts_rogue.pinned_hosts.emplace(LAN_HOST, asio::ip::make_address("127.0.0.1"));
  auto wrong_ca = fetch(client(trusts_rogue), get(lan_url(server)));
  ASSERT_TRUE(wrong_ca.error);
  EXPECT_EQ(wrong_ca.error->kind, ErrorKind::tls);

  ClientConfig other_name;
  other_name.extra_root_pem = certs_.ca_pem;
  // Pinned so that the connection does reach the server; the failure then comes from the name
  // check and not from the lookup. The certificate names only the LAN host and localhost.
  other_name.pinned_hosts.emplace("music.other.test", asio::ip::make_address("127.0.0.1"));
  auto wrong_name =
      fetch(client(other_name), get("https://music.other.test:" + std::to_string(server.port()) + "/"));
  ASSERT_TRUE(wrong_name.error);
  EXPECT_EQ(wrong_name.error->kind, ErrorKind::tls);
  // Both handshakes failed before any HTTP was sent, so the server has no request on record.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClient, SystemRootsComeFromSslCertFile) {
  TestServer server = ok_server(&certs_);
  ::setenv("SSL_CERT_FILE", certs_.ca_file.c_str(), 1);
  // The variable is set across both the making of the client and the request. No extra root is
  // given, so trust in the test CA can come only from that file.
  auto got = fetch(client({}), get("https://localhost:" + std::to_string(server.port()) + "/api/x"));
  ::unsetenv("SSL_CERT_FILE");
  // Checked after the variable is unset: a failed ASSERT returns at once and would otherwise leave
  // it set for the tests that follow.
  ASSERT_FALSE(got.error) << got.error->message;
  EXPECT_EQ(got.status, 200u);
}

// Two servers signed by different CAs tell the root sets apart: the first CA is in the shared
// roots, the second is given to one client alone.
TEST_F(HttpClient, SharedSystemRootsServeEveryClientAndAnExtraRootStaysWithItsOwnClient) {
  TestServer system_signed = ok_server(&certs_);
  const auto lan_ca = TestCertificates::make({LAN_HOST});
  TestServer lan_signed = ok_server(&lan_ca);
  ::setenv("SSL_CERT_FILE", certs_.ca_file.c_str(), 1);
  const std::shared_ptr<const SystemRoots> roots = SystemRoots::start_loading();
  // The outcome of the load is taken while the variable is still set, because the roots have to
  // come from the test CA's file.
  ASSERT_TRUE(roots->loaded().ok()) << roots->loaded().error();
  ::unsetenv("SSL_CERT_FILE");
  const auto system_url = "https://localhost:" + std::to_string(system_signed.port()) + "/api/x";
  const auto pin = [](ClientConfig& config) {
    config.pinned_hosts.emplace(LAN_HOST, asio::ip::make_address("127.0.0.1"));
  };

  // The client with an extra root connects first, so that a root leaking into the shared store
  // would show in the other client.
  ClientConfig lan;
  lan.system_roots = roots;
  lan.extra_root_pem = lan_ca.ca_pem;
  pin(lan);
  auto lan_client = client(lan);
  // Both URLs must work: the extra root is added to the shared ones and does not replace them.
  for (const auto& url : {lan_url(lan_signed), system_url}) {
    auto got = fetch(lan_client, get(url));
    ASSERT_FALSE(got.error) << url << ": " << got.error->message;
    EXPECT_EQ(got.status, 200u);
  }

  ClientConfig cloud;
  cloud.system_roots = roots;
  pin(cloud);
  auto cloud_client = client(cloud);
  auto trusted = fetch(cloud_client, get(system_url));
  ASSERT_FALSE(trusted.error) << trusted.error->message;
  // This client has the same pin, so the name resolves and the refusal can only be about trust.
  auto foreign = fetch(cloud_client, get(lan_url(lan_signed)));
  ASSERT_TRUE(foreign.error);
  EXPECT_EQ(foreign.error->kind, ErrorKind::tls);

  ClientConfig bad_root;
  bad_root.system_roots = roots;
  bad_root.extra_root_pem = "not a certificate";
  // An unreadable extra root fails the making of the client, even though the shared roots beside
  // it loaded well.
  EXPECT_FALSE(Client::create(bad_root));
}

TEST_F(HttpClient, RejectsUrlsItCannotServe) {
  auto c = client({});
  // In turn: a scheme that is not served, no scheme, no host, and no URL at all. Each is reported
  // as a bad URL, not as a failed connection.
  for (const char* url : {"ftp://127.0.0.1/", "/relative", "http://", "not a url"}) {
    auto got = fetch(c, get(url));
    ASSERT_TRUE(got.error) << url;
    EXPECT_EQ(got.error->kind, ErrorKind::bad_url) << url;
  }
  ClientConfig bad_root;
  bad_root.extra_root_pem = "not a certificate";
  EXPECT_FALSE(Client::create(bad_root));
}

// A checked path and query is sent under a base as it is, so the check refuses whatever would
// change the URL it joins: no path, another authority, a fragment, text that is no URL.
TEST(OriginForm, TakesOnlyAPathAndQuery) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/", true},     {"/a/b?c=d&e", true}, {"/a%20b", true},    {"//a", true},
      {"", false},     {"a/b", false},       {"?q=1", false},     {"/a#top", false},
      {"/a b", false}, {"@host/a", false},   {"http://x/", false}};
  for (const auto& [text, taken] : cases) {
    const auto form = OriginForm::parse(text);
    EXPECT_EQ(form.has_value(), taken) << text;
    if (form) {
      // The text comes back unchanged; "/a%20b" is not decoded on the way.
      EXPECT_EQ(form->text(), text);
    }
  }
}

// The client keeps the start of the last URL it read; one that begins the same way is read whole
// all the same: the target the server sees, or the error.
TEST_F(HttpClient, AUrlThatBeginsLikeTheLastIsStillReadWhole) {
  TestServer server = ok_server(nullptr);
  auto c = client({});
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  // Each rest is joined to the same origin and paired with the target the server should see or the
  // error expected. A rest without a path gets the slash a target needs: "?q=1" arrives as
  // "/?q=1".
  const std::vector<std::pair<std::string, std::variant<std::string, ErrorKind>>> cases = {
      {"/a?b=c", "/a?b=c"},
      {"?q=1", "/?q=1"},
      {"", "/"},
      {"/a b", ErrorKind::bad_url},
      {"/a#top", ErrorKind::bad_url},
      {"@lan.nuvex.invalid/a", ErrorKind::resolve}};  // the start was user information
  for (const auto& [rest, outcome] : cases) {
    // Repeated for each case, so that the URL read just before is again one with the same origin,
    // whatever the previous case left behind.
    ASSERT_FALSE(fetch(c, get(origin + "/first")).error);
    auto got = fetch(c, get(origin + rest));
    if (const auto* kind = std::get_if<ErrorKind>(&outcome)) {
      ASSERT_TRUE(got.error) << rest;
      EXPECT_EQ(got.error->kind, *kind) << rest;
      continue;
    }
    ASSERT_FALSE(got.error) << rest;
    // The last request on record is this case's; "/first" came just before it.
    EXPECT_EQ(server.requests().back().target, std::get<std::string>(outcome));
  }
}

// Three outcomes land in three places: no head sets `error`, an error status is an ordinary
// response, and a body that breaks off sets `body_error` beside a good head.
TEST_F(HttpClient, TellsTransportErrorsStatusesAndCutBodiesApart) {
  TestServer server;
  server.otherwise([](const SeenRequest& r, Wire& wire) {
    if (r.target == "/gone") {
      wire.cut();
      return;
    }
    Reply reply;
    if (r.target == "/error") {
      reply.status = 503;
      reply.body = "busy";
    }
    if (r.target == "/cut") {
      reply.body = "firstsecond";
      // Five of the eleven bytes go out, so the client gets "first" and then a closed connection.
      reply.cut_after = 5;
    }
    wire.reply(reply);
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto c = client({});
  auto gone = fetch(c, get(base + "/gone"));
  ASSERT_TRUE(gone.error);
  EXPECT_EQ(gone.error->kind, ErrorKind::io);
  EXPECT_EQ(server.requests().size(), 1u) << "a fresh connection is not retried";

  auto error = fetch(c, get(base + "/error"));
  // A 503 is an answer from the server, so it must not be turned into a transport error; its body
  // is read like any other.
  ASSERT_FALSE(error.error);
  EXPECT_EQ(error.status, 503u);
  EXPECT_EQ(error.body(), "busy");
  EXPECT_FALSE(error.body_error);

  auto cut = fetch(c, get(base + "/cut"));
  ASSERT_FALSE(cut.error);
  EXPECT_EQ(cut.status, 200u);
  EXPECT_EQ(cut.body(), "first");
  EXPECT_TRUE(cut.body_error);
}

TEST_F(HttpClient, SendsWhatItIsGivenAndNothingItIsNot) {
  TestServer server;
  server.otherwise([](const SeenRequest& r, Wire& wire) {
    Reply reply;
    if (r.target == "/old") {
      reply.status = 302;
      reply.headers = {{"location", "/new"}};
    }
    wire.reply(reply);
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  Request post = get(base + "/echo?q=1");
  post.method = "PATCH";
  // The repeated name is deliberate: both "accept" values must arrive as separate headers and in
  // this order.
  post.headers = {{"authorization", "Bearer t"}, {"accept", "a"}, {"accept", "b"}};
  post.body = std::string("{\"name\":\"x\"}");
  auto c = client({});
  auto sent = fetch(c, post);
  ASSERT_FALSE(sent.error);
  auto moved = fetch(c, get(base + "/old"));
  EXPECT_EQ(moved.status, 302u) << "redirects are not followed";
  const auto seen = server.requests();
  // Two requests in all: a followed redirect would have added a third, for "/new".
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PATCH");
  EXPECT_EQ(seen[0].target, "/echo?q=1");
  EXPECT_EQ(seen[0].body, "{\"name\":\"x\"}");
  std::vector<std::string> accepts;
  for (const auto& [n, v] : seen[0].headers) {
    if (n == "accept") accepts.push_back(v);
  }
  EXPECT_EQ(accepts, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(seen[0].header("accept-encoding")) << "no compression is asked for";
  EXPECT_EQ(seen[1].target, "/old");
}

struct LimitCase {
  const char* name;
  Limits limits;
  Reply reply;
  bool head_fails;  // else the body fails
};

// GoogleTest finds this overload by its name and argument type, and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class EachLimit : public HttpClient, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(EachLimit, IsHonoured) {
  TestServer server;
  server.otherwise(test::replying(GetParam().reply));
  const auto start = Clock::now();
  auto got =
      fetch(client({}), get("http://127.0.0.1:" + std::to_string(server.port()) + "/", GetParam().limits));
  const auto took = Clock::now() - start;
  // A limit that runs out before the head shows as `error`; one that runs out later shows as
  // `body_error`, with the head already delivered.
  const auto& failure = GetParam().head_fails ? got.error : got.body_error;
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, ErrorKind::timeout);
  // Where the server stalls for 10 s, a time below 8 s can only mean that the client gave up
  // first.
  EXPECT_LT(took, 8s) << "the limit cut the wait short";
}

Reply delayed_head() {
  return {.head_delay = 10s};
}
// Six chunks of one byte each, `gap` apart, so the body keeps making progress but slowly.
Reply slow_pieces(std::chrono::milliseconds gap) {
  return {.body = "abcdef", .chunk = 1, .pause = gap};
}

// The first two cases stall the head, the last two the body. In the last one the pieces are 600 ms
// apart, so five gaps make about 3 s and the 1500 ms for the whole request run out between pieces,
// although no single gap is long.
INSTANTIATE_TEST_SUITE_P(
    Table, EachLimit,
    ::testing::Values(
        LimitCase{"ResponseHead", only(&Limits::response_head, 300ms), delayed_head(), true},
        LimitCase{"WholeRequestBeforeTheHead", only(&Limits::whole, 300ms), delayed_head(), true},
        LimitCase{"BodyIdle", only(&Limits::body_idle, 300ms), slow_pieces(10s), false},
        LimitCase{"WholeRequestDuringTheBody", only(&Limits::whole, 1500ms), slow_pieces(600ms), false}),
    [](const auto& p) { return std::string(p.param.name); });

// A kept connection's deadline waits again only when it moves earlier: a short limit after a long
// one on the same connection still cuts the wait short.
TEST_F(HttpClient, AShortLimitAfterALongOneOnAKeptConnectionIsHonoured) {
  TestServer server;
  server.on("/slow", delayed_head());
  server.otherwise(test::replying({.body = "ok"}));
  auto c = client({});
  // Leaves a kept connection whose last deadline was 60 s away; the next request has to bring it
  // forward to 300 ms.
  ASSERT_FALSE(fetch(c, get(server.url("/"), only(&Limits::response_head, 60s))).error);
  const auto start = Clock::now();
  auto got = fetch(c, get(server.url("/slow"), only(&Limits::response_head, 300ms)));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->kind, ErrorKind::timeout);
  EXPECT_LT(Clock::now() - start, 8s) << "the limit cut the wait short";
  // Without this the test would prove little: on a second connection the short limit would not
  // have followed a long one.
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(HttpClient, LimitsAreOffUnlessAsked) {
  TestServer server;
  Reply reply = slow_pieces(400ms);
  // 400 ms for the head and five gaps of 400 ms make about 2.4 s, with each wait longer than the
  // 300 ms limits used above. A limit of that size left on by default would show.
  reply.head_delay = 400ms;
  server.otherwise(test::replying(reply));
  auto got = fetch(client({}), get("http://127.0.0.1:" + std::to_string(server.port()) + "/"));
  ASSERT_FALSE(got.error);
  EXPECT_FALSE(got.body_error);
  EXPECT_EQ(got.body(), "abcdef");
}

TEST_F(HttpClient, ConnectLimitCoversAHandshakeThatNeverComes) {
  // The kernel accepts the TCP connection; nobody ever answers the TLS hello.
  asio::io_context silent_io;
  // Listens but never accepts; the context behind it is not run either.
  asio::ip::tcp::acceptor silent(silent_io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto start = Clock::now();
  // TCP connects at once here, so a connect limit that ended there would have nothing left to cut.
  // The timeout has to come out of the TLS handshake.
  auto got = fetch(lan_client(), get(std::string("https://") + LAN_HOST + ":" +
                                         std::to_string(silent.local_endpoint().port()) + "/",
                                     only(&Limits::connect, 300ms)));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->kind, ErrorKind::timeout);
  EXPECT_LT(Clock::now() - start, 8s);
}

TEST_F(HttpClient, StreamsALongBodyPieceByPiece) {
  TestServer server({.tls = &certs_});
  std::promise<void> first_read;
  // Shared, so that the callback can hold a copy: a `std::function` needs a copyable target, which
  // a plain future would not be.
  auto first_read_done = first_read.get_future().share();
  Reply reply{.framing = Framing::chunked, .chunk = 32 * 1024};
  // Each chunk is filled with one letter, so the ends of the body can be recognised: chunk 0 is
  // all 'a', and chunk 49 is all 'x', since 49 % 26 is 23.
  for (int i = 0; i < 50; ++i) reply.body += std::string(32 * 1024, static_cast<char>('a' + i % 26));
  // Nothing past the first chunk goes out until the client has read the first one.
  reply.before_chunk = [first_read_done](std::size_t i) {
    // Index 1 is the second chunk. The wait is bounded, so that a client that never reports its
    // first read cannot hold the server forever.
    if (i == 1) first_read_done.wait_for(30s);
  };
  server.otherwise(test::replying(reply));
  // The blocking calls need no coroutine, so the test's own thread sends and reads.
  auto sent = lan_client()->send_blocking(get(lan_url(server, "/stream/1")));
  ASSERT_TRUE(sent) << sent.error().message;
  // Half the size of a chunk, so no chunk fits into a single read.
  std::vector<char> buffer(16 * 1024);
  std::string body;
  BodyRead r = sent->read_some(buffer);
  ASSERT_FALSE(r.error);
  ASSERT_GT(r.size, 0u);
  EXPECT_EQ(buffer[0], 'a');
  body.append(buffer.data(), r.size);
  // Releases the second chunk, and only after bytes of the first are in hand.
  first_read.set_value();
  while (!r.done && !r.error) {
    r = sent->read_some(buffer);
    // Appended before the loop looks at the flags, so bytes that arrive together with `done` are
    // counted.
    body.append(buffer.data(), r.size);
  }
  EXPECT_FALSE(r.error);
  EXPECT_EQ(body.size(), 50u * 32 * 1024);
  EXPECT_EQ(body.back(), static_cast<char>('a' + 49 % 26));
}

TEST_F(HttpClient, CancelsABlockingRequestFromAnotherThread) {
  TestServer server({.tls = &certs_});
  server.otherwise([](const SeenRequest& r, Wire& wire) {
    // Five of ten bytes are sent and then the server stalls, so the second read can end only by
    // being cancelled.
    Reply reply{.body = "firstnever", .stall_after = 5};
    if (r.target == "/slow-head") reply.head_delay = 30s;
    wire.reply(reply);
  });
  auto c = lan_client();

  // While the body stalls.
  Request stalled = get(lan_url(server, "/stalled"));
  // Held through a shared pointer: the copy of the request given to the client and the cancelling
  // thread both refer to the same handle.
  stalled.cancel = std::make_shared<CancelHandle>();
  auto sent = c->send_blocking(stalled);
  ASSERT_TRUE(sent) << sent.error().message;
  std::vector<char> buffer(1024);
  BodyRead r = sent->read_some(buffer);
  EXPECT_EQ(std::string(buffer.data(), r.size), "first");
  std::thread canceller([cancel = stalled.cancel] {
    // Gives the main thread time to be waiting inside the read when the cancel comes.
    std::this_thread::sleep_for(200ms);
    cancel->cancel();
  });
  const auto start = Clock::now();
  r = sent->read_some(buffer);
  // Joined before the ASSERT, which may return early: destroying a thread that is still joinable
  // ends the process.
  canceller.join();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, ErrorKind::cancelled);
  EXPECT_LT(Clock::now() - start, 10s);

  // While waiting for the head.
  Request slow = get(lan_url(server, "/slow-head"));
  // A handle of its own, since the first one has already been cancelled.
  slow.cancel = std::make_shared<CancelHandle>();
  std::thread early([cancel = slow.cancel] {
    std::this_thread::sleep_for(200ms);
    cancel->cancel();
  });
  auto never = c->send_blocking(slow);
  early.join();
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().kind, ErrorKind::cancelled);
}

TEST_F(HttpClient, ReusesAnIdleConnection) {
  TestServer server = ok_server(&certs_);
  auto c = lan_client();
  for (int i = 0; i < 3; ++i) {
    // `fetch` reads the body to its end, so the connection is free again before the next round
    // asks for one.
    auto got = fetch(c, get(lan_url(server)));
    ASSERT_FALSE(got.error);
  }
  EXPECT_EQ(server.connections_accepted(), 1u);
  EXPECT_EQ(c->idle_connections(), 1u);
}

// A request's `on_wait` runs once, when the request is out and before its reply comes: the server
// here answers only once it has run (and says how often), on a fresh connection and a kept one.
TEST_F(HttpClient, OnWaitRunsOnceBeforeTheReply) {
  // Touched by the server, the client's callback and the test, on different threads; hence atomic,
  // and shared so that it outlives whichever finishes first.
  auto waits = std::make_shared<std::atomic<int>>(0);
  TestServer server({.tls = &certs_});
  server.otherwise([waits](const SeenRequest&, Wire& wire) {
    // Waits at most about 3 s (300 times 10 ms). If the callback has not run by then, the reply
    // says "0" and the test fails instead of hanging.
    for (int i = 0; i < 300 && waits->load() == 0; ++i) wire.pause(10ms);
    wire.reply({.body = std::to_string(waits->load())});
  });
  auto c = lan_client();
  for (int i = 0; i < 2; ++i) {
    // Set back before each request, so "1" in the body counts this request's calls alone. The
    // second round runs on the kept connection.
    waits->store(0);
    Request request = get(lan_url(server, "/held"));
    request.on_wait = [waits] { ++*waits; };
    auto got = fetch(c, std::move(request));
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.body(), "1") << "request " << i;
  }
  EXPECT_EQ(server.connections_accepted(), 1u);
}

// Bytes that came in behind a whole reply never answer the next request: the connection that holds
// them is not kept.
TEST_F(HttpClient, BytesBehindAWholeReplyAreNoReplyToTheNext) {
  TestServer server({.tls = &certs_});
  server.on("/first", [](const SeenRequest&, Wire& wire) {
    // Both replies go out in one send, so the second is likely to be waiting in the client already
    // when the first has been read.
    wire.send(
        "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok"
        "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nstray");
  });
  server.otherwise(test::replying({.body = "fresh"}));
  auto c = lan_client();
  EXPECT_EQ(fetch(c, get(lan_url(server, "/first"))).body(), "ok");
  const auto second = fetch(c, get(lan_url(server, "/second")));
  ASSERT_FALSE(second.error) << second.error->message;
  // Had the connection been kept, the body here would be "stray".
  EXPECT_EQ(second.body(), "fresh");
  EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST_F(HttpClient, ANewConnectionResumesTheTlsSessionOfTheSameHostOnly) {
  TestServer server({.tls = &certs_});
  server.otherwise(test::replying({.close_after = true}));  // every request on a connection of its own
  auto c = lan_client();
  ASSERT_FALSE(fetch(c, get(lan_url(server))).error);
  // The second connection from the same client to the same host: this is the one that resumes.
  ASSERT_FALSE(fetch(c, get(lan_url(server))).error);
  // The same server under another name, and another client, check its certificate in full.
  ASSERT_FALSE(fetch(c, get("https://localhost:" + std::to_string(server.port()) + "/health")).error);
  ASSERT_FALSE(fetch(lan_client(), get(lan_url(server))).error);
  EXPECT_EQ(server.connections_accepted(), 4u);
  // Of the four connections, the first has no session yet, the third uses another name and the
  // fourth another client, which leaves the second.
  EXPECT_EQ(server.sessions_resumed(), 1u);
}

TEST_F(HttpClient, KeepsAsManyIdleConnectionsAsWereInUseAtOnce) {
  TestServer server({.tls = &certs_});
  std::atomic<int> waiting{0};
  std::promise<void> all_in;
  // A shared future lets all the waiting replies be released by the one promise.
  auto released = all_in.get_future().share();
  constexpr int AT_ONCE = 12;  // more than the fewest kept
  server.otherwise(test::replying({.body = "ok", .before_chunk = [&](std::size_t) {
                                     // The twelfth arrival releases everyone, so all twelve
                                     // requests are open at the same moment. The equality test
                                     // holds for one call only, because setting a promise twice
                                     // throws; later requests find it set and pass straight
                                     // through.
                                     if (++waiting == AT_ONCE) all_in.set_value();
                                     // bounded: a failing test must not hang
                                     released.wait_for(std::chrono::seconds(20));
                                   }}));
  ClientConfig config;
  config.extra_root_pem = certs_.ca_pem;
  config.pinned_hosts.emplace(LAN_HOST, asio::ip::make_address("127.0.0.1"));
  // Far below the twelve in use at once, so keeping all of them shows that this number is not an
  // upper bound.
  config.max_idle_per_host = 2;
  auto c = client(std::move(config));
  std::vector<std::future<Fetched>> running;
  for (int i = 0; i < AT_ONCE; ++i) {
    // Spawned directly, because `fetch` would block until the first request was over, and that one
    // waits for the other eleven.
    running.push_back(asio::co_spawn(io_, fetch_async(c, get(lan_url(server))), asio::use_future));
  }
  for (auto& r : running) ASSERT_FALSE(r.get().error);
  EXPECT_EQ(c->idle_connections(), static_cast<std::size_t>(AT_ONCE));
  // Requests one at a time reuse them.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(fetch(c, get(lan_url(server))).error);
  // Still twelve: the three later requests opened no connection of their own.
  EXPECT_EQ(server.connections_accepted(), static_cast<std::size_t>(AT_ONCE));
}

TEST_F(HttpClient, IdleConnectionsGoWithTheContextThatOpenedThem) {
  // A client kept longer than an I/O context it served: its sockets and timers must not
  // outlive the context's services, and a later context at the same address must not get them.
  TestServer server = ok_server(&certs_);
  auto c = lan_client();
  for (int round = 0; round < 2; ++round) {
    {
      // Local to the block, so it is destroyed at the closing brace while the client lives on;
      // that is the moment under test.
      asio::io_context own;
      auto done = asio::co_spawn(own, fetch_async(c, get(lan_url(server))), asio::use_future);
      // Runs the request on the test's thread and returns when no work is left, so the future
      // below is ready.
      own.run();
      ASSERT_FALSE(done.get().error);
      EXPECT_EQ(c->idle_connections(), 1u);
    }
    // Counted after the context has gone: the connection it opened must have left the client's
    // list with it.
    EXPECT_EQ(c->idle_connections(), 0u) << "round " << round;
  }
  EXPECT_EQ(server.connections_accepted(), 2u);
  // The fixture's own context still keeps its connection for reuse.
  ASSERT_FALSE(fetch(c, get(lan_url(server))).error);
  ASSERT_FALSE(fetch(c, get(lan_url(server))).error);
  // Two from the rounds above and one on the fixture's context, which the second of the last two
  // requests used again.
  EXPECT_EQ(server.connections_accepted(), 3u);
  EXPECT_EQ(c->idle_connections(), 1u);
}

TEST_F(HttpClient, RetriesOnceWhenTheServerClosedTheIdleConnection) {
  TestServer server = ok_server(&certs_);
  auto c = lan_client();
  ASSERT_FALSE(fetch(c, get(lan_url(server))).error);
  // Wait until the server is back to waiting for the next request, then drop it.
  for (int i = 0; i < 200 && server.close_idle_connections() == 0; ++i) std::this_thread::sleep_for(10ms);
  // The client still counts the closed connection as idle, so it may find out only on trying to
  // use it; the caller must see a normal reply.
  auto again = fetch(c, get(lan_url(server, "/again")));
  ASSERT_FALSE(again.error) << again.error->message;
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(server.connections_accepted(), 2u);
  const auto seen = server.requests();
  // The failed attempt never reached the server as a request, so it records just the first and the
  // one sent again.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/again");
  EXPECT_EQ(seen[1].connection, 2u);
}

// The server takes the request on a kept connection and closes it before replying: only a
// request that may run twice is sent again (once, on a fresh connection).
struct DroppedCase {
  const char* method;
  std::size_t sent;  // times the server saw it
};

class DroppedBeforeTheReply : public HttpClient, public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(DroppedBeforeTheReply, IsSentAgainOnlyWhenItCanRunTwice) {
  TestServer server({.tls = &certs_});
  server.otherwise([](const SeenRequest& seen, Wire& wire) {
    // Cut each time it is asked for, on a fresh connection too, so a request that is sent again
    // fails as well.
    if (seen.target == "/play-events") {
      wire.cut();
    } else {
      wire.reply({});
    }
  });
  auto c = lan_client();
  // Sets up the kept connection that the dropped request is to travel on.
  ASSERT_FALSE(fetch(c, get(lan_url(server))).error);
  ASSERT_EQ(c->idle_connections(), 1u);
  Request request = get(lan_url(server, "/play-events"));
  request.method = GetParam().method;
  const std::string method = GetParam().method;
  if (method == "POST" || method == "PUT" || method == "PATCH") request.body = "{}";
  auto dropped = fetch(c, std::move(request));
  // Even a repeatable method ends in an error, since its second attempt is cut too. The count
  // below shows that there was no third.
  ASSERT_TRUE(dropped.error);
  EXPECT_TRUE(dropped.error->request_sent);
  std::size_t sent = 0;
  for (const auto& seen : server.requests()) sent += seen.target == "/play-events" ? 1 : 0;
  EXPECT_EQ(sent, GetParam().sent);
  // A second sending needs a second connection, as the first was closed by the server; a request
  // sent once leaves the count at 1.
  EXPECT_EQ(server.connections_accepted(), GetParam().sent == 2 ? 2u : 1u);
}

// The first five may be repeated and are seen twice; the other three are seen once and their error
// goes straight to the caller.
INSTANTIATE_TEST_SUITE_P(Methods, DroppedBeforeTheReply,
                         ::testing::Values(DroppedCase{"GET", 2}, DroppedCase{"HEAD", 2},
                                           DroppedCase{"PUT", 2}, DroppedCase{"DELETE", 2},
                                           DroppedCase{"OPTIONS", 2}, DroppedCase{"POST", 1},
                                           DroppedCase{"PATCH", 1}, DroppedCase{"PROPFIND", 1}),
                         [](const auto& p) { return std::string(p.param.method); });

TEST(SafeToSendAgain, IdempotentMethodsOrNothingSent) {
  // The last field says whether the request went out. When it did, the method decides.
  EXPECT_TRUE(safe_to_send_again("GET", {ErrorKind::io, "", true}));
  EXPECT_TRUE(safe_to_send_again("DELETE", {ErrorKind::io, "", true}));
  EXPECT_FALSE(safe_to_send_again("POST", {ErrorKind::io, "", true}));
  EXPECT_FALSE(safe_to_send_again("get", {ErrorKind::io, "", true}));  // methods are case-sensitive
  // Nothing was sent, so even a POST cannot have taken effect and may be tried again.
  EXPECT_TRUE(safe_to_send_again("POST", {ErrorKind::connect, "", false}));
}

TEST_F(HttpClient, ABodyEndedByClosingTheConnectionIsComplete) {
  TestServer server({.tls = &certs_});
  // The reply states no length, so the close is its proper end. In the "/cut" case above, a close
  // before the stated end is an error.
  server.otherwise(test::replying({.body = "until the end", .framing = Framing::until_close}));
  auto c = lan_client();
  auto got = fetch(c, get(lan_url(server, "/events")));
  ASSERT_FALSE(got.error);
  EXPECT_FALSE(got.body_error) << got.body_error->message;
  EXPECT_EQ(got.body(), "until the end");
  // The close that ended the body used up the connection, so there is nothing to keep.
  EXPECT_EQ(c->idle_connections(), 0u);
}

TEST_F(HttpClient, AHeadReplyHasNoBodyToWaitFor) {
  TestServer server;
  // A reply to HEAD may state the length a GET would have, here 1000 bytes, without sending them.
  server.otherwise(test::replying({.body = std::string(1000, 'x')}));
  Request head = get("http://127.0.0.1:" + std::to_string(server.port()) + "/track");
  head.method = "HEAD";
  // A client that waited for those bytes would run into this limit and set `body_error`, instead
  // of holding up the test.
  head.limits.whole = 10s;
  auto got = fetch(client({}), head);
  ASSERT_FALSE(got.error);
  EXPECT_FALSE(got.body_error);
  EXPECT_EQ(got.body(), "");
}

}  // namespace
}  // namespace nuvex::platform::http
