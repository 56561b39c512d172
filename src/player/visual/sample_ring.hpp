#pragma once
// The most recent samples heard, for the spectrum and waveform readers, in the playing track's own
// format. One process-wide instance (spectrum_ring()); tests may make their own.
//
// One mutex guards every field. The audio side only ever tries the lock and drops what it cannot
// store at once, so a reader never delays the output; readers and the player thread wait for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

namespace nuvex::player {

class SpectrumRing {
 public:
  static constexpr std::size_t kSize = 2048;

  struct Snapshot {
    std::array<float, kSize> samples{};  // storage order, not rotated to write_index
    std::uint32_t sample_rate = 44100;
    std::uint16_t channels = 2;
  };

  // Reader side: waits for the lock and copies everything.
  Snapshot snapshot() const;
  std::size_t write_index() const;

  // Audio side: stores the samples behind write_index and sets the format they come in, or does
  // nothing at all when the lock is held by anyone. Returns whether it stored.
  bool try_store(std::span<const float> samples, std::uint32_t sample_rate, std::uint16_t channels);

  // Lets a test stand in for a slow reader.
  std::unique_lock<std::mutex> hold() const { return std::unique_lock(mutex_); }

 private:
  mutable std::mutex mutex_;
  Snapshot data_;
  std::size_t write_index_ = 0;
};

// The ring the engine writes and the spectrum routes read. Never destroyed, so threads still
// running at exit can use it.
SpectrumRing& spectrum_ring();

}  // namespace nuvex::player
