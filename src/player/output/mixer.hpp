#pragma once
// Internal: the mixer behind an output stream. Holds the sinks playing into it and renders them
// on the device's audio thread without ever waiting: the sink list, and each sink's queue, are
// snapshots that other threads swap in (render_snapshot.hpp).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "player/output/backend.hpp"
#include "player/output/render_snapshot.hpp"

namespace nuvex::output {

class SinkCore;

// What a mixer's sinks share with it: the output format and the epoch of its renders.
struct RenderContext {
  explicit RenderContext(SampleFormat f) : format(f) {}
  const SampleFormat format;
  RenderEpoch epoch;
};

class Mixer final : public RenderTarget {
 public:
  explicit Mixer(SampleFormat format);

  SampleFormat format() const { return context_->format; }
  const std::shared_ptr<RenderContext>& context() const { return context_; }

  // Any thread, one at a time.
  void add(std::shared_ptr<SinkCore> sink);
  void remove(const SinkCore* sink);

  // Blocks rendered in which a playing source had run out of samples before its end (it was still
  // being downloaded or decoded), since the mixer was made.
  std::uint64_t short_blocks() const { return short_blocks_.load(std::memory_order_relaxed); }

  bool render(std::span<float> out) noexcept override;
  Sound sound_ready(std::size_t frames) noexcept override;
  void on_sound_changed(std::function<void()> wake) override;
  // A sink may have begun to sound: tells the device that asked (the sink's owner thread).
  void sound_changed();
  void wait_ready(std::size_t frames, std::chrono::milliseconds timeout) override;

 private:
  using SinkList = std::vector<std::shared_ptr<SinkCore>>;

  std::shared_ptr<RenderContext> context_;
  RenderSnapshot<SinkList> sinks_;
  std::atomic<std::uint64_t> short_blocks_{0};
  std::mutex wake_mutex_;  // never taken on the audio thread
  std::function<void()> wake_;
};

}  // namespace nuvex::output
