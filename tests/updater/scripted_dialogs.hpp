#pragma once
// Stands in for the window layer's dialogs: records every dialog and answers it from a script,
// or holds it open until the test answers. The rest of the window layer is not used here.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/webview/app_handle.hpp"

namespace nuvex::test {

class ScriptedDialogs final : public platform::AppHandle {
 public:
  // true or false answers at once; none holds the dialog open. Called under the lock.
  using Script = std::function<std::optional<bool>(const platform::MessageDialog&)>;
  explicit ScriptedDialogs(Script script) : script_(std::move(script)) {}

  bool post(std::function<void(platform::WindowOps&)>) override { return false; }
  [[nodiscard]] bool on_main_thread() const override { return false; }
  bool request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
    return true;
  }
  void show_message_dialog(platform::MessageDialog dialog, std::function<void(bool)> done) override {
    std::optional<bool> answer;
    {
      std::lock_guard lock(mutex_);
      answer = script_(dialog);
      shown_.push_back(std::move(dialog));
      if (!answer) held_.push_back(std::move(done));
    }
    changed_.notify_all();
    if (answer) done(*answer);
  }

  // Answers the dialog held longest.
  void answer_held(bool accepted) {
    std::function<void(bool)> done;
    {
      std::lock_guard lock(mutex_);
      if (held_.empty()) return;
      done = std::move(held_.front());
      held_.pop_front();
    }
    done(accepted);
  }
  // Drops the answers still held (before the task's runtime goes).
  void forget_held() {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  bool wait_for_dialogs(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
  }
  std::vector<platform::MessageDialog> dialogs() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<int> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 protected:
  void run_here(const std::function<void(platform::WindowOps&)>&) override {}

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Script script_;
  std::vector<platform::MessageDialog> shown_;
  std::deque<std::function<void(bool)>> held_;
  std::vector<int> exits_;
};

}  // namespace nuvex::test
