#pragma once
// Internal: how the audio callback reads what other threads change without ever waiting for them.
//
// A RenderSnapshot holds an immutable value behind an atomic pointer. Writers (any thread, one at a
// time through `writer_`) build a changed copy and swap it in; the callback reads the current
// value inside a render (between RenderEpoch::enter and leave) and never takes a lock. A replaced
// value is freed by a later writer once the epoch shows that no render that could still see it is
// running, so the callback never frees, allocates or waits.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace nuvex::output {

// Counts render entries and exits: odd while a render runs.
class RenderEpoch {
 public:
  // Audio thread, around each render.
  void enter() noexcept { count_.fetch_add(1, std::memory_order_seq_cst); }
  void leave() noexcept { count_.fetch_add(1, std::memory_order_seq_cst); }

  std::uint64_t now() const noexcept { return count_.load(std::memory_order_seq_cst); }
  // Whether every render that was running when `mark` was read has finished since.
  bool passed(std::uint64_t mark) const noexcept { return mark % 2 == 0 || now() != mark; }

 private:
  std::atomic<std::uint64_t> count_{0};
};

template <class T>
class RenderSnapshot {
 public:
  RenderSnapshot(const RenderEpoch& epoch, T initial) : epoch_(epoch), current_(new T(std::move(initial))) {}
  ~RenderSnapshot() { delete current_.load(); }  // no render can run any more
  RenderSnapshot(const RenderSnapshot&) = delete;
  RenderSnapshot& operator=(const RenderSnapshot&) = delete;

  // Audio thread, inside a render: the value stays valid until the render ends.
  const T& read() const noexcept { return *current_.load(std::memory_order_seq_cst); }

  // Writer side: calls `look` with the current value and returns what it returns.
  template <class Look>
  auto inspect(Look&& look) const {
    std::lock_guard lock(writer_);
    return look(*current_.load(std::memory_order_relaxed));
  }

  // Writer side: applies `change` to a copy and makes it current; returns what `change` returned.
  template <class Change>
  auto update(Change&& change) {
    std::lock_guard lock(writer_);
    auto next = std::make_unique<T>(*current_.load(std::memory_order_relaxed));
    if constexpr (std::is_void_v<decltype(change(*next))>) {
      change(*next);
      swap_in(std::move(next));
    } else {
      auto result = change(*next);
      swap_in(std::move(next));
      return result;
    }
  }

 private:
  void swap_in(std::unique_ptr<T> next) {
    std::unique_ptr<const T> old(current_.exchange(next.release(), std::memory_order_seq_cst));
    retired_.emplace_back(std::move(old), epoch_.now());
    std::erase_if(retired_, [this](const auto& r) { return epoch_.passed(r.second); });
  }

  const RenderEpoch& epoch_;
  std::atomic<const T*> current_;
  mutable std::mutex writer_;  // serialises writers; guards retired_
  std::vector<std::pair<std::unique_ptr<const T>, std::uint64_t>> retired_;
};

}  // namespace nuvex::output
