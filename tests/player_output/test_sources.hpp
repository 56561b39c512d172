#pragma once
// Sample sources whose every sample is known, for checking what a sink renders.

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "player/output/sample_source.hpp"

namespace nuvex::test {

// Sample (frame, channel) = base + frame * step + channel * 0.5 * step, so any lost, repeated or
// reordered frame is visible. Can hold back frames from `stall_at` until released, end with an
// error, or fail its seeks.
class RampSource final : public output::SampleSource {
 public:
  struct Options {
    output::SampleFormat format{48000, 2};
    std::int64_t frames = 48000;
    float base = 0.0F;
    float step = 1e-5F;
    std::optional<std::int64_t> stall_at{};  // pull blocks there until release() or interrupt()
    std::optional<std::string> end_error{};  // the source breaks off with this at its end
    std::optional<std::string> seek_error{};
    bool seek_blocks = false;  // a seek waits until interrupt()
  };

  explicit RampSource(Options options) : o_(std::move(options)) {}

  static float sample(const Options& o, std::int64_t frame, int channel) {
    return o.base + static_cast<float>(frame) * o.step + static_cast<float>(channel) * 0.5F * o.step;
  }

  output::SampleFormat format() const override { return o_.format; }

  output::PullResult pull(std::span<float> out) override {
    const std::size_t channels = o_.format.channels;
    std::size_t written = 0;
    while (written + channels <= out.size() && next_ < o_.frames) {
      if (o_.stall_at && next_ == *o_.stall_at) {
        if (written > 0) break;  // hand over what is there, then stall on the next pull
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return released_ || interrupted_; });
        if (interrupted_) return {0, "interrupted"};
        o_.stall_at.reset();
      }
      for (std::size_t c = 0; c < channels; ++c) out[written++] = sample(o_, next_, static_cast<int>(c));
      ++next_;
    }
    if (written == 0 && next_ >= o_.frames && o_.end_error) return {0, o_.end_error};
    return {written, std::nullopt};
  }

  std::optional<std::string> seek(double position) override {
    if (o_.seek_blocks) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return interrupted_; });
      return "interrupted";
    }
    if (o_.seek_error) return o_.seek_error;
    next_ = std::llround(position * o_.format.sample_rate);
    return std::nullopt;
  }

  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    cv_.notify_all();
  }

  // Lets a stalled pull go on (from the test thread).
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  Options o_;
  std::int64_t next_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  bool interrupted_ = false;
};

}  // namespace nuvex::test

namespace nuvex::test {

// A stereo sine tone, frames [first, first + frames) of one endless tone, so tones cut from it
// join seamlessly.
class ToneSource final : public output::SampleSource {
 public:
  ToneSource(double hz, float amplitude, std::int64_t first, std::int64_t frames, std::uint32_t rate = 48000)
      : hz_(hz), amplitude_(amplitude), next_(first), end_(first + frames), rate_(rate) {}

  output::SampleFormat format() const override { return {rate_, 2}; }

  output::PullResult pull(std::span<float> out) override {
    std::size_t written = 0;
    for (; written + 2 <= out.size() && next_ < end_; ++next_) {
      const auto v = static_cast<float>(
          amplitude_ * std::sin(2.0 * 3.14159265358979323846 * hz_ * static_cast<double>(next_) / rate_));
      out[written++] = v;
      out[written++] = v;
    }
    return {written, std::nullopt};
  }

  std::optional<std::string> seek(double) override { return "not seekable"; }

 private:
  double hz_;
  float amplitude_;
  std::int64_t next_;
  std::int64_t end_;
  std::uint32_t rate_;
};

}  // namespace nuvex::test
