// Drives bench/update: runs the update task against the given endpoint, accepts the offer at
// once and reports the time from the accept to the installer's start and the growth of the
// resident memory over that time (the peak since the accept, less what was resident then).
//   nuvex-update-bench-driver ENDPOINT PUBLIC_KEY_FILE CA_FILE

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "task_runtime.hpp"
#include "updater/update_task.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Started by the task once the installer runs.
class ExitRecorder final : public nuvex::platform::AppHandle {
 public:
  std::promise<Clock::time_point> exit_asked;
  std::optional<Clock::time_point> accepted;
  std::string failure;
  long rss_at_accept = 0;

  bool post(std::function<void(nuvex::platform::WindowOps&)>) override { return false; }
  [[nodiscard]] bool on_main_thread() const override { return false; }
  bool request_exit(int) override {
    exit_asked.set_value(Clock::now());
    return true;
  }
  void show_message_dialog(nuvex::platform::MessageDialog dialog, std::function<void(bool)> done) override {
    if (dialog.title != "Update available") {
      failure = dialog.text;
      exit_asked.set_value(Clock::now());
      return;
    }
    // The peak from here on: writing 5 resets the kernel's high-water mark of this process.
    std::ofstream("/proc/self/clear_refs") << "5";
    rss_at_accept = status_kib("VmRSS");
    accepted = Clock::now();
    done(true);
  }

 protected:
  void run_here(const std::function<void(nuvex::platform::WindowOps&)>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: nuvex-update-bench-driver ENDPOINT PUBLIC_KEY_FILE CA_FILE\n");
    return 2;
  }
  auto handle = std::make_shared<ExitRecorder>();
  auto asked = handle->exit_asked.get_future();
  nuvex::updater::UpdateTaskOptions options;
  options.config.endpoints = {argv[1]};
  options.config.public_key = read_text(argv[2]);
  options.config.current_version = "0.7.0";
  options.config.client.extra_root_pem = read_text(argv[3]);
  nuvex::test::TaskRuntime runtime;
  nuvex::updater::NextCheckRequest never = []() -> boost::asio::awaitable<bool> { co_return false; };
  boost::asio::co_spawn(runtime.io(), nuvex::updater::run_update_task(handle, never, std::move(options)),
                        boost::asio::detached);
  if (asked.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
    std::fprintf(stderr, "update bench: the installer did not start within 5 minutes\n");
    return 1;
  }
  const auto end = asked.get();
  if (!handle->failure.empty() || !handle->accepted) {
    std::fprintf(stderr, "update bench: %s\n", handle->failure.c_str());
    return 1;
  }
  const long peak = status_kib("VmHWM");
  std::printf("seconds %.3f\nrss_growth_kib %ld\n",
              std::chrono::duration<double>(end - *handle->accepted).count(), peak - handle->rss_at_accept);
  std::fflush(stdout);
  std::_Exit(0);  // the task's runtime still waits for the next pass
}
