#pragma once
// A cell that starts empty and is set at most once; the first setting wins. Readers never lock:
// `get` is safe from any thread at any time.

#include <atomic>
#include <new>
#include <optional>
#include <utility>

namespace nuvex::state {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;
  ~OnceCell() {
    if (phase_.load(std::memory_order_acquire) == Phase::set) value()->~T();
  }

  // Stores `offered` and returns nothing, or, when the cell is already set (or being set),
  // gives `offered` back untouched.
  std::optional<T> set(T offered) {
    Phase expected = Phase::empty;
    if (!phase_.compare_exchange_strong(expected, Phase::writing, std::memory_order_acq_rel)) {
      return std::optional<T>(std::move(offered));
    }
    new (storage_) T(std::move(offered));
    phase_.store(Phase::set, std::memory_order_release);
    return std::nullopt;
  }

  // The value, or null while the cell is empty.
  const T* get() const { return phase_.load(std::memory_order_acquire) == Phase::set ? value() : nullptr; }

 private:
  enum class Phase { empty, writing, set };
  const T* value() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  T* value() { return std::launder(reinterpret_cast<T*>(storage_)); }

  std::atomic<Phase> phase_{Phase::empty};
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace nuvex::state
