#pragma once
// Internal: the mixer behind an output stream. Holds the sinks playing into it and renders them
// on the device's audio thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "player/output/backend.hpp"

namespace nuvex::output {

class SinkCore;

class Mixer final : public RenderTarget {
 public:
  explicit Mixer(SampleFormat format) : format_(format) {}

  SampleFormat format() const { return format_; }

  // Player thread.
  void add(SinkCore* sink);
  void remove(const SinkCore* sink);

  // The one lock over the sinks' queues and play state; the audio thread only ever tries it.
  std::mutex& lock() { return mutex_; }

  void render(std::span<float> out) noexcept override;
  void wait_ready(std::size_t frames, std::chrono::milliseconds timeout) override;

 private:
  SampleFormat format_;
  std::mutex mutex_;
  std::vector<SinkCore*> sinks_;  // guarded by mutex_; each removes itself before it goes
};

}  // namespace nuvex::output
