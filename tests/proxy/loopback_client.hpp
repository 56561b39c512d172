#pragma once
// A plain HTTP/1.1 client for the loopback server, on a raw socket with receive time-outs, so a
// test sees the exact status, headers and framing, and whether a reply ended cleanly.

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nuvex::tests::proxy {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as raw bytes: the request line, "host: 127.0.0.1:PORT", `headers`, and a
// content-length when `body` is not empty.
std::string request_text(std::string_view method, std::string_view target, std::uint16_t port,
                         const HeaderList& headers = {}, std::string_view body = {});

struct LoopbackReply {
  unsigned status = 0;
  HeaderList headers;  // as received, in order
  std::string body;
  bool complete = false;  // the body ended as its framing said, not by a cut

  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> names() const;
};

class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port, std::chrono::seconds receive_limit = std::chrono::seconds(30));
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  void send(std::string_view bytes);
  // As much as the server takes before it stops reading; false when it stopped early.
  bool send_until_refused(std::string_view bytes);
  // A whole reply; `head_request` for replies to HEAD, which have no body.
  LoopbackReply read_reply(bool head_request = false);

  // The same in steps: the head, then body bytes as they come. `next_body` returns an empty
  // text once the body has ended (cleanly or not: see `reply().complete`).
  void read_head(bool head_request = false);
  std::string next_body();
  const LoopbackReply& reply() const { return reply_; }

  void close();

 private:
  bool receive_more();  // false at the end of the connection
  void take_head();

  int fd_ = -1;
  std::string in_;  // received bytes the parser has not taken yet
  std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser_;
  LoopbackReply reply_;
  bool ended_ = false;
};

}  // namespace nuvex::tests::proxy
