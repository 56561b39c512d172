#pragma once
// A loopback HTTP/1.1 server for download tests: each path serves a scripted reply (status,
// declared length or not, body in chunks with pauses, a stall, a cut). One thread per connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nuvex::player::test {

struct Reply {
  int status = 200;
  std::string body;
  bool declare_length = true;               // else the end of the body is the end of the connection
  std::size_t chunk = 65536;                // bytes written at a time
  std::chrono::milliseconds pause{0};       // between chunks
  std::chrono::milliseconds head_delay{0};  // before the head
  std::size_t cut_after = SIZE_MAX;         // close the connection after this many body bytes
};

class DripServer {
 public:
  DripServer();  // listens on 127.0.0.1, an ephemeral port
  ~DripServer();
  DripServer(const DripServer&) = delete;
  DripServer& operator=(const DripServer&) = delete;

  void serve(const std::string& path, Reply reply);
  std::string url(const std::string& path) const;
  std::uint16_t port() const { return port_; }

  // Body bytes written for `path` so far, and whether a write found the client gone.
  std::size_t sent(const std::string& path) const;
  bool client_left(const std::string& path) const;

 private:
  struct Served {
    std::size_t sent = 0;
    bool client_left = false;
  };
  void accept_loop();
  void handle(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // guards replies_, served_, connections_
  std::map<std::string, Reply> replies_;
  std::map<std::string, Served> served_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
  std::thread acceptor_;
};

}  // namespace nuvex::player::test
