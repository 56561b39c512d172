#pragma once
// The update task: checks for a newer release at once, then after every interval and at every
// request, offers it, downloads and verifies it, starts its installer and asks the program to
// exit. Failures after the person said yes are shown; a failed or empty check is silent.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/webview/app_handle.hpp"
#include "updater/linux_release.hpp"
#include "updater/updater_config.hpp"

namespace nuvex::updater {

// Waits for the next request to check now; false once no request can come any more. Must stop
// early, without taking a request, when its wait is cancelled.
using NextCheckRequest = std::function<boost::asio::awaitable<bool>()>;

struct UpdateTaskOptions {
  UpdaterConfig config;
  std::chrono::steady_clock::duration interval = UPDATE_CHECK_INTERVAL;
};

// Runs on one executor until an installer has started and the exit was asked, or until the task
// is cancelled; every pass builds its updater afresh. Never throws.
boost::asio::awaitable<void> run_update_task(std::shared_ptr<platform::AppHandle> handle,
                                             NextCheckRequest next_request, UpdateTaskOptions options);

}  // namespace nuvex::updater
