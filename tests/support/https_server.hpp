#pragma once
// A real HTTP or HTTPS server on a loopback address for tests, scripted per request. Each
// connection is served by a thread of its own with blocking I/O, so a script may sleep, stall or
// cut a body without holding up other connections. Certificates come from a throwaway CA made
// at test time (scripts/make-test-ca.sh).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

struct SeenRequest {
  std::string method;
  std::string target;
  TestHeaders headers;  // in the order received
  std::string body;
  std::size_t connection = 0;  // 1 for the first connection accepted, and so on
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
  unsigned status = 200;
  TestHeaders headers;
  std::vector<std::string> body;  // sent piece by piece
  bool chunked = false;           // else a content-length for the whole body
  bool close_delimited = false;   // neither: the body ends when the connection closes
  std::chrono::milliseconds head_delay{0};
  std::chrono::milliseconds gap{0};  // pause before every piece but the first
  // Runs on the connection's thread before piece i is sent (a test can hold it there).
  std::function<void(std::size_t)> before_piece;
  // After this many pieces: stall (keep the connection open, send nothing more) or cut (close).
  std::optional<std::size_t> stall_after;
  std::optional<std::size_t> cut_after;
  bool close_before_reply = false;  // close without sending a byte
  bool close_after = false;         // "connection: close" and close
};

class TestServer {
 public:
  enum class Transport { plain, tls };
  // Listens on `address`:`port` (0: any free port). `certs` is needed for TLS.
  explicit TestServer(Transport transport, const TestCertificates* certs = nullptr,
                      const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  // Replies for each request; by default 200 with body "ok".
  void set_script(std::function<ScriptedReply(const SeenRequest&)> script);
  std::vector<SeenRequest> requests() const;
  std::size_t connections_accepted() const;
  // TLS handshakes that resumed an earlier session instead of checking a certificate again.
  std::size_t sessions_resumed() const;
  // Closes every connection that waits for its next request; returns how many it closed.
  std::size_t close_idle_connections();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nuvex::test
