#pragma once
// HTTP/1.1 client over plain TCP or TLS (OpenSSL), in two forms:
//  - asynchronous: `co_await client.send(request)` on any Asio executor, then
//    `co_await response.read_some(buffer)` until `done`; nothing more is read from the socket
//    until the caller asks for it (backpressure);
//  - blocking: `client.send_blocking(request)` from a plain thread, then
//    `response.read_some(buffer)`; a `CancelHandle` ends it from any other thread.
// A `TransportError` means no response head arrived; an HTTP error status is a normal
// response; a body that fails midway is reported by `read_some`. No redirects are followed and
// no compression is asked for. Idle keep-alive connections are kept per client and reused, and a
// new TLS connection resumes the session of the last one to the same host; a
// reused connection that fails before any response byte is retried once on a fresh one, when
// the request can safely run twice (`safe_to_send_again`).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace nuvex::platform::http {

class SystemRoots;

using Duration = std::chrono::steady_clock::duration;

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// Each limit is off unless set.
struct Limits {
  std::optional<Duration> connect;        // name resolution, TCP connect and TLS handshake
  std::optional<Duration> response_head;  // from the start of sending until the head is in
  std::optional<Duration> body_idle;      // longest wait for the next body bytes
  std::optional<Duration> whole;          // the whole request, body included
};

// Thread-safe: `cancel` may be called from any thread, before or while the request runs. A
// cancelled request ends with `ErrorKind::cancelled` (before the head) or a body error.
class CancelHandle {
 public:
  void cancel();
  bool cancelled() const;

  // Used by the client: `on_cancel` runs once, at once if already cancelled. Returns a token
  // for `forget`, after which the callback no longer runs.
  std::size_t watch(std::function<void()> on_cancel);
  void forget(std::size_t token);

 private:
  mutable std::mutex mutex_;  // guards every member below
  bool cancelled_ = false;
  std::size_t next_token_ = 1;
  // A request has one watcher at a time, kept here; the map takes any others.
  std::size_t first_token_ = 0;
  std::function<void()> first_;
  std::map<std::size_t, std::function<void()>> watchers_;
};

namespace detail {
struct Origin;
}

// A base URL that requests name paths under, parsed once for all of them.
class BaseUrl {
 public:
  // None unless `url` is an absolute http or https URL with a host and no query, so that any path
  // and query can follow it.
  static std::shared_ptr<const BaseUrl> parse(std::string_view url);
  BaseUrl(std::shared_ptr<const detail::Origin> origin, std::string path)
      : origin_(std::move(origin)), path_(std::move(path)) {}
  const std::shared_ptr<const detail::Origin>& origin() const { return origin_; }
  const std::string& path() const { return path_; }

 private:
  std::shared_ptr<const detail::Origin> origin_;
  std::string path_;  // empty for the root
};

// A path and query in origin form ("/" and the path, then any "?" and query), checked once, so
// that a request under a base need not check it again.
class OriginForm {
 public:
  // None unless `text` is in origin form.
  static std::optional<OriginForm> parse(std::string_view text);
  const std::string& text() const { return text_; }

 private:
  explicit OriginForm(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct Request {
  std::string method = "GET";
  // Absolute, http or https; with a `base`, the path and query (origin form) that follows it.
  std::string url;
  std::shared_ptr<const BaseUrl> base;  // optional
  std::optional<OriginForm> path;       // with a `base`, taken in place of `url`
  std::vector<Header> headers;          // sent in this order after "host" (unless given here)
  std::string body;                     // sent with a content-length when not empty
  Limits limits;
  std::shared_ptr<CancelHandle> cancel;  // optional
  // Runs once, on the request's executor, when the request first waits on the network: before a
  // fresh connection is opened, or once a kept one has taken the request and its reply is
  // awaited. Work that can overlap the server's goes here.
  std::function<void()> on_wait;  // optional
};

enum class ErrorKind {
  bad_url,    // not an absolute http or https URL
  resolve,    // the host name did not resolve
  connect,    // no TCP connection
  tls,        // handshake or certificate check failed
  io,         // sending the request or reading the head failed
  bad_reply,  // the head was not valid HTTP/1.x
  timeout,    // a limit ran out
  cancelled,
};

struct TransportError {
  ErrorKind kind = ErrorKind::io;
  std::string message;
  // Some of the request was handed to the connection, so the server may have it (and may
  // have acted on it). False when the failure came before: lookup, connect, handshake, or a
  // write that took no byte.
  bool request_sent = false;
};

// GET, HEAD, PUT, DELETE and OPTIONS: running one twice does what running it once does.
bool is_idempotent(std::string_view method);

// Whether a request that failed with `error` may be sent again: its method is idempotent, or
// no byte of it left this process.
bool safe_to_send_again(std::string_view method, const TransportError& error);

// One step of reading the body.
struct BodyRead {
  std::size_t size = 0;                 // bytes written to the caller's buffer
  bool done = false;                    // the body is complete (size may still be > 0)
  std::optional<TransportError> error;  // the body failed midway; nothing more will come
};

namespace detail {
class Exchange;
class Pool;
class BlockingRunner;
}  // namespace detail

// The head of a response and its body still to be read. Move-only; dropping it before the body
// is done closes the connection.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  unsigned status() const;
  const std::vector<Header>& headers() const;  // in the order received
  // First value of a header, by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
  // Moves the headers out, for a caller that passes them on; the response has none afterwards.
  std::vector<Header> take_headers();

  // Reads the next body bytes into `buffer`: waits until at least one byte, the end or an error.
  // Must run on the executor that sent the request.
  boost::asio::awaitable<BodyRead> read_some(std::span<char> buffer);

 private:
  friend class Client;
  explicit Response(std::unique_ptr<detail::Exchange> exchange);
  std::unique_ptr<detail::Exchange> exchange_;
};

// Blocking twin of `Response`, for plain threads. Not shareable between threads except through
// the request's `CancelHandle`.
class BlockingResponse {
 public:
  BlockingResponse(BlockingResponse&&) noexcept;
  BlockingResponse& operator=(BlockingResponse&&) noexcept;
  ~BlockingResponse();

  unsigned status() const;
  const std::vector<Header>& headers() const;
  std::optional<std::string> header(std::string_view name) const;
  BodyRead read_some(std::span<char> buffer);

 private:
  friend class Client;
  BlockingResponse(std::shared_ptr<detail::BlockingRunner> runner, Response response);
  std::shared_ptr<detail::BlockingRunner> runner_;
  std::optional<Response> response_;
};

// Either a value or the transport error that kept it from coming.
template <class T>
using Result = nuvex::Result<T, TransportError>;

struct ClientConfig {
  // PEM certificate(s) trusted next to the system roots (OpenSSL's default paths, which
  // `SSL_CERT_FILE` and `SSL_CERT_DIR` can replace).
  std::optional<std::string> extra_root_pem;
  // The system roots, read once for every client that shares them; none: this client reads its
  // own at creation.
  std::shared_ptr<const SystemRoots> system_roots;
  // Host names connected to this address instead of asking the name service; the URL's port is
  // kept, and TLS still sends and checks the host name.
  std::map<std::string, boost::asio::ip::address> pinned_hosts;
  // Longest an idle keep-alive connection is kept for reuse.
  Duration idle_keep = std::chrono::seconds(60);
  // Idle connections kept per host and execution context: as many as were in use there at once
  // within `idle_keep`, and never fewer than this.
  std::size_t max_idle_per_host = 8;
};

// Thread-safe: one client serves any number of threads and executors at once.
class Client {
 public:
  // Fails with a message when the extra root is not a PEM certificate.
  static Result<std::shared_ptr<Client>> create(ClientConfig config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request on the calling coroutine's executor and returns once the head is in.
  boost::asio::awaitable<Result<Response>> send(Request request);

  // Same, blocking the calling thread; the request and its body reads run on the client's own
  // I/O thread, started on first use.
  Result<BlockingResponse> send_blocking(Request request);
  // Starts that I/O thread now, so that the first blocking request does not wait for it to
  // start. A thread that cannot start is left to the first request to report.
  void start_blocking_thread() noexcept;

  // Idle connections currently kept (for tests and diagnostics).
  std::size_t idle_connections() const;

  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace nuvex::platform::http
