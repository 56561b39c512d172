/*
 * Lets a test see which HTTP requests a client really sends. The constructor binds the port and
 * starts a thread that accepts connections and gives each a worker; the worker reads one request
 * head, answers, stores the record and wakes the waiting callers. The records and pages are shared
 * under one mutex, and a page has to be set before the request that should get it. The destructor
 * ends the accepting thread first and the workers after it.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (ephemeral port) that records every request's target and
// headers and answers 200 with an open CORS header. One thread, bounded waits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nuvex::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  // Taken once the reading of the head has ended, not when the connection was accepted.
  std::chrono::steady_clock::time_point at;
};

class LoopbackRecorder {
 public:
  // Port 0: an ephemeral one. Check bound() for a fixed port someone else may hold.
  explicit LoopbackRecorder(uint16_t port = 0) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Allows a fixed port to be bound again while connections of an earlier server on it still
    // linger.
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A failure here is only noted, not thrown, so the caller has to ask bound().
    bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listener_, 64) == 0;
    // With port 0 the kernel picks the port, and reading the address back is the way to learn
    // which.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and port are settled.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackRecorder() {
    // The accepting thread sees this within one 100 ms poll. It is joined before the workers
    // because it is the one adding to their list.
    stop_ = true;
    thread_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }
  // The threads hold a pointer to this object, so it must stay where it is.
  LoopbackRecorder(const LoopbackRecorder&) = delete;
  LoopbackRecorder& operator=(const LoopbackRecorder&) = delete;

  [[nodiscard]] uint16_t port() const { return port_; }
  [[nodiscard]] bool bound() const { return bound_; }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until a request whose target starts with `prefix` arrived; returns it.
  std::optional<RecordedRequest> wait_for(const std::string& prefix, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    std::optional<RecordedRequest> found;
    // The condition is tested before any waiting, so a request that came earlier is found at once.
    // The oldest match wins, and after the limit the result is empty.
    arrived_.wait_for(lock, limit, [&] {
      for (const auto& r : requests_) {
        // A match at position 0 means that the target starts with the prefix: /art/ finds
        // /art/7?s=abc.
        if (r.target.rfind(prefix, 0) == 0) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Later requests for exactly `target` get `html` as a page instead of "ok".
  void serve_page(const std::string& target, std::string html) {
    std::lock_guard lock(mutex_);
    pages_[target] = std::move(html);
  }

  size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                             [&](const auto& r) { return r.target.rfind(prefix, 0) == 0; }));
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd watch{listener_, POLLIN, 0};
      // The short limit lets the loop look at stop_ again even when nobody connects.
      if (::poll(&watch, 1, 100) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // One thread a connection: an idle pre-connected socket must not hold up the others.
      workers_.emplace_back([this, connection] {
        handle(connection);
        ::close(connection);
      });
    }
  }

  void handle(int connection) {
    std::string head;
    char buffer[4096];
    // Bounds the wait for a complete head, so a silent client can't hold up the destructor's join
    // for much longer than this.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd watch{connection, POLLIN, 0};
      if (::poll(&watch, 1, 200) <= 0) continue;
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      // The client left before its head was complete, so nothing is recorded.
      if (got <= 0) return;
      head.append(buffer, static_cast<size_t>(got));
    }
    RecordedRequest request;
    request.at = std::chrono::steady_clock::now();
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const size_t space1 = first.find(' ');
    const size_t space2 = first.find(' ', space1 + 1);
    request.method = first.substr(0, space1);
    // In GET /art/7 HTTP/1.1 the spaces are at 3 and 10, so the target is the 6 characters from
    // position 4.
    request.target = first.substr(space1 + 1, space2 - space1 - 1);
    size_t at = line_end + 2;
    while (at < head.size()) {
      const size_t end = head.find("\r\n", at);
      // An empty line ends the headers; anything after it is not looked at.
      if (end == std::string::npos || end == at) break;
      const std::string line = head.substr(at, end - at);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Header names don't depend on case, so one spelling serves every lookup. The unsigned
        // char parameter matters because tolower is undefined for negative values.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        // A repeated header keeps its last value.
        request.headers[name] = line.substr(value);
      }
      at = end + 2;
    }
    std::string type = "text/plain";
    std::string body = "ok";
    {
      // The page is copied and the lock released before sending, so a slow client holds up nobody
      // else.
      std::lock_guard lock(mutex_);
      if (auto page = pages_.find(request.target); page != pages_.end()) {
        type = "text/html";
        body = page->second;
      }
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: " + type +
                              "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    {
      // Stored only after the reply went out, so a client may have its answer a moment before the
      // record exists. Tests should use wait_for rather than read requests() straight away.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    arrived_.notify_all();
  }

  int listener_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;     // guarded by mutex_
  std::map<std::string, std::string> pages_;  // guarded by mutex_
  std::thread thread_;
  std::vector<std::thread> workers_;  // touched by thread_ only, joined after it
};

}  // namespace nuvex::test
