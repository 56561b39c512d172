#include "platform/wake/wake_signal.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <list>
#include <mutex>

namespace nuvex::platform {

struct WakeSignal::Shared {
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& ex) : executor(ex), timer(ex) {}
    boost::asio::any_io_executor executor;
    boost::asio::steady_timer timer;  // touched only on `executor`
    bool woken = false;               // guarded by Shared::mutex
  };

  explicit Shared(std::size_t r) : room(r) {}

  // Cancels the waiter's timer on its own executor; the waiter then reads `woken`.
  static void wake(std::shared_ptr<Waiter> waiter) {
    const auto executor = waiter->executor;
    boost::asio::post(executor, [waiter = std::move(waiter)] { waiter->timer.cancel(); });
  }

  mutable std::mutex mutex;  // guards everything below and the `woken` of each waiter
  const std::size_t room;
  std::size_t stored = 0;
  bool closed = false;
  std::list<std::shared_ptr<Waiter>> waiters;  // the longest waiting first
};

WakeSignal::WakeSignal(std::size_t room) : shared_(std::make_shared<Shared>(room)) {}

WakeSignal::~WakeSignal() {
  close();
}

bool WakeSignal::notify_one() {
  std::shared_ptr<Shared::Waiter> chosen;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return false;
    if (shared_->waiters.empty()) {
      if (shared_->stored >= shared_->room) return false;
      ++shared_->stored;
      return true;
    }
    chosen = std::move(shared_->waiters.front());
    shared_->waiters.pop_front();
    chosen->woken = true;
  }
  Shared::wake(std::move(chosen));
  return true;
}

void WakeSignal::close() {
  std::list<std::shared_ptr<Shared::Waiter>> ended;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->stored = 0;
    ended.swap(shared_->waiters);
  }
  for (auto& waiter : ended) Shared::wake(std::move(waiter));
}

bool WakeSignal::try_take() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stored == 0) return false;
  --shared_->stored;
  return true;
}

boost::asio::awaitable<bool> WakeSignal::wait() {
  return park(shared_, std::chrono::steady_clock::time_point::max());
}

boost::asio::awaitable<bool> WakeSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
  return park(shared_, deadline);
}

bool WakeSignal::closed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->closed;
}

std::size_t WakeSignal::stored() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->stored;
}

std::size_t WakeSignal::waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->waiters.size();
}

// `shared` is held by the coroutine frame, so the wait may outlive the WakeSignal.
boost::asio::awaitable<bool> WakeSignal::park(std::shared_ptr<Shared> shared,
                                              std::chrono::steady_clock::time_point deadline) {
  auto waiter = std::make_shared<Shared::Waiter>(co_await boost::asio::this_coro::executor);
  waiter->timer.expires_at(deadline);
  {
    std::lock_guard lock(shared->mutex);
    if (shared->closed) co_return false;
    if (shared->stored > 0) {
      --shared->stored;
      co_return true;
    }
    shared->waiters.push_back(waiter);
  }
  // Leaves the queue however the wait ends, also when the coroutine is destroyed mid-wait.
  struct Leave {
    Shared& shared;
    const std::shared_ptr<Shared::Waiter>& waiter;
    ~Leave() {
      std::lock_guard lock(shared.mutex);
      shared.waiters.remove(waiter);
    }
  } leave{*shared, waiter};
  co_await waiter->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  // Out of the queue under the same lock that reads `woken`: a wake-up that comes after the
  // deadline fired then finds another waiter or is stored, instead of choosing this one.
  std::lock_guard lock(shared->mutex);
  shared->waiters.remove(waiter);
  co_return waiter->woken;
}

}  // namespace nuvex::platform
