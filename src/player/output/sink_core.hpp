#pragma once
// Internal: the state of one sink shared between its owner (the player thread, through Sink) and
// the mixer (the audio thread). The queue and the position are guarded by the mixer's lock;
// pause and volume are atomics.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "player/output/source_feeder.hpp"

namespace nuvex::output {

class Mixer;

class SinkCore {
 public:
  explicit SinkCore(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

  const std::shared_ptr<Mixer>& mixer() const { return mixer_; }

  std::atomic<bool> paused{false};
  std::atomic<float> volume{1.0F};

  // --- mixer lock held ---
  // Plays the queue into `out`: one source's last frame is followed by the next one's first.
  void mix_into(std::span<float> out) noexcept;
  // Whether every source up to `frames` output frames ahead is ready (for on-demand rendering).
  bool ready_for(std::size_t frames) const noexcept;

  std::vector<std::shared_ptr<SourceFeeder>> queue;  // finished ones at the front until reaped
  std::size_t current = 0;                           // index of the first unfinished source
  double started_at = 0;                             // sink position at which queue[current] began
  bool stopped = false;
  std::optional<std::string> end_error;  // of a reaped source, until taken

 private:
  std::shared_ptr<Mixer> mixer_;
};

}  // namespace nuvex::output
