/*
 * Speaks HTTP/1.1 to a loopback port over a bare socket, so a test controls the exact bytes sent
 * and sees how a reply ends. Received bytes gather in in_, feed() passes them to the parser, and
 * what the parser leaves stays for the next reply on the same connection. Call read_head() first,
 * then next_body() until it returns an empty string; read_reply() does both. Only then does the
 * reply's complete flag say whether the body ended as its framing demands.
 */
#include "support/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <cerrno>
#include <stdexcept>

namespace nuvex::test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

std::optional<std::string> RawReply::header(std::string_view name) const {
  return first_value(headers, name);
}

std::vector<std::string> RawReply::names() const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) out.push_back(n);
  return out;
}

// Headers go out as given and in order. A missing host is filled in, and a host of "-" sends the
// request without one. Only a body that is not empty gets a content-length.
std::string raw_request(std::uint16_t port, std::string_view method, std::string_view target,
                        const HeaderList& headers, std::string_view body) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    if (boost::beast::iequals(name, "host")) {
      has_host = true;
      if (value == "-") continue;
    }
    out += name + ": " + value + "\r\n";
  }
  // Puts host right behind the request line: in "GET / HTTP/1.1" the line break is found at 14, so
  // the insert is at 16.
  if (!has_host) out.insert(out.find("\r\n") + 2, "host: 127.0.0.1:" + std::to_string(port) + "\r\n");
  if (!body.empty()) out += "content-length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

RawClient::RawClient(std::uint16_t port, std::chrono::milliseconds receive_limit)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), receive_limit_(receive_limit) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run for an object whose constructor throws, so the descriptor is
    // closed here.
    close();
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
}

RawClient::~RawClient() {
  close();
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless, as when the destructor follows an explicit close().
  fd_ = -1;
}

void RawClient::send(std::string_view bytes) {
  if (!send_until_refused(bytes)) throw std::runtime_error("the server stopped reading");
}

bool RawClient::send_until_refused(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error instead of a SIGPIPE that would end the process.
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

namespace {

bool readable_within(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  // A hang-up or socket error also counts as readable; the recv that follows then reports it.
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

void RawClient::feed() {
  boost::system::error_code ec;
  // Beast takes only whole header lines, so what it leaves waits for the next bytes.
  while (!in_.empty() && !parser_->is_done()) {
    const auto used = parser_->put(asio::buffer(in_), ec);
    in_.erase(0, used);
    if (ec == bhttp::error::need_more) break;
    if (ec) throw std::runtime_error("bad reply: " + ec.message());
  }
}

bool RawClient::receive_more() {
  // The limit applies to each wait for bytes, not to the whole reply, so a slow but steady body
  // may take longer.
  if (!readable_within(fd_, receive_limit_)) throw std::runtime_error("no reply from the server in time");
  std::array<char, 64 * 1024> buffer{};
  const auto got = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (got < 0) return false;  // a reset: not an end any framing counts as complete
  if (got == 0) {
    boost::system::error_code ec;
    // Completes a body that is ended by the close; one cut short of its length or last chunk stays
    // unfinished.
    parser_->put_eof(ec);
    return false;
  }
  in_.append(buffer.data(), static_cast<std::size_t>(got));
  feed();
  return true;
}

void RawClient::read_head(bool reply_to_head) {
  parser_.emplace();
  // Eager parsing lets one put run on from the head into the body.
  parser_->eager(true);
  parser_->body_limit(boost::none);
  // A reply to HEAD may announce a length with no body behind it; without skip the parser would
  // wait for those bytes.
  parser_->skip(reply_to_head);
  reply_ = RawReply{};
  ended_ = false;
  feed();  // what came after the previous reply
  while (!parser_->is_header_done()) {
    if (!receive_more()) throw std::runtime_error("connection closed before a reply head");
  }
  const auto& message = parser_->get();
  reply_.status = message.result_int();
  for (const auto& field : message) {
    reply_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  reply_.keep_alive = message.keep_alive();
}

// Hands over what has arrived since the last call and empties the parser's body, so no byte is
// returned twice. Waiting data is checked before the end, so the bytes received ahead of a close
// still come out. An empty string means the end, and only then is complete set.
std::string RawClient::next_body() {
  for (;;) {
    auto& body = parser_->get().body();
    if (!body.empty()) {
      std::string out;
      out.swap(body);
      return out;
    }
    if (ended_ || parser_->is_done()) {
      ended_ = true;
      reply_.complete = parser_->is_done();
      return {};
    }
    if (!receive_more()) ended_ = true;
  }
}

RawReply RawClient::read_reply(bool reply_to_head) {
  read_head(reply_to_head);
  for (std::string part = next_body(); !part.empty(); part = next_body()) reply_.body += part;
  return reply_;
}

// Timeouts, malformed replies and cut bodies all become an empty result; use read_reply() to see a
// partial reply.
std::optional<RawReply> RawClient::receive(bool reply_to_head) {
  try {
    auto reply = read_reply(reply_to_head);
    if (reply.complete) return reply;
  } catch (const std::runtime_error&) {
  }
  return std::nullopt;
}

// Unread bytes mean the answer is no. A byte that arrives during the check is taken off the socket
// and dropped, so read expected replies first.
bool RawClient::closed_by_server() {
  if (!in_.empty() || !readable_within(fd_, receive_limit_)) return false;
  char byte = 0;
  const auto got = ::recv(fd_, &byte, 1, 0);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

// Uses a new connection for each call and closes it on return, also when sending throws.
std::optional<RawReply> round_trip(std::uint16_t port, const std::string& request, bool reply_to_head) {
  RawClient client(port);
  client.send(request);
  return client.receive(reply_to_head);
}

}  // namespace nuvex::test
