#pragma once
// One request and its response on one connection: sending, reading the head, then the body in
// steps the caller paces. Runs on the executor of its connection.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/http/connection.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/resolve.hpp"
#include "platform/http/response_parser.hpp"

namespace nuvex::platform::http::detail {

class Exchange {
 public:
  Exchange(std::shared_ptr<Connection> connection, std::weak_ptr<Pool> pool, Limits limits,
           Deadline whole_deadline, std::shared_ptr<CancelHandle> cancel);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sends the request and reads the head; `on_wait`, when set, runs (and is cleared) once the
  // request has gone out. On failure `got_some_reply` tells whether any byte of a reply had
  // arrived (a reused connection that failed before that may be retried).
  boost::asio::awaitable<std::optional<TransportError>> start(
      const std::string& method, const std::string& target, const std::string& host_header,
      const std::vector<Header>& request_headers, const std::string& body, std::function<void()>& on_wait);
  boost::asio::awaitable<BodyRead> read_some(std::span<char> buffer);

  bool got_some_reply() const { return got_some_reply_; }
  unsigned status = 0;
  std::vector<Header> headers;

 private:
  Deadline deadline_after(std::optional<Duration> limit) const;
  TransportError error_from(const boost::system::error_code& ec, ErrorKind otherwise) const;
  void finish_body();

  std::shared_ptr<Connection> connection_;
  std::weak_ptr<Pool> pool_;
  Limits limits_;
  Deadline whole_deadline_;
  std::shared_ptr<CancelHandle> cancel_;
  std::size_t cancel_token_ = 0;
  std::optional<ResponseParser> parser_;  // fills `headers`
  bool got_some_reply_ = false;
  bool body_done_ = false;
  bool failed_ = false;
};

// Opens a fresh connection: lookup (or pinned address), TCP connect with keep-alive, and the TLS
// handshake that checks the certificate against `host`.
boost::asio::awaitable<Result<std::shared_ptr<Connection>>> open_connection(
    const std::string& host, std::uint16_t port, bool tls, std::string key,
    std::optional<boost::asio::ip::address> pinned, boost::asio::ssl::context* tls_context, Deadline deadline,
    std::shared_ptr<CancelHandle> cancel);

}  // namespace nuvex::platform::http::detail
