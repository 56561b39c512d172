#include "platform/http/http_client.hpp"

namespace nuvex::platform::http {

void CancelHandle::cancel() {
  std::map<std::size_t, std::function<void()>> to_run;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    to_run.swap(watchers_);
  }
  // Outside the lock: a watcher may post work that calls `forget`.
  for (auto& [token, run] : to_run) run();
}

bool CancelHandle::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

std::size_t CancelHandle::watch(std::function<void()> on_cancel) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      const std::size_t token = next_token_++;
      watchers_.emplace(token, std::move(on_cancel));
      return token;
    }
  }
  on_cancel();
  return 0;
}

void CancelHandle::forget(std::size_t token) {
  std::lock_guard lock(mutex_);
  watchers_.erase(token);
}

}  // namespace nuvex::platform::http
