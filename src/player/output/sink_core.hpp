#pragma once
// Internal: the state of one sink shared between its owner (the player thread, through Sink) and
// the mixer (the audio thread). The audio thread reads the queue as a snapshot the owner swaps in,
// and pause, volume, stop and the position are atomics, so it never waits for the owner.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "player/output/mixer.hpp"
#include "player/output/render_snapshot.hpp"
#include "player/output/source_feeder.hpp"

namespace nuvex::output {

class SinkCore {
  std::shared_ptr<RenderContext> context_;  // first: the queue's snapshot uses its epoch

 public:
  using Queue = std::vector<std::shared_ptr<SourceFeeder>>;

  explicit SinkCore(std::shared_ptr<RenderContext> context)
      : context_(std::move(context)), queue(context_->epoch, {}) {}

  SampleFormat format() const { return context_->format; }

  std::atomic<bool> paused{false};
  std::atomic<float> volume{1.0F};
  std::atomic<bool> stopped{false};
  // Seconds played, carried on across the queued sources. Written by the audio thread after each
  // mix, and by the owner when it queues into an empty sink.
  std::atomic<double> position{0.0};

  // --- audio thread, inside a render ---
  struct Mixed {
    bool played = false;     // a source played frames into `out`
    bool ran_short = false;  // the playing source ran short (not at its end, nothing more ready)
  };
  // Plays the queue into `out`: one source's last frame is followed by the next one's first.
  Mixed mix_into(std::span<float> out) noexcept;
  // Whether a source is to play: not stopped or paused, and a source has not finished.
  bool sounding() const noexcept;
  // Whether every source up to `frames` output frames ahead is ready (for on-demand rendering).
  bool ready_for(std::size_t frames) const noexcept;
  // Has every source still to play fill its buffer up now (for on-demand rendering).
  void top_up() const;

  // Finished sources stay at the front until the owner takes them off. Written by the owner only.
  RenderSnapshot<Queue> queue;
  // Owner only: the first error a source that was taken off ended with, until taken.
  std::optional<std::string> end_error;
  // Owner only: the seek last asked for, on the source that was playing then.
  std::shared_ptr<SourceFeeder> seek_feeder;
  std::uint64_t seek_id = 0;

 private:
  double started_at_ = 0;  // audio thread only: sink position at which the playing source began
};

}  // namespace nuvex::output
