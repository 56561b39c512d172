#include "main/background_tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvex::shell {

boost::asio::io_context& FrameworkRuntime::get() {
  if (!io_) {
    io_ = std::make_unique<boost::asio::io_context>(1);
    thread_ = std::thread([io = io_.get()] {
      auto work = boost::asio::make_work_guard(*io);
      io->run();
    });
    thread_.detach();
  }
  return *io_;
}

void toast_auto_hide_watchdog(std::shared_ptr<platform::AppHandle> handle) {
  // The pop-up's timing comes with the song pop-up; until then the watchdog has nothing to do.
  (void)handle;
}

void spawn_update_task(FrameworkRuntime& runtime, std::shared_ptr<platform::AppHandle> handle,
                       state::UpdateCheckReceiver receiver) {
  // Until the update task is built, this one only keeps the receiving end, and with it the
  // trigger's room of undelivered checks, alive.
  boost::asio::co_spawn(
      runtime.get(),
      [handle = std::move(handle), receiver = std::move(receiver)]() mutable -> boost::asio::awaitable<void> {
        boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                          boost::asio::steady_timer::time_point::max());
        boost::system::error_code ignored;
        co_await forever.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
      },
      boost::asio::detached);
}

}  // namespace nuvex::shell
