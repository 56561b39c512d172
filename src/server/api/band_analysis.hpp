#pragma once
// The visualiser's data, computed from the sample ring on every request: a mono down-mix of the
// ring, 24 band levels from it, and a thinned-out waveform. All arithmetic is in 32-bit floats in
// a fixed order (its source file is built without floating-point contraction), so the levels are
// the same on every build with the same math library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "player/visual/sample_ring.hpp"

namespace nuvex::server::api {

inline constexpr std::size_t kBandCount = 24;
inline constexpr std::size_t kWaveformLength = 512;

struct MonoSamples {
  std::vector<float> values;  // ceil(2048 / channels) values, from ring slot 0 on
  std::uint32_t sample_rate = 0;
};

// Groups of `channels` samples (0 counts as 1; the last group may be shorter), each averaged.
MonoSamples mono_downmix(const player::SpectrumRing::Snapshot& ring);

// Copies the ring under its lock (held for the copy only), then down-mixes.
MonoSamples mono_snapshot(const player::SpectrumRing& ring = player::spectrum_ring());

// Goertzel levels on log-spaced frequencies from 60 Hz to 16 kHz, each scaled and clamped to 0..1.
std::array<float, kBandCount> spectrum_bands(std::span<const float> mono, std::uint32_t sample_rate);

// Every (n / 512)-th value (at least every one), at most 512 of them, unscaled.
std::vector<float> waveform_points(std::span<const float> mono);

}  // namespace nuvex::server::api
