#pragma once
// Copies what a track plays into the spectrum ring, in that track's own format. Called from the
// output layer's audio thread with each block of a source as it is played; never waits.

#include <cstdint>
#include <span>

#include "player/visual/sample_ring.hpp"

namespace nuvex::player {

class SpectrumTap {
 public:
  SpectrumTap(SpectrumRing& ring, std::uint32_t sample_rate, std::uint16_t channels)
      : ring_(&ring), sample_rate_(sample_rate), channels_(channels == 0 ? 1 : channels) {}

  // A block the ring cannot take at once (a reader holds it) is simply not stored.
  void on_played(std::span<const float> samples) const noexcept {
    if (!samples.empty()) ring_->try_store(samples, sample_rate_, channels_);
  }

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }

 private:
  SpectrumRing* ring_;
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
};

}  // namespace nuvex::player
