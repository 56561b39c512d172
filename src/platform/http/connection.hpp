#pragma once
// One client connection (plain TCP or TLS over TCP) and the pool of idle keep-alive ones.
// A connection belongs to the execution context that opened it and is used by one exchange at a
// time; `executor` is the one of its current user, through which other threads cancel it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace nuvex::platform::http::detail {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

struct Connection {
  Connection(boost::asio::any_io_executor executor, std::string key);
  Connection(boost::asio::any_io_executor executor, std::string key, boost::asio::ssl::context& tls);

  boost::beast::tcp_stream& tcp();
  // Sets the deadline for the operations started from now on (none: no deadline).
  void arm(std::optional<std::chrono::steady_clock::time_point> deadline);

  boost::asio::any_io_executor executor;
  boost::asio::execution_context* context;
  std::string key;
  std::variant<PlainStream, TlsStream> stream;
  boost::beast::flat_buffer buffer;
  std::chrono::steady_clock::time_point idle_since;
  bool reused = false;
};

// Idle connections by key. Thread-safe; `mutex_` guards `idle_`. A parked connection never
// outlives its execution context: the context's shutdown closes it first.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(std::chrono::steady_clock::duration keep, std::size_t max_per_key)
      : keep_(keep), max_per_key_(max_per_key) {}

  // The most recently parked connection for this key on this executor's context, if any; it
  // then belongs to `executor`.
  std::shared_ptr<Connection> take(const std::string& key, const boost::asio::any_io_executor& executor);
  void park(std::shared_ptr<Connection> connection);
  std::size_t idle_count() const;
  // Closes the idle connections that belong to `context`, which is shutting down.
  void drop_context(const boost::asio::execution_context* context);

 private:
  const std::chrono::steady_clock::duration keep_;
  const std::size_t max_per_key_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Connection>> idle_;
};

}  // namespace nuvex::platform::http::detail
