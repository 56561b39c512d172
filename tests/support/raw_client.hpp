#pragma once
// A plain blocking HTTP/1.1 client on a loopback port for tests: the bytes sent are exactly those
// written, and a reply is read with its headers in order, as it comes and with how it ended.
// Every wait is bounded, so that a hang fails the test instead of stalling it.

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/header_list.hpp"

namespace nuvex::test {

struct RawReply {
  unsigned status = 0;
  HeaderList headers;  // as received, in order
  std::string body;
  bool keep_alive = false;
  bool complete = false;  // the body ended as its framing said, not by a cut

  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  std::vector<std::string> names() const;
};

// A request with "host: 127.0.0.1:PORT" unless `headers` carries a host of its own ("host: -"
// sends none), and a content-length when `body` is not empty.
std::string raw_request(std::uint16_t port, std::string_view method, std::string_view target,
                        const HeaderList& headers = {}, std::string_view body = {});

class RawClient {
 public:
  // Connects to 127.0.0.1:`port`; every read waits at most `receive_limit`.
  explicit RawClient(std::uint16_t port, std::chrono::milliseconds receive_limit = std::chrono::seconds(30));
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Throws when the server stopped reading.
  void send(std::string_view bytes);
  // As much as the server takes before it stops reading; false when it stopped early.
  bool send_until_refused(std::string_view bytes);

  // The reply as far as it came (see `complete`); `reply_to_head` for replies to HEAD, which have
  // no body. Throws when no head came or the server stayed silent past the limit.
  RawReply read_reply(bool reply_to_head = false);
  // A whole reply, or nothing when the connection ended, the body was cut or the server was silent.
  std::optional<RawReply> receive(bool reply_to_head = false);

  // The same in steps: the head, then body bytes as they come. `next_body` returns an empty text
  // once the body has ended (cleanly or not: see `reply().complete`).
  void read_head(bool reply_to_head = false);
  std::string next_body();
  const RawReply& reply() const { return reply_; }

  // True when the server closes the connection within the limit, with nothing more sent.
  bool closed_by_server();
  void close();

 private:
  bool receive_more();  // false at the end of the connection
  void feed();          // gives the parser what it can take of `in_`

  // A plain blocking socket: tests hold a thousand of these, and an Asio socket would bring a
  // reactor (three more descriptors) with each.
  int fd_ = -1;
  std::chrono::milliseconds receive_limit_;
  std::string in_;  // received bytes the parser has not taken yet
  std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser_;
  RawReply reply_;
  bool ended_ = false;
};

// One request on a fresh connection; its reply if a whole one came.
std::optional<RawReply> round_trip(std::uint16_t port, const std::string& request,
                                   bool reply_to_head = false);

}  // namespace nuvex::test
