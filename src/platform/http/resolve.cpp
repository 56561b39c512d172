#include "platform/http/resolve.hpp"

#include <ares.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>

#include "platform/http/cancel_watch.hpp"

namespace nuvex::platform::http::detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// c-ares needs its library set up once per process before the first channel; it is never torn
// down, as a lookup may still be running while statics are destroyed.
int library_ready() {
  static const int status = ::ares_library_init(ARES_LIB_INIT_ALL);
  return status;
}

// One lookup on its own c-ares channel, driven by the executor of the coroutine that asked.
// Every member is touched on that executor only (it runs on one thread, or is a strand); the
// handlers it starts hold a weak reference, so dropping the lookup abandons the query: the
// channel is destroyed, its sockets closed and their waits cancelled.
class AresLookup : public std::enable_shared_from_this<AresLookup> {
 public:
  explicit AresLookup(asio::any_io_executor executor) : executor_(std::move(executor)), retry_(executor_) {}
  ~AresLookup() { stop(); }
  AresLookup(const AresLookup&) = delete;
  AresLookup& operator=(const AresLookup&) = delete;

  // Starts the query; `on_done` runs on the executor once it has an answer (maybe before this
  // returns, for a literal address or a name in the hosts file).
  std::optional<std::string> start(const std::string& host, std::uint16_t port,
                                   std::function<void()> on_done) {
    on_done_ = std::move(on_done);
    if (const int status = library_ready(); status != ARES_SUCCESS) return ::ares_strerror(status);
    ares_options options{};
    options.sock_state_cb = &AresLookup::socket_state;
    options.sock_state_cb_data = this;
    // Two tries per name server, as the system resolver makes: a silent server costs 5 s and
    // 10 s, not c-ares' own four tries (75 s).
    options.tries = 2;
    if (const int status = ::ares_init_options(&channel_, &options, ARES_OPT_SOCK_STATE_CB | ARES_OPT_TRIES);
        status != ARES_SUCCESS) {
      channel_ = nullptr;
      return ::ares_strerror(status);
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = ARES_AI_NUMERICSERV;
    ::ares_getaddrinfo(channel_, host.c_str(), std::to_string(port).c_str(), &hints, &AresLookup::answered,
                       this);
    schedule_retry();
    return std::nullopt;
  }

  bool finished() const { return finished_; }
  std::vector<tcp::endpoint>& endpoints() { return endpoints_; }
  const std::string& error() const { return error_; }

 private:
  // The descriptor borrows c-ares' socket: it is released, never closed, when c-ares lets go.
  struct Socket {
    Socket(const asio::any_io_executor& executor, ares_socket_t fd) : descriptor(executor, fd) {}
    asio::posix::stream_descriptor descriptor;
    bool want_read = false;
    bool want_write = false;
    bool reading = false;
    bool writing = false;
    bool open = true;
  };

  void stop() {
    retry_.cancel();
    if (channel_ == nullptr) return;
    ares_channel channel = channel_;
    channel_ = nullptr;
    ::ares_destroy(channel);  // closes its sockets through `socket_state`
  }

  static void socket_state(void* data, ares_socket_t fd, int readable, int writable) {
    auto* self = static_cast<AresLookup*>(data);
    auto found = self->sockets_.find(fd);
    if (readable == 0 && writable == 0) {
      if (found == self->sockets_.end()) return;
      found->second->open = false;
      boost::system::error_code ignored;
      found->second->descriptor.cancel(ignored);
      found->second->descriptor.release();
      self->sockets_.erase(found);
      return;
    }
    if (found == self->sockets_.end()) {
      found = self->sockets_.emplace(fd, std::make_shared<Socket>(self->executor_, fd)).first;
    }
    found->second->want_read = readable != 0;
    found->second->want_write = writable != 0;
    self->arm(fd, found->second);
  }

  void arm(ares_socket_t fd, const std::shared_ptr<Socket>& socket) {
    if (socket->want_read && !socket->reading) wait(fd, socket, true);
    if (socket->want_write && !socket->writing) wait(fd, socket, false);
  }

  void wait(ares_socket_t fd, const std::shared_ptr<Socket>& socket, bool read) {
    (read ? socket->reading : socket->writing) = true;
    const auto type =
        read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write;
    socket->descriptor.async_wait(
        type, [weak = weak_from_this(), socket, fd, read](boost::system::error_code ec) {
          (read ? socket->reading : socket->writing) = false;
          auto self = weak.lock();
          if (!self || ec) return;
          self->ready(fd, socket, read ? fd : ARES_SOCKET_BAD, read ? ARES_SOCKET_BAD : fd);
        });
  }

  void ready(ares_socket_t fd, const std::shared_ptr<Socket>& socket, ares_socket_t read_fd,
             ares_socket_t write_fd) {
    if (channel_ == nullptr || !socket->open) return;
    ::ares_process_fd(channel_, read_fd, write_fd);
    if (socket->open) arm(fd, socket);
    schedule_retry();
  }

  // c-ares resends or gives up on a query at the times it reports; nothing else would wake it.
  void schedule_retry() {
    if (channel_ == nullptr || finished_) return;
    timeval wait{};
    if (::ares_timeout(channel_, nullptr, &wait) == nullptr) return;
    retry_.expires_after(std::chrono::seconds(wait.tv_sec) + std::chrono::microseconds(wait.tv_usec));
    retry_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto self = weak.lock();
      if (!self || ec || self->channel_ == nullptr) return;
      ::ares_process_fd(self->channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      self->schedule_retry();
    });
  }

  static void answered(void* data, int status, int /*timeouts*/, ares_addrinfo* result) {
    auto* self = static_cast<AresLookup*>(data);
    if (status == ARES_EDESTRUCTION) {
      if (result != nullptr) ::ares_freeaddrinfo(result);
      return;
    }
    if (result != nullptr) {
      for (ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
        tcp::endpoint endpoint;
        const auto size = static_cast<std::size_t>(node->ai_addrlen);
        if (node->ai_addr != nullptr && size <= endpoint.capacity()) {
          std::memcpy(endpoint.data(), node->ai_addr, size);
          endpoint.resize(size);
          self->endpoints_.push_back(endpoint);
        }
      }
      ::ares_freeaddrinfo(result);
    }
    if (status != ARES_SUCCESS) self->error_ = ::ares_strerror(status);
    if (self->endpoints_.empty() && self->error_.empty()) self->error_ = "no address";
    self->finished_ = true;
    self->retry_.cancel();
    if (self->on_done_) self->on_done_();
  }

  asio::any_io_executor executor_;
  asio::steady_timer retry_;
  ares_channel channel_ = nullptr;
  std::map<ares_socket_t, std::shared_ptr<Socket>> sockets_;
  std::function<void()> on_done_;
  bool finished_ = false;
  std::vector<tcp::endpoint> endpoints_;
  std::string error_;
};

// Names under "invalid" never resolve (RFC 6761), so the name service is not asked.
bool never_resolves(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view kReserved = "invalid";
  if (host.size() < kReserved.size()) return false;
  const auto last = host.substr(host.size() - kReserved.size());
  const bool reserved = std::equal(last.begin(), last.end(), kReserved.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return reserved && (host.size() == kReserved.size() || host[host.size() - kReserved.size() - 1] == '.');
}

}  // namespace

asio::awaitable<Result<std::vector<tcp::endpoint>>> resolve_host(std::string host, std::uint16_t port,
                                                                 Deadline deadline,
                                                                 std::shared_ptr<CancelHandle> cancel) {
  if (never_resolves(host)) {
    co_return TransportError{ErrorKind::resolve,
                             "cannot resolve " + host + ": a reserved name that never resolves"};
  }
  auto executor = co_await asio::this_coro::executor;
  // The coroutine sleeps on `wake` until the answer, the deadline or a cancel.
  auto wake = std::make_shared<asio::steady_timer>(executor);
  wake->expires_at(deadline ? *deadline : asio::steady_timer::time_point::max());
  auto lookup = std::make_shared<AresLookup>(executor);
  const CancelWatch watch(cancel, [executor, weak = std::weak_ptr(wake)] {
    asio::post(executor, [weak] {
      if (auto timer = weak.lock()) timer->cancel();
    });
  });

  if (auto failed = lookup->start(host, port, [wake] { wake->cancel(); })) {
    co_return TransportError{ErrorKind::resolve, "cannot start a lookup of " + host + ": " + *failed};
  }
  if (!lookup->finished() && !(cancel && cancel->cancelled())) {
    co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (lookup->finished()) {
    if (!lookup->endpoints().empty()) co_return std::move(lookup->endpoints());
    co_return TransportError{ErrorKind::resolve, "cannot resolve " + host + ": " + lookup->error()};
  }
  if (cancel && cancel->cancelled()) co_return TransportError{ErrorKind::cancelled, "cancelled"};
  co_return TransportError{ErrorKind::timeout, "name lookup of " + host + " timed out"};
}

}  // namespace nuvex::platform::http::detail
