#pragma once
// One client connection (plain TCP or TLS over TCP) and the pool of idle keep-alive ones.
// A connection belongs to the execution context that opened it and is used by one exchange at a
// time; `executor` is the one of its current user, through which other threads cancel it.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/asio/moving_deadline.hpp"
#include "platform/http/stream.hpp"

namespace nuvex::platform::http::detail {

// Marks a connection as in use for the demand count of its key and context; released when the
// connection is parked or gone.
class InUse {
 public:
  InUse() = default;
  explicit InUse(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) { ++*count_; }
  InUse(InUse&&) noexcept = default;
  InUse& operator=(InUse&& other) noexcept {
    release();
    count_ = std::move(other.count_);
    return *this;
  }
  ~InUse() { release(); }
  void release() {
    if (count_) --*count_;
    count_.reset();
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

struct Connection {
  // Plain TCP, or TLS when `tls` is given.
  Connection(boost::asio::any_io_executor executor, std::string key, boost::asio::ssl::context* tls);

  boost::asio::ip::tcp::socket& socket() { return stream.socket(); }
  // Nothing has come in on it that an exchange has not read: a kept connection that holds
  // more than its last reply could only hand stray bytes to the next request as its reply.
  bool nothing_unread() const { return buffer.size() == 0 && !stream.has_unread_input(); }
  // Sets the deadline for the operations started from now on (none: no deadline). When it
  // passes, the connection is closed and `deadline.expired()` tells why its operations failed.
  void arm(std::optional<std::chrono::steady_clock::time_point> deadline);

  boost::asio::any_io_executor executor;
  boost::asio::execution_context* context;
  std::string key;  // declared before `stream`: its TLS connection refers to it
  Stream stream;
  // Rather than the stream's own timeouts, which set and cancel a timer for every operation.
  MovingDeadline deadline;
  boost::beast::flat_buffer buffer;
  std::string head_text;  // the request head being written, its room kept for the next
  std::chrono::steady_clock::time_point idle_since;
  bool reused = false;
  InUse in_use;
};

// Idle connections by key and execution context. Thread-safe; `mutex_` guards `contexts_`. A
// parked connection never outlives its execution context: the context's shutdown closes it first.
// Each key's idle connections on a context form a stack: the most recently parked is taken first,
// so when demand falls the ones underneath idle on until they expire. A stack keeps as many as
// were in use at once within the last keep period (at least `min_per_key`), so a steady load
// finds an idle connection for each of its requests rather than opening new ones.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(std::chrono::steady_clock::duration keep, std::size_t min_per_key)
      : keep_(keep), min_per_key_(min_per_key) {}

  // The most recently parked connection for this key on this executor's context, if any; it
  // then belongs to `executor`.
  std::shared_ptr<Connection> take(const std::string& key, const boost::asio::any_io_executor& executor);
  // Counts a connection just opened as in use, until it is parked or gone.
  void lend(Connection& connection);
  void park(std::shared_ptr<Connection> connection);
  std::size_t idle_count() const;
  // Closes the idle connections that belong to `context`, which is shutting down.
  void drop_context(const boost::asio::execution_context* context);

 private:
  struct Stack {
    std::vector<std::shared_ptr<Connection>> idle;  // oldest first
    std::shared_ptr<std::atomic<std::size_t>> in_use = std::make_shared<std::atomic<std::size_t>>(0);
    std::size_t peak = 0;  // most in use at once since `peak_at`
    std::chrono::steady_clock::time_point peak_at;
  };
  using Stacks = std::map<std::string, Stack, std::less<>>;

  void mark_in_use(Connection& connection, Stack& stack, std::chrono::steady_clock::time_point now);

  const std::chrono::steady_clock::duration keep_;
  const std::size_t min_per_key_;
  mutable std::mutex mutex_;
  std::map<const boost::asio::execution_context*, Stacks> contexts_;
};

}  // namespace nuvex::platform::http::detail
