#pragma once
// A real HTTP or HTTPS server on a loopback address for tests, scripted per path, that records
// every request it reads. Each connection is served by a thread of its own with blocking I/O, so
// a script may pace, stall or cut its reply, or wait for the test, without holding up other
// connections. Certificates come from a throwaway CA made at test time (scripts/make-test-ca.sh).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/header_list.hpp"

namespace nuvex::test {

// A CA and a server certificate for `names` (host names or IP addresses), in a fresh folder.
struct TestCertificates {
  std::string dir;
  std::string ca_file;  // the CA certificate (PEM)
  std::string ca_pem;   // its text
  std::string server_chain_file;
  std::string server_key_file;

  static TestCertificates make(const std::vector<std::string>& names);
};

struct SeenRequest {
  std::string method;
  std::string target;
  HeaderList headers;  // in the order received
  std::string body;
  bool had_content_length = false;
  bool had_transfer_encoding = false;
  std::size_t connection = 0;  // 1 for the first connection accepted, and so on
  // How the reply went so far: body bytes written, and whether a write found the client gone.
  std::size_t body_sent = 0;
  bool client_left = false;

  std::string path() const;  // the target without its query
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
};

enum class Framing {
  length,       // a content-length for the whole body
  chunked,      // one chunk per write
  until_close,  // the body ends when the connection closes
};

struct Reply {
  static constexpr std::size_t never = static_cast<std::size_t>(-1);

  unsigned status = 200;
  HeaderList headers{};
  std::string body{};
  Framing framing = Framing::length;
  std::size_t chunk = 64 * 1024;            // body bytes written at a time
  std::chrono::milliseconds pause{0};       // between chunks
  std::chrono::milliseconds head_delay{0};  // before the head
  std::size_t cut_after = never;            // close the connection after this many body bytes
  bool cut_with_reset = false;              // ... with a reset, which no framing takes for an end
  std::size_t stall_after = never;          // send nothing more after this many, keep it open
  // Runs on the connection's thread before chunk i is written (a test can hold it there).
  std::function<void(std::size_t)> before_chunk{};
  bool close_after = false;  // "connection: close", and close
};

class TestServer;

// The connection a script answers on; valid while the script runs.
class Wire {
 public:
  struct Link;
  Wire(Link& link, std::size_t record) : link_(link), record_(record) {}

  // Raw bytes; false once the peer is gone.
  bool send(std::string_view bytes);
  // A whole reply as scripted; false when the connection ended on the way.
  bool reply(const Reply& reply);
  // Ends the connection without a closing exchange (a FIN, no TLS close_notify) or with a reset.
  void cut();
  void reset();
  // Waits for the peer to close its side; true when it did within `limit`.
  bool peer_closed_within(std::chrono::milliseconds limit);
  // Sleeps; false when the server stops meanwhile.
  bool pause(std::chrono::milliseconds duration);

 private:
  bool send_body(std::string_view wire_bytes, std::size_t body_bytes);
  Link& link_;
  std::size_t record_;  // index of the request in the server's records
};

using Handler = std::function<void(const SeenRequest&, Wire&)>;

// A handler that sends `reply` for every request.
Handler replying(Reply reply);

struct ServerOptions {
  const TestCertificates* tls = nullptr;  // HTTPS with these; else plain HTTP
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  // Closes a kept-alive connection that stays idle this long (silently, as servers do).
  std::optional<std::chrono::milliseconds> idle_close{};
};

class TestServer {
 public:
  // Throws when it cannot listen.
  explicit TestServer(ServerOptions options = {});
  // Nothing when the port is taken.
  static std::unique_ptr<TestServer> listen_if_free(ServerOptions options);
  ~TestServer();
  TestServer(TestServer&&) noexcept = default;
  TestServer& operator=(TestServer&&) = delete;
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  // "http://ADDRESS:PORT" + path, or https.
  std::string url(std::string_view path) const;

  // By exact path (the query does not count); other paths get `otherwise`, by default a bare 404.
  void on(const std::string& path, Handler handler);
  void on(const std::string& path, Reply reply);
  void otherwise(Handler handler);

  std::vector<SeenRequest> requests() const;
  // Waits until a request whose target starts with `prefix` arrived; returns the first such.
  std::optional<SeenRequest> wait_for(std::string_view prefix, std::chrono::milliseconds limit) const;
  std::size_t count(std::string_view prefix) const;
  // Body bytes sent so far to the latest request for `path`, and whether that client left.
  std::size_t sent(std::string_view path) const;
  bool client_left(std::string_view path) const;

  std::size_t connections_accepted() const;
  // TLS handshakes that resumed an earlier session instead of checking a certificate again.
  std::size_t sessions_resumed() const;
  // Closes every connection that waits for its next request; returns how many it closed.
  std::size_t close_idle_connections();
  // Closes the listener and every connection; the port refuses from then on.
  void stop();

  struct State;  // opaque: shared by the server's threads

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nuvex::test
