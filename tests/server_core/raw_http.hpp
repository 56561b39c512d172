#pragma once
// A plain blocking HTTP/1.1 client for tests: the bytes sent are exactly those written, and the
// reply is read with its headers in order. Reads give up after a generous time so that a hang
// fails the test instead of stalling it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nuvex::test {

struct RawReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = false;
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  void send(const std::string& bytes);
  // Empty when the server closed the connection or did not answer in time.
  std::optional<RawReply> receive(bool reply_to_head = false);
  // True when the server closes the connection within the wait.
  bool closed_by_server();

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// A request with "host: 127.0.0.1:PORT" unless `headers` carries a host of its own ("host: -"
// sends none), and a content-length when `body` is not empty.
std::string raw_request(std::uint16_t port, std::string_view method, std::string_view target,
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        std::string_view body = {});

// One request on a fresh connection.
std::optional<RawReply> round_trip(std::uint16_t port, const std::string& request,
                                   bool reply_to_head = false);

}  // namespace nuvex::test
