/*
 * Runs work beside the event loop: a blocking loop that regularly lets the companions hide an
 * expired pop-up, and a coroutine for update checks on a lazily started, single-threaded
 * io_context. Both are given the application handle as a shared pointer.
 */
#include "main/background_tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "updater/update_task.hpp"

#include "server/companions/popup.hpp"

namespace nuvex::shell {

boost::asio::io_context& FrameworkRuntime::get() {
  // This test takes no lock, so first calls must not overlap.
  if (!io_) {
    io_ = std::make_unique<boost::asio::io_context>(1);
    thread_ = std::thread([io = io_.get()] {
      // Without the work guard, run() would return as soon as nothing was queued, and tasks
      // spawned later would never run.
      auto work = boost::asio::make_work_guard(*io);
      io->run();
    });
    // Destroying a std::thread that is still joinable terminates the program; detaching avoids
    // that.
    thread_.detach();
  }
  return *io_;
}

void toast_auto_hide_watchdog(std::shared_ptr<platform::AppHandle> handle) {
  auto& companions = server::companions::process_companions();
  for (;;) {
    std::this_thread::sleep_for(server::companions::TOAST_WATCHDOG_PERIOD);
    server::companions::toast_watchdog_pass(companions, *handle);
  }
}

void spawn_update_task(FrameworkRuntime& runtime, std::shared_ptr<platform::AppHandle> handle,
                       state::UpdateCheckReceiver receiver, const config::UpdaterConfig& updater) {
  updater::UpdateTaskOptions options;
  options.config.endpoints = updater.endpoints;
  options.config.public_key = updater.public_key;
  options.config.current_version = config::kVersion;
  // Owned by the task: while it waits, its room of undelivered checks stays.
  auto requests = std::make_shared<state::UpdateCheckReceiver>(std::move(receiver));
  updater::NextCheckRequest next_request = [requests] { return requests->receive(); };
  boost::asio::co_spawn(
      runtime.get(), updater::run_update_task(std::move(handle), std::move(next_request), std::move(options)),
      boost::asio::detached);
}

}  // namespace nuvex::shell
