#include "server/proxy/client_watch.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace nuvex::server::proxy {

namespace asio = boost::asio;

// A peeking receive rather than a wait for readability: it leaves any byte in the socket, and
// the reactor queues it without asking the kernel again after the request's own read.
struct ClientWatch::Watching {
  explicit Watching(std::shared_ptr<platform::http::CancelHandle> u) : upstream(std::move(u)) {}
  std::shared_ptr<platform::http::CancelHandle> upstream;
  asio::cancellation_signal stop;
  char peeked = 0;
};

ClientWatch ClientWatch::start(asio::ip::tcp::socket& socket,
                               std::shared_ptr<platform::http::CancelHandle> upstream) {
  ClientWatch watch;
  auto watching = std::make_shared<Watching>(std::move(upstream));
  watch.watching_ = watching;
  socket.async_receive(
      asio::buffer(&watching->peeked, 1), asio::ip::tcp::socket::message_peek,
      asio::bind_cancellation_slot(watching->stop.slot(),
                                   [watching](const boost::system::error_code& ec, std::size_t got) {
                                     if (ec == asio::error::operation_aborted) return;  // stopped
                                     // Done: a later stop must not reach into the socket.
                                     watching->stop.slot().clear();
                                     // Early bytes (a pipelined next request): the client is there.
                                     if (!ec && got > 0) return;
                                     watching->upstream->cancel();  // closed or reset: it left
                                   }));
  return watch;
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
  if (watching_) {
    watching_->stop.emit(asio::cancellation_type::terminal);
    watching_.reset();
  }
}

}  // namespace nuvex::server::proxy
