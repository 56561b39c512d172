/*
 * A small HTTP server on the loopback interface that plays scripted replies, with delays, small
 * chunks and early cuts, to try out a streaming client. One thread accepts connections and starts
 * a further thread for each, which reads the request path, looks up its reply and sends it piece
 * by piece. The mutex guards the replies, the progress counts and the lists of sockets and
 * threads. Shutdown wakes every thread through its socket and then joins it.
 */
#include "player_stream/drip_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace nuvex::player::test {

namespace {

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error return; otherwise SIGPIPE would end the whole test process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to the end of the request head; returns the request path, or "" on failure.
std::string read_request_path(int fd) {
  std::string head;
  char buffer[1024];
  // The blank line can be split between two reads, so the whole text so far is searched each time.
  // The size limit ends the loop for a head that never finishes.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return {};
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const auto first_space = head.find(' ');
  const auto second_space = head.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return {};
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the two characters "/a".
  return head.substr(first_space + 1, second_space - first_space - 1);
}

}  // namespace

DripServer::DripServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname() below finds out which one.
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("test server cannot listen");
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

DripServer::~DripServer() {
  // Set before the shutdown, so that the accept loop sees the flag when its accept fails. Once
  // that thread is joined, no new connection can be added to the lists.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined without the lock, because each handler needs the mutex
    // to finish.
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
}

void DripServer::serve(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
  served_[path] = {};
}

std::string DripServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::size_t DripServer::sent(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // at() throws std::out_of_range for a path that was never passed to serve().
  return served_.at(path).sent;
}

bool DripServer::client_left(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return served_.at(path).client_left;
}

void DripServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    // The socket is listed before its thread starts, and the handler needs this same lock to
    // remove it, so the removal cannot come first.
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { handle(fd); });
  }
}

void DripServer::handle(int fd) {
  const std::string path = read_request_path(fd);
  Reply reply;
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    if (auto found = replies_.find(path); found != replies_.end()) {
      // Copied, so the slow sending below runs without the lock and a later serve() cannot change
      // a reply halfway.
      reply = found->second;
      known = true;
    }
  }
  if (!known) reply = Reply{.status = 404, .body = "not here"};
  const auto wait = [&](std::chrono::milliseconds pause) {
    // Sleeps in steps of at most 10 ms, so a long pause does not hold up the destructor: 25 ms
    // becomes 10, 10 and 5.
    for (auto left = pause; left.count() > 0 && !stopping_; left -= std::chrono::milliseconds(10))
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
  };
  wait(reply.head_delay);
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nconnection: close\r\n";
  // Declares the full body size even if the reply is cut earlier, so the client can tell that
  // bytes are lacking.
  if (reply.declare_length) head += "content-length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "\r\n";
  bool ok = !stopping_ && send_all(fd, head.data(), head.size());
  std::size_t at = 0;
  // With a body of 10 bytes, cut_after 6 and chunk 4, the loop sends 4 and then 2 bytes, and the
  // connection is reset at 6.
  const std::size_t end = std::min(reply.body.size(), reply.cut_after);
  while (ok && at < end && !stopping_) {
    const std::size_t n = std::min(reply.chunk, end - at);
    ok = send_all(fd, reply.body.data() + at, n);
    if (ok) at += n;
    {
      std::lock_guard lock(mutex_);
      if (known) served_[path].sent = at;
    }
    if (ok && at < end) wait(reply.pause);
  }
  {
    std::lock_guard lock(mutex_);
    if (known && !ok) served_[path].client_left = true;
    // Removed before the close, since the system may reuse the number at once and the destructor
    // would then shut down a different socket.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  // A cut is an abrupt close (RST), so the client cannot take it for a normal end.
  if (at < reply.body.size()) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(fd);
}

}  // namespace nuvex::player::test
