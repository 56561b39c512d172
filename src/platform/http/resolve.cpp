#include "platform/http/resolve.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace nuvex::platform::http::detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Shared by the waiting coroutine and the lookup thread; `mutex` guards every field.
struct Lookup {
  std::mutex mutex;
  bool finished = false;
  std::vector<tcp::endpoint> endpoints;
  std::string error;
  std::function<void()> wake;  // cleared once the waiter no longer listens
};

// Clears the wake-up when the waiting coroutine ends, however it ends.
struct StopListening {
  std::shared_ptr<Lookup> lookup;
  ~StopListening() {
    std::lock_guard lock(lookup->mutex);
    lookup->wake = nullptr;
  }
};

void look_up(const std::shared_ptr<Lookup>& lookup, const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  std::vector<tcp::endpoint> found;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    tcp::endpoint endpoint;
    if (entry->ai_addrlen <= endpoint.capacity()) {
      std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
      endpoint.resize(entry->ai_addrlen);
      found.push_back(endpoint);
    }
  }
  if (list != nullptr) ::freeaddrinfo(list);
  std::lock_guard lock(lookup->mutex);
  lookup->finished = true;
  lookup->endpoints = std::move(found);
  if (rc != 0) lookup->error = ::gai_strerror(rc);
  if (lookup->wake) lookup->wake();
}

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
  auto timer = std::make_shared<asio::steady_timer>(executor);
  if (deadline) {
    timer->expires_at(*deadline);
  } else {
    timer->expires_at(asio::steady_timer::time_point::max());
  }
  auto lookup = std::make_shared<Lookup>();
  StopListening stop{lookup};
  auto wake = [executor, weak = std::weak_ptr(timer)] {
    asio::post(executor, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  };
  lookup->wake = wake;
  std::size_t token = 0;
  if (cancel) token = cancel->watch(wake);
  try {
    std::thread([lookup, host, port] { look_up(lookup, host, port); }).detach();
  } catch (const std::system_error& e) {
    if (cancel) cancel->forget(token);
    co_return TransportError{ErrorKind::resolve, std::string("cannot start a lookup: ") + e.what()};
  }
  // A wake-up posted before the wait began would be lost, so look first.
  bool finished_early = false;
  {
    std::lock_guard lock(lookup->mutex);
    finished_early = lookup->finished;
  }
  if (!finished_early && !(cancel && cancel->cancelled())) {
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (cancel) cancel->forget(token);

  std::lock_guard lock(lookup->mutex);
  if (lookup->finished) {
    if (!lookup->endpoints.empty()) co_return std::move(lookup->endpoints);
    co_return TransportError{ErrorKind::resolve, "cannot resolve " + host + ": " + lookup->error};
  }
  if (cancel && cancel->cancelled()) co_return TransportError{ErrorKind::cancelled, "cancelled"};
  co_return TransportError{ErrorKind::timeout, "name lookup of " + host + " timed out"};
}

}  // namespace nuvex::platform::http::detail
