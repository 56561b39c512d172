#pragma once
// What a route handler sees of a request: its head, and its body, read on demand up to the
// route's limit.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nuvex::server {

class SocketReadiness;

struct CollectedBody {
  enum class Outcome { complete, over_limit, failed };
  Outcome outcome = Outcome::complete;
  std::string bytes;  // empty unless complete
  bool complete() const { return outcome == Outcome::complete; }
};

using RequestHead = boost::beast::http::request_header<>;
// Reads the body (once) with the given limit.
using BodySource = std::function<boost::asio::awaitable<CollectedBody>(std::size_t limit)>;

class IncomingRequest {
 public:
  // `socket` is the connection's own and `readiness` its wait for the client to send or close,
  // both valid while the handler runs (a long poll or a relayed stream watches them to notice a
  // client that has gone); none in tests that build requests.
  IncomingRequest(RequestHead head, std::size_t body_limit, BodySource body,
                  boost::asio::ip::tcp::socket* socket = nullptr, SocketReadiness* readiness = nullptr);

  const RequestHead& head() const { return head_; }
  boost::beast::http::verb verb() const { return head_.method(); }
  std::string_view method() const { return head_.method_string(); }
  std::string_view target() const { return head_.target(); }  // path and query as received
  std::string_view path() const;
  std::string_view query() const;  // without "?"; empty when none
  std::optional<std::string_view> header(std::string_view name) const;

  boost::asio::ip::tcp::socket* socket() const { return socket_; }
  SocketReadiness* readiness() const { return readiness_; }

  std::size_t body_limit() const { return body_limit_; }
  // The whole body, at most `body_limit()` bytes; a second call gives an empty body.
  boost::asio::awaitable<CollectedBody> read_body();

 private:
  RequestHead head_;
  std::size_t body_limit_;
  BodySource body_;
  boost::asio::ip::tcp::socket* socket_;
  SocketReadiness* readiness_;
};

// The path of a request target: everything before "?".
std::string_view path_of(std::string_view target);

}  // namespace nuvex::server
