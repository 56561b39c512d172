/*
 * Keeps callbacks until a cancel, which takes them all out under `mutex_` and runs them once. One
 * watcher sits in a slot of its own and further ones go into a map, so a lone watcher needs no map
 * entry. A `watch` that comes after the cancel runs its callback at once.
 */
#include "platform/http/http_client.hpp"

namespace nuvex::platform::http {

void CancelHandle::cancel() {
  std::function<void()> first;
  std::map<std::size_t, std::function<void()>> to_run;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    first.swap(first_);
    first_token_ = 0;
    to_run.swap(watchers_);
  }
  // Outside the lock: a watcher may post work that calls `forget`.
  if (first) first();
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
      // The slot is free again once its watcher is forgotten, so tokens need not run in order:
      // with 5 forgotten and 6 in the map, 7 lands here and runs before 6.
      if (!first_) {
        first_token_ = token;
        first_ = std::move(on_cancel);
      } else {
        watchers_.emplace(token, std::move(on_cancel));
      }
      return token;
    }
  }
  // Runs on the caller's thread with the lock released. The map stays empty after a cancel, so
  // `forget(0)` then removes nothing.
  on_cancel();
  return 0;
}

void CancelHandle::forget(std::size_t token) {
  std::lock_guard lock(mutex_);
  if (token != 0 && token == first_token_) {
    first_token_ = 0;
    first_ = nullptr;
    return;
  }
  watchers_.erase(token);
}

}  // namespace nuvex::platform::http
