#include "platform/http/connection.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <cerrno>
#include <vector>

namespace {

boost::asio::execution_context* context_of(const boost::asio::any_io_executor& executor) {
  return &boost::asio::query(executor, boost::asio::execution::context);
}

// An idle connection has nothing to read. Anything there (the server's close, a TLS closing
// alert) means the server has ended it, and a request sent on it could not be known to have
// gone nowhere.
bool ended_by_server(nuvex::platform::http::detail::Connection& connection) {
  char byte = 0;
  const auto n = ::recv(connection.tcp().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

}  // namespace

namespace nuvex::platform::http::detail {

// Bodies are read through this buffer: room for 64 KiB a read keeps large streams fast.
constexpr std::size_t kReadBufferReserve = 64 * 1024;

Connection::Connection(boost::asio::any_io_executor ex, std::string k)
    : executor(ex), context(context_of(ex)), key(std::move(k)), stream(std::in_place_type<PlainStream>, ex) {
  buffer.reserve(kReadBufferReserve);
}

Connection::Connection(boost::asio::any_io_executor ex, std::string k, boost::asio::ssl::context& tls)
    : executor(ex),
      context(context_of(ex)),
      key(std::move(k)),
      stream(std::in_place_type<TlsStream>, ex, tls) {
  buffer.reserve(kReadBufferReserve);
}

boost::beast::tcp_stream& Connection::tcp() {
  return std::visit([](auto& s) -> boost::beast::tcp_stream& { return boost::beast::get_lowest_layer(s); },
                    stream);
}

void Connection::arm(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (deadline) {
    tcp().expires_at(*deadline);
  } else {
    tcp().expires_never();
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

std::shared_ptr<Connection> Pool::take(const std::string& key, const boost::asio::any_io_executor& executor) {
  const auto now = std::chrono::steady_clock::now();
  auto* const context = context_of(executor);
  std::shared_ptr<Connection> found;
  std::deque<std::shared_ptr<Connection>> expired;
  {
    std::lock_guard lock(mutex_);
    // Drop what has idled too long (closed outside the lock, below).
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - (*it)->idle_since > keep_ && (*it)->context == context) {
        expired.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->key == key && (*it)->context == context) {
        found = std::move(*it);
        idle_.erase(std::next(it).base());
        break;
      }
    }
  }
  if (found && ended_by_server(*found)) return take(key, executor);  // `found` closes here
  if (found) {
    found->reused = true;
    found->executor = executor;
  }
  return found;
}

void Pool::park(std::shared_ptr<Connection> connection) {
  boost::asio::use_service<ParkedConnections>(*connection->context).watch(shared_from_this());
  connection->idle_since = std::chrono::steady_clock::now();
  connection->arm(std::nullopt);
  std::shared_ptr<Connection> dropped;
  std::lock_guard lock(mutex_);
  const auto same_key = std::count_if(idle_.begin(), idle_.end(), [&](const auto& c) {
    return c->key == connection->key && c->context == connection->context;
  });
  if (static_cast<std::size_t>(same_key) >= max_per_key_) {
    auto oldest = std::find_if(idle_.begin(), idle_.end(), [&](const auto& c) {
      return c->key == connection->key && c->context == connection->context;
    });
    dropped = std::move(*oldest);
    idle_.erase(oldest);
  }
  idle_.push_back(std::move(connection));
}

void Pool::drop_context(const boost::asio::execution_context* context) {
  std::deque<std::shared_ptr<Connection>> dropped;  // closed outside the lock
  std::lock_guard lock(mutex_);
  for (auto it = idle_.begin(); it != idle_.end();) {
    if ((*it)->context == context) {
      dropped.push_back(std::move(*it));
      it = idle_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace nuvex::platform::http::detail
