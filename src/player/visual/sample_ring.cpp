/*
 * Keeps the latest samples in a fixed circular buffer under one mutex. Readers block for the lock
 * and get a copy, while the storing side gives up at once if the lock is taken.
 */
#include "player/visual/sample_ring.hpp"

namespace nuvex::player {

SpectrumRing::Snapshot SpectrumRing::snapshot() const {
  std::lock_guard lock(mutex_);
  return data_;
}

std::size_t SpectrumRing::write_index() const {
  std::lock_guard lock(mutex_);
  return write_index_;
}

bool SpectrumRing::try_store(std::span<const float> samples, std::uint32_t sample_rate,
                             std::uint16_t channels) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  data_.sample_rate = sample_rate;
  data_.channels = channels == 0 ? 1 : channels;
  // Only the last kSize samples of a long block can survive; skip the rest up front.
  if (samples.size() > kSize) {
    // From index 100, a block of 3000 skips 952 and starts at 1052; the 2048 stored then end at
    // 1052, just where writing all 3000 would.
    const std::size_t skipped = samples.size() - kSize;
    write_index_ = (write_index_ + skipped) % kSize;
    samples = samples.subspan(skipped);
  }
  for (const float sample : samples) {
    data_.samples[write_index_] = sample;
    write_index_ = (write_index_ + 1) % kSize;
  }
  return true;
}

SpectrumRing& spectrum_ring() {
  static SpectrumRing* const ring = new SpectrumRing();
  return *ring;
}

}  // namespace nuvex::player
