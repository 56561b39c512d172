#include "player/output/mixer.hpp"

#include <algorithm>
#include <thread>

#include "player/output/sink_core.hpp"

namespace nuvex::output {

void Mixer::add(SinkCore* sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(sink);
}

void Mixer::remove(const SinkCore* sink) {
  std::lock_guard lock(mutex_);
  std::erase(sinks_, sink);
}

void Mixer::render(std::span<float> out) noexcept {
  std::fill(out.begin(), out.end(), 0.0F);
  // Other holders only swap pointers or read counters; a few tries almost always get the lock.
  // If they do not, this block plays silence rather than wait.
  std::unique_lock lock(mutex_, std::try_to_lock);
  for (int attempt = 0; !lock.owns_lock() && attempt < 64; ++attempt) lock.try_lock();
  if (!lock.owns_lock()) return;
  for (SinkCore* sink : sinks_) sink->mix_into(out);
}

void Mixer::wait_ready(std::size_t frames, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      if (std::all_of(sinks_.begin(), sinks_.end(), [&](const SinkCore* s) { return s->ready_for(frames); }))
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace nuvex::output
