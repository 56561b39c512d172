#include "server/proxy/client_watch.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <utility>

namespace nuvex::server::proxy {

struct ClientWatch::Watching {
  explicit Watching(std::shared_ptr<platform::http::CancelHandle> u) : upstream(std::move(u)) {}
  std::shared_ptr<platform::http::CancelHandle> upstream;
  std::optional<SocketReadiness> own;  // for a socket watched on its own
  SocketReadiness* readiness = nullptr;
  std::uint64_t callback = 0;
  bool begun = false;
};

// Waits until the client has closed: early bytes (a pipelined next request) mean it is there, and
// a readiness that has gone again by the time of the peek is waited for anew. The callback holds
// the watch by pointer (small enough for the callback to take no allocation): dropping the watch
// takes its callback back first.
void ClientWatch::watch(Watching& watching) {
  watching.callback = watching.readiness->when_ready([w = &watching](const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;  // the connection is closing
    const Peeked seen = ec ? Peeked::closed : peek_socket(w->readiness->socket());
    if (seen == Peeked::nothing) {
      w->readiness->consumed();
      watch(*w);
    } else if (seen == Peeked::closed) {
      w->upstream->cancel();
    }
  });
}

// A client that closed before the first wait began is still seen.
void ClientWatch::begin(Watching& watching) {
  if (std::exchange(watching.begun, true)) return;
  watch(watching);
}

// The first wait starts once the caller's handler has given way, which is once its request has
// gone upstream.
void ClientWatch::watch_soon(const std::shared_ptr<Watching>& watching) {
  boost::asio::post(watching->readiness->socket().get_executor(), [weak = std::weak_ptr(watching)] {
    if (const auto alive = weak.lock()) begin(*alive);
  });
}

ClientWatch ClientWatch::start(SocketReadiness& readiness,
                               std::shared_ptr<platform::http::CancelHandle> upstream) {
  ClientWatch w;
  w.watching_ = std::make_shared<Watching>(std::move(upstream));
  w.watching_->readiness = &readiness;
  return w;
}

// By plain pointer, which a std::function holds without an allocation.
std::function<void()> ClientWatch::begin_wait() const {
  if (!watching_) return nullptr;
  return [w = watching_.get()] { begin(*w); };
}

ClientWatch ClientWatch::start(boost::asio::ip::tcp::socket& socket,
                               std::shared_ptr<platform::http::CancelHandle> upstream) {
  ClientWatch w;
  w.watching_ = std::make_shared<Watching>(std::move(upstream));
  w.watching_->readiness = &w.watching_->own.emplace(socket);
  w.watching_->own->set_owner(w.watching_);
  watch_soon(w.watching_);
  return w;
}

ClientWatch& ClientWatch::operator=(ClientWatch&& other) noexcept {
  if (this != &other) {
    stop();
    watching_ = std::move(other.watching_);
  }
  return *this;
}

ClientWatch::~ClientWatch() {
  stop();
}

void ClientWatch::stop() {
  if (!watching_) return;
  // The connection's own wait stays for the connection; a socket watched on its own has its wait
  // ended.
  if (watching_->own) {
    watching_->own->cancel();
  } else {
    watching_->readiness->forget(watching_->callback);
  }
  watching_.reset();
}

}  // namespace nuvex::server::proxy
