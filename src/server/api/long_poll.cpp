#include "server/api/long_poll.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/api/control_mailbox.hpp"

namespace nuvex::server::api {

boost::asio::awaitable<std::optional<nlohmann::json>> long_poll_commands(
    state::CommandQueue& queue, state::CommandNotify& notify, ClientConnection& client,
    std::chrono::steady_clock::duration budget) {
  namespace asio = boost::asio;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  const auto executor = co_await asio::this_coro::executor;
  bool woken = false;  // a wake-up was received and the queue not yet looked at for it
  for (;;) {
    // Checked before every drain: a command is never handed to a closed connection, and a
    // wake-up this poll can no longer use goes on to the next waiting one.
    if (client.closed()) {
      if (woken) notify.notify_one();
      co_return std::nullopt;
    }
    if (auto commands = take_commands(queue)) co_return commands;
    if (std::chrono::steady_clock::now() >= deadline) co_return nlohmann::json::array();

    // Both results are kept, so a wake-up that lands while the client leaves is not lost.
    auto [order, wait_error, got_wake, watch_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, notify.wait_until(deadline), asio::deferred),
            asio::co_spawn(executor, client.until_closed(), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    woken = got_wake;
    if (order[0] == 1) {
      if (woken) notify.notify_one();
      co_return std::nullopt;
    }
    if (!woken) co_return nlohmann::json::array();
  }
}

}  // namespace nuvex::server::api
