/*
 * Speaks HTTP/1.1 over a blocking loopback socket: request bytes go out as given, and Beast parses
 * what comes back. receive_more moves bytes from the socket through in_ into the parser, read_head
 * drives it until the head is complete, and next_body hands out body text as it arrives. read_head
 * must come before next_body, because it creates a fresh parser and reply for each response.
 */
#include "loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <boost/beast/core/string.hpp>
#include <stdexcept>

namespace nuvex::tests::proxy {

namespace bhttp = boost::beast::http;

std::string request_text(std::string_view method, std::string_view target, std::uint16_t port,
                         const HeaderList& headers, std::string_view body) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  out += "host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  if (!body.empty()) out += "content-length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::optional<std::string> LoopbackReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (boost::beast::iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> LoopbackReply::names() const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) out.push_back(n);
  return out;
}

LoopbackClient::LoopbackClient(std::uint16_t port, std::chrono::seconds receive_limit) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // A recv that waits longer than this fails with -1, which receive_more turns into an exception,
  // so a silent server cannot hang a test.
  timeval limit{static_cast<time_t>(receive_limit.count()), 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the loopback server");
  }
}

LoopbackClient::~LoopbackClient() {
  close();
}

void LoopbackClient::close() {
  // The -1 set afterwards makes a second call harmless: the destructor also runs after an explicit
  // close, when the descriptor number may already belong to another socket.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LoopbackClient::send(std::string_view bytes) {
  if (!send_until_refused(bytes)) throw std::runtime_error("the loopback server stopped reading");
}

bool LoopbackClient::send_until_refused(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return instead of a SIGPIPE that would end the test program.
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool LoopbackClient::receive_more() {
  std::array<char, 64 * 1024> buffer{};
  const auto got = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (got < 0) throw std::runtime_error("no reply from the loopback server in time");
  boost::system::error_code ec;
  if (got == 0) {
    // Completes a reply whose body runs to the end of the connection. One cut short of its
    // content-length or last chunk stays unfinished, and next_body reports that through complete.
    parser_->put_eof(ec);
    return false;
  }
  in_.append(buffer.data(), static_cast<std::size_t>(got));
  // Beast takes only whole header lines, so what it leaves waits for the next bytes.
  while (!in_.empty() && !parser_->is_done()) {
    const auto used = parser_->put(boost::asio::buffer(in_), ec);
    in_.erase(0, used);
    if (ec == bhttp::error::need_more) break;
    if (ec) throw std::runtime_error("bad reply: " + ec.message());
  }
  return true;
}

void LoopbackClient::take_head() {
  const auto& message = parser_->get();
  reply_.status = message.result_int();
  for (const auto& field : message) {
    reply_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
}

void LoopbackClient::read_head(bool head_request) {
  parser_.emplace();
  // Lets one put go on from the head into the body bytes that follow it.
  parser_->eager(true);
  parser_->body_limit(boost::none);
  // A HEAD reply may announce a content-length with no body after it; without skip the parser
  // would wait for those bytes.
  parser_->skip(head_request);
  reply_ = LoopbackReply{};
  ended_ = false;
  while (!parser_->is_header_done()) {
    if (!receive_more()) throw std::runtime_error("connection closed before a reply head");
  }
  take_head();
}

std::string LoopbackClient::next_body() {
  for (;;) {
    auto& body = parser_->get().body();
    if (!body.empty()) {
      std::string out;
      // The swap empties the parser's own body string, so the next call returns only newer bytes.
      // Pending text is handed out before the end is looked at, so the last piece is not lost.
      out.swap(body);
      return out;
    }
    if (ended_ || parser_->is_done()) {
      ended_ = true;
      reply_.complete = parser_->is_done();
      return {};
    }
    if (!receive_more()) {
      ended_ = true;
    }
  }
}

LoopbackReply LoopbackClient::read_reply(bool head_request) {
  read_head(head_request);
  for (std::string part = next_body(); !part.empty(); part = next_body()) reply_.body += part;
  return reply_;
}

}  // namespace nuvex::tests::proxy
