#pragma once
// A scripted HTTPS music server for the proxy tests: blocking, one thread per connection, so a
// script can pace its reply byte by byte, wait for the test, or cut the connection anywhere.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nuvex::tests::proxy {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
  bool had_content_length = false;
  bool had_transfer_encoding = false;

  std::vector<std::string> values(std::string_view name) const;
};

// The connection a script answers on.
class Wire {
 public:
  virtual ~Wire() = default;
  // Raw bytes; false once the peer is gone.
  virtual bool send(std::string_view bytes) = 0;
  // Ends the connection without any closing exchange.
  virtual void cut() = 0;
  // Waits for the peer to close its side; true when it did within `limit`.
  virtual bool peer_closed_within(std::chrono::milliseconds limit) = 0;

  // A whole reply with a content-length; `headers` go first, as given.
  bool reply(unsigned status, const std::vector<std::pair<std::string, std::string>>& headers,
             std::string_view body);
};

using Script = std::function<void(const SeenRequest&, Wire&)>;

struct UpstreamOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  std::string cert_chain_pem_file;
  std::string key_pem_file;
  // Closes a kept-alive connection that stays idle this long (silently, as servers do).
  std::optional<std::chrono::milliseconds> idle_close;
};

class UpstreamServer {
 public:
  explicit UpstreamServer(UpstreamOptions options);
  ~UpstreamServer();
  UpstreamServer(const UpstreamServer&) = delete;
  UpstreamServer& operator=(const UpstreamServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Exact path (the query does not count); unknown paths get 404.
  void on(const std::string& path, Script script);
  std::vector<SeenRequest> seen() const;
  std::size_t connections_accepted() const { return accepted_; }
  // Closes the listener and every connection; the port refuses from then on.
  void stop();

 private:
  void accept_loop();
  void serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
  std::optional<Script> script_for(const std::string& target) const;

  UpstreamOptions options_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // guards scripts_, seen_, sockets_, threads_
  std::map<std::string, Script> scripts_;
  std::vector<SeenRequest> seen_;
  std::list<std::weak_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
};

}  // namespace nuvex::tests::proxy
