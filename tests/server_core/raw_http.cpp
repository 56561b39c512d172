/*
 * Builds HTTP/1.1 requests as plain text, sends them over a blocking loopback socket and parses
 * the replies with Beast. A connection keeps one buffer for its whole life, so bytes read past the
 * end of one reply are there for the next receive. Several requests can thus go out in one send
 * and be answered one by one. A round trip opens a connection, sends once, receives once and
 * closes.
 */
#include "raw_http.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace nuvex::test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

std::optional<std::string> RawReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (boost::beast::iequals(n, name)) return v;
  }
  return std::nullopt;
}

RawConnection::RawConnection(std::uint16_t port) : socket_(io_) {
  socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  timeval wait{20, 0};
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

void RawConnection::send(const std::string& bytes) {
  asio::write(socket_, asio::buffer(bytes));
}

std::optional<RawReply> RawConnection::receive(bool reply_to_head) {
  bhttp::response_parser<bhttp::string_body> parser;
  // Lifts Beast's default limit, so that a long reply is not taken for an error.
  parser.body_limit(boost::none);
  // Ends the reply at its head, whatever content-length it announces.
  if (reply_to_head) parser.skip(true);
  boost::system::error_code ec;
  bhttp::read(socket_, buffer_, parser, ec);
  if (ec) return std::nullopt;
  RawReply reply;
  reply.status = parser.get().result_int();
  for (const auto& field : parser.get()) {
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  reply.body = parser.get().body();
  reply.keep_alive = parser.get().keep_alive();
  return reply;
}

bool RawConnection::closed_by_server() {
  char byte = 0;
  boost::system::error_code ec;
  const std::size_t n = socket_.read_some(asio::buffer(&byte, 1), ec);
  // A reset counts as closing too: the system may send one when a socket is closed with unread
  // input.
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

std::string raw_request(std::uint16_t port, std::string_view method, std::string_view target,
                        std::vector<std::pair<std::string, std::string>> headers, std::string_view body) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    if (boost::beast::iequals(name, "host")) {
      has_host = true;
      // The host counts as given although no line is written, which keeps the default below from
      // being added.
      if (value == "-") continue;
    }
    out += name + ": " + value + "\r\n";
  }
  if (!has_host) out += "host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!body.empty()) out += "content-length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::optional<RawReply> round_trip(std::uint16_t port, const std::string& request, bool reply_to_head) {
  RawConnection connection(port);
  connection.send(request);
  return connection.receive(reply_to_head);
}

}  // namespace nuvex::test
