#include "server/proxy/client_watch.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "server/api/client_connection.hpp"

namespace nuvex::server::proxy {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> cancel_when_closed(asio::ip::tcp::socket& socket,
                                         std::shared_ptr<platform::http::CancelHandle> upstream,
                                         std::shared_ptr<asio::cancellation_signal> /*kept alive*/) {
  api::SocketClientConnection client(socket);
  co_await client.until_closed();
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() == asio::cancellation_type::none) {
    upstream->cancel();  // the client left; a stopped watch leaves the request alone
  }
}

}  // namespace

ClientWatch ClientWatch::start(asio::ip::tcp::socket& socket,
                               std::shared_ptr<platform::http::CancelHandle> upstream) {
  ClientWatch watch;
  watch.stop_ = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(socket.get_executor(), cancel_when_closed(socket, std::move(upstream), watch.stop_),
                 asio::bind_cancellation_slot(watch.stop_->slot(), asio::detached));
  return watch;
}

ClientWatch& ClientWatch::operator=(ClientWatch&& other) noexcept {
  if (this != &other) {
    stop();
    stop_ = std::move(other.stop_);
  }
  return *this;
}

ClientWatch::~ClientWatch() {
  stop();
}

void ClientWatch::stop() {
  if (stop_) {
    stop_->emit(asio::cancellation_type::terminal);
    stop_.reset();
  }
}

}  // namespace nuvex::server::proxy
