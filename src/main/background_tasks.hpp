#pragma once
// The long-lived tasks the setup hook starts beside the event loop.

#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>

#include "application_context.hpp"
#include "platform/webview/app_handle.hpp"
#include "state/update_check_trigger.hpp"

namespace nuvex::shell {

// The framework's own asynchronous runtime, apart from the server's: one thread, started on
// first use, living until the process ends.
class FrameworkRuntime {
 public:
  boost::asio::io_context& get();

 private:
  std::unique_ptr<boost::asio::io_context> io_;
  std::thread thread_;
};

// The body of the pop-up watchdog thread (it hides a pop-up whose time is over).
void toast_auto_hide_watchdog(std::shared_ptr<platform::AppHandle> handle);

// Starts the update task on the framework's runtime, checking `endpoints` for releases newer
// than the running version and verifying them with `public_key`.
void spawn_update_task(FrameworkRuntime& runtime, std::shared_ptr<platform::AppHandle> handle,
                       state::UpdateCheckReceiver receiver, const config::UpdaterConfig& updater);

}  // namespace nuvex::shell
