#include "platform/http/connection.hpp"

#include <algorithm>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <iterator>
#include <vector>

#include "platform/asio/socket_peek.hpp"

namespace {

boost::asio::execution_context* context_of(const boost::asio::any_io_executor& executor) {
  return &boost::asio::query(executor, boost::asio::execution::context);
}

// An idle connection has nothing to read. Anything there (the server's close, a TLS closing
// alert) means the server has ended it, and a request sent on it could not be known to have
// gone nowhere.
bool ended_by_server(nuvex::platform::http::detail::Connection& connection) {
  return !connection.nothing_unread() ||
         nuvex::platform::peek_socket(connection.socket()) != nuvex::platform::Peeked::nothing;
}

}  // namespace

namespace nuvex::platform::http::detail {

// Bodies are read through this buffer: room for 64 KiB a read keeps large streams fast.
constexpr std::size_t kReadBufferReserve = 64 * 1024;

Connection::Connection(boost::asio::any_io_executor ex, std::string k, boost::asio::ssl::context* tls)
    : executor(ex),
      context(context_of(ex)),
      key(std::move(k)),
      stream(ex, tls ? tls->native_handle() : nullptr),
      deadline(ex, [this] {
        boost::system::error_code ignored;
        socket().close(ignored);
      }) {
  buffer.reserve(kReadBufferReserve);
}

void Connection::arm(std::optional<std::chrono::steady_clock::time_point> at) {
  if (at) {
    deadline.set(*at);
  } else {
    deadline.clear();
  }
}

namespace {

// Lives in each execution context that has parked connections. Asio shuts services down newest
// first, so this one runs before the socket and timer services its connections still need.
class ParkedConnections : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit ParkedConnections(boost::asio::execution_context& context) : service(context) {}

  void watch(const std::shared_ptr<Pool>& pool) {
    std::lock_guard lock(mutex_);
    std::erase_if(pools_, [](const std::weak_ptr<Pool>& p) { return p.expired(); });
    for (const auto& p : pools_) {
      if (p.lock() == pool) return;
    }
    pools_.push_back(pool);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Pool>> pools;
    {
      std::lock_guard lock(mutex_);
      pools.swap(pools_);
    }
    for (const auto& weak : pools) {
      if (auto pool = weak.lock()) pool->drop_context(&context());
    }
  }

  std::mutex mutex_;  // guards `pools_`
  std::vector<std::weak_ptr<Pool>> pools_;
};

}  // namespace

void Pool::mark_in_use(Connection& connection, Stack& stack, std::chrono::steady_clock::time_point now) {
  connection.in_use = InUse(stack.in_use);
  const std::size_t in_use = *stack.in_use;
  // A peak older than the keep period says nothing of today's demand.
  if (in_use >= stack.peak || now - stack.peak_at > keep_) {
    stack.peak = in_use;
    stack.peak_at = now;
  }
}

std::shared_ptr<Connection> Pool::take(const std::string& key, const boost::asio::any_io_executor& executor) {
  const auto now = std::chrono::steady_clock::now();
  auto* const context = context_of(executor);
  std::shared_ptr<Connection> found;
  std::vector<std::shared_ptr<Connection>> expired;  // closed outside the lock
  {
    std::lock_guard lock(mutex_);
    Stacks& stacks = contexts_[context];
    // What has idled too long lies at the bottom of its stack.
    for (auto& [stack_key, stack] : stacks) {
      auto& idle = stack.idle;
      const auto fresh =
          std::find_if(idle.begin(), idle.end(), [&](const auto& c) { return now - c->idle_since <= keep_; });
      std::move(idle.begin(), fresh, std::back_inserter(expired));
      idle.erase(idle.begin(), fresh);
    }
    auto stack = stacks.find(key);
    if (stack == stacks.end()) stack = stacks.emplace(key, Stack{}).first;
    if (!stack->second.idle.empty()) {
      found = std::move(stack->second.idle.back());
      stack->second.idle.pop_back();
      mark_in_use(*found, stack->second, now);
    }
  }
  if (found && ended_by_server(*found)) return take(key, executor);  // `found` closes here
  if (found) {
    found->reused = true;
    found->executor = executor;
    found->deadline.rebind(executor);  // its expiry runs beside the exchanges of its new user
  }
  return found;
}

void Pool::lend(Connection& connection) {
  std::lock_guard lock(mutex_);
  Stacks& stacks = contexts_[connection.context];
  auto stack = stacks.find(connection.key);
  if (stack == stacks.end()) stack = stacks.emplace(connection.key, Stack{}).first;
  mark_in_use(connection, stack->second, std::chrono::steady_clock::now());
}

void Pool::park(std::shared_ptr<Connection> connection) {
  boost::asio::use_service<ParkedConnections>(*connection->context).watch(shared_from_this());
  connection->idle_since = std::chrono::steady_clock::now();
  connection->arm(std::nullopt);
  connection->in_use.release();
  std::shared_ptr<Connection> dropped;  // closed outside the lock
  std::lock_guard lock(mutex_);
  Stacks& stacks = contexts_[connection->context];
  auto stack = stacks.find(connection->key);
  if (stack == stacks.end()) stack = stacks.emplace(connection->key, Stack{}).first;
  auto& idle = stack->second.idle;
  if (idle.size() >= std::max(min_per_key_, stack->second.peak)) {
    dropped = std::move(idle.front());
    idle.erase(idle.begin());
  }
  idle.push_back(std::move(connection));
}

void Pool::drop_context(const boost::asio::execution_context* context) {
  Stacks dropped;  // closed outside the lock
  std::lock_guard lock(mutex_);
  if (auto it = contexts_.find(context); it != contexts_.end()) {
    dropped = std::move(it->second);
    contexts_.erase(it);
  }
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [context, stacks] : contexts_) {
    for (const auto& [key, stack] : stacks) count += stack.idle.size();
  }
  return count;
}

}  // namespace nuvex::platform::http::detail
