// Relayed bodies as streams: event by event, long and large, and what happens when either end
// goes away midway.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>

#include "proxy_rig.hpp"
#include "server/request.hpp"

namespace nuvex::tests::proxy {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The size line is hexadecimal, so 3000 bytes go out as "bb8", CRLF, the data and CRLF. Empty data
// would come out as "0\r\n\r\n", which is the chunk that ends a body, so pass some data unless the
// end is meant.
std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

const std::string EVENT_STREAM_HEAD =
    "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n";

// Takes the resident size of the whole test process from the kernel's status text. The figure
// there is in kB, hence the factor 1024; stoul skips the blanks before the number and stops at the
// unit. Returns 0 when the file or the line is missing.
std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Only a handler that holds the client's connection can notice the client leaving a quiet stream.
template <class Request>
constexpr bool hands_out_its_socket = requires(Request& request) {
  // The expression depends on the template parameter, so a request type without this member makes
  // the constant false instead of breaking the build here. The assertion below can then fail with
  // its own message.
  request.socket();
};
static_assert(hands_out_its_socket<server::IncomingRequest>,
              "the server hands handlers the client connection");

class Stream : public ProxyTest {};

// The upstream and the test take turns: the second event is held back until the test has read the
// first. A relay that gathered the body before passing it on would leave the client without an
// event while the script waits.
TEST_F(Stream, ServerEventsArriveOneByOne) {
  std::promise<void> first_seen;
  // A std::function needs a callable it can copy, and a plain future only moves, so the handler
  // captures a shared one.
  auto go_on = first_seen.get_future().share();
  lan.on("/events", [go_on](const SeenRequest&, Wire& wire) {
    wire.send(EVENT_STREAM_HEAD);
    wire.send(chunk("event: scan\ndata: one\n\n"));
    // The second event only once the first has reached the loopback client.
    if (go_on.wait_for(seconds(30)) != std::future_status::ready) return;
    wire.send(chunk("event: scan\ndata: two\n\n"));
    // The zero-size chunk ends the body; the final check on `complete` rests on it.
    wire.send("0\r\n\r\n");
  });

  RawClient client(rig->port());
  client.send(raw_request(rig->port(), "GET", "/events", {{"accept", "text/event-stream"}}));
  client.read_head();
  EXPECT_EQ(client.reply().status, 200u);
  EXPECT_EQ(client.reply().header("content-type"), "text/event-stream");
  EXPECT_EQ(client.reply().header("access-control-allow-origin"), "*");
  std::string received;
  // One event may arrive split over several parts, so parts are joined until the whole event is
  // there.
  while (received.find("data: one\n\n") == std::string::npos) {
    const auto part = client.next_body();
    ASSERT_FALSE(part.empty()) << "the stream ended before its first event";
    received += part;
  }
  // Equality, not a search, also shows that nothing of the second event came before it was
  // released.
  EXPECT_EQ(received, "event: scan\ndata: one\n\n");
  first_seen.set_value();
  for (auto part = client.next_body(); !part.empty(); part = client.next_body()) received += part;
  EXPECT_EQ(received, "event: scan\ndata: one\n\nevent: scan\ndata: two\n\n");
  EXPECT_TRUE(client.reply().complete);
}

TEST_F(Stream, TwoHundredMegabytesPassWithFlatMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the process size says nothing";
#endif
  // 200,000,000 bytes in blocks of 262,144 make 763 sends: 762 full ones and a last one of 246,272
  // bytes, which the substr below trims so that the body matches its content-length exactly.
  constexpr std::size_t total = 200u * 1000 * 1000;
  lan.on("/stream/big", [](const SeenRequest&, Wire& wire) {
    wire.send("HTTP/1.1 200 OK\r\ncontent-type: audio/flac\r\ncontent-length: " + std::to_string(total) +
              "\r\n\r\n");
    const std::string block(256 * 1024, 'f');
    for (std::size_t sent = 0; sent < total; sent += block.size()) {
      if (!wire.send(std::string_view(block).substr(0, std::min(block.size(), total - sent)))) return;
    }
  });
  RawClient client(rig->port());
  client.send(raw_request(rig->port(), "GET", "/stream/big"));
  client.read_head();
  // Measured only after the head has arrived, so that what it took to connect and start the reply
  // is already in the baseline and the later growth comes from relaying the body.
  const std::size_t baseline = resident_bytes();
  std::size_t received = 0;
  std::size_t peak = baseline;
  // Parts are counted and dropped. Keeping them would add the stream's own size to the memory
  // being measured.
  for (auto part = client.next_body(); !part.empty(); part = client.next_body()) {
    received += part.size();
    peak = std::max(peak, resident_bytes());
  }
  EXPECT_EQ(received, total);
  EXPECT_TRUE(client.reply().complete);
  // Whatever is held while relaying stays a few chunks deep, far below the stream's size.
  EXPECT_LT(peak - baseline, 48u * 1024 * 1024) << "memory grew with the stream";
}

// The loopback client leaves while the upstream still sends: the upstream request ends.
TEST_F(Stream, AClientThatLeavesEndsItsUpstreamRequest) {
  std::promise<void> upstream_ended;
  auto ended = upstream_ended.get_future();
  lan.on("/stream/endless", [&upstream_ended](const SeenRequest&, Wire& wire) {
    wire.send("HTTP/1.1 200 OK\r\ncontent-type: audio/flac\r\ntransfer-encoding: chunked\r\n\r\n");
    const std::string block(16 * 1024, 'e');
    // Left alone, the loop would sleep for at least 500 seconds in all (100,000 times 5 ms), far
    // beyond the 20 seconds the test waits. The promise is therefore met in time only when a send
    // fails.
    for (int i = 0; i < 100'000 && wire.send(chunk(block)); ++i) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    upstream_ended.set_value();
  });
  {
    RawClient client(rig->port());
    client.send(raw_request(rig->port(), "GET", "/stream/endless"));
    client.read_head();
    // Reading one part first makes sure the body is already flowing when the block ends and the
    // client is destroyed.
    EXPECT_FALSE(client.next_body().empty());
  }
  EXPECT_EQ(ended.wait_for(seconds(20)), std::future_status::ready);
}

// The same while the upstream is quiet (an event stream between events): nothing is written to
// the client then, so only watching its connection notices that it left.
TEST_F(Stream, AClientThatLeavesAQuietStreamEndsItsUpstreamRequest) {
  std::promise<bool> upstream_saw_close;
  auto saw_close = upstream_saw_close.get_future();
  lan.on("/events", [&upstream_saw_close](const SeenRequest&, Wire& wire) {
    wire.send(EVENT_STREAM_HEAD);
    wire.send(chunk("data: hello\n\n"));
    // Gives true when the close was seen and false after 30 quiet seconds. The test waits 40
    // seconds, longer than this, so a missed close comes back as a value and not as a timeout.
    upstream_saw_close.set_value(wire.peer_closed_within(seconds(30)));
  });
  {
    RawClient client(rig->port());
    client.send(raw_request(rig->port(), "GET", "/events"));
    client.read_head();
    EXPECT_EQ(client.next_body(), "data: hello\n\n");
  }
  // Must be an ASSERT: get() below would block if the result were not there yet.
  ASSERT_EQ(saw_close.wait_for(seconds(40)), std::future_status::ready);
  EXPECT_TRUE(saw_close.get());
}

// One way of breaking off. `sent_body` is what goes on the wire, framing included, while
// `received_body` is the payload the client should get, so the two differ for chunked bodies.
struct CutCase {
  const char* name;
  std::string head;
  std::string sent_body;
  std::string received_body;
};

// ProxyTest already is a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class UpstreamCut : public ProxyTest, public testing::WithParamInterface<CutCase> {};

// A body that breaks off upstream breaks off for the client too, never ending as if whole.
TEST_P(UpstreamCut, ReachesTheClientAsACut) {
  const auto& c = GetParam();
  lan.on("/stream/1", [&c](const SeenRequest&, Wire& wire) {
    wire.send(c.head);
    wire.send(c.sent_body);
    // The pause lets the body bytes travel ahead, so that the cut comes as an event of its own
    // after them.
    std::this_thread::sleep_for(milliseconds(100));
    wire.cut();
  });
  RawClient client(rig->port());
  client.send(raw_request(rig->port(), "GET", "/stream/1"));
  const auto reply = client.read_reply();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, c.received_body);
  // The status and the bytes so far are right in each case; only this flag tells the client that
  // the body is short.
  EXPECT_FALSE(reply.complete);
  EXPECT_EQ(rig->state().active_lan_client.get(), std::optional<std::size_t>(0));
}

// The sized bodies stop at 500 of 1000 and 5000 of 100,000 bytes. The chunked one stops after a
// whole chunk, so the missing zero-size chunk is the only sign that it was cut. The names become
// part of the test names, where gtest wants them unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Framings, UpstreamCut,
    testing::Values(CutCase{"SmallSized", "HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n\r\n",
                            std::string(500, 'm'), std::string(500, 'm')},
                    CutCase{"Sized", "HTTP/1.1 200 OK\r\ncontent-length: 100000\r\n\r\n",
                            std::string(5000, 's'), std::string(5000, 's')},
                    CutCase{"Chunked", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n",
                            chunk(std::string(3000, 'c')), std::string(3000, 'c')}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace nuvex::tests::proxy
