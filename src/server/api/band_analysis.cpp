// Built with -ffp-contract=off: a fused multiply-add would change the last bits of the levels.
#include "server/api/band_analysis.hpp"

#include <math.h>  // powf and cosf of the system math library

#include <algorithm>
#include <cmath>

namespace nuvex::server::api {
namespace {

constexpr float kFrequencyRatio = 266.66666f;  // 16000 / 60, nearest float
// One less than kBandCount, so the exponent runs from 0 to 1: band 0 lies at 60 Hz and band 23 at
// 16 kHz.
constexpr float kExponentDivisor = 23.0f;
constexpr float kLowestFrequency = 60.0f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kLevelScale = 6.0f;
constexpr float kLevelCeiling = 1.0f;

// Runs the Goertzel recurrence over the samples with only two values of state, then reads the
// power from them. `mono` must not be empty, since its size is a divisor; spectrum_bands returns
// early for that case.
float band_level(std::span<const float> mono, float coeff) {
  float s1 = 0.0f;
  float s2 = 0.0f;
  for (const float v : mono) {
    const float s = (coeff * s1 + v) - s2;
    s2 = s1;
    s1 = s;
  }
  const float power = (s2 * s2 + s1 * s1) - (coeff * s1) * s2;
  // NaN compares false, so a power that is not a number counts as 0.
  const float clamped = power > 0.0f ? power : 0.0f;
  // A sine of amplitude 0.01 on the band's frequency over 1024 samples has a power of about 26.2,
  // which gives sqrt(26.2 / 1024) * 6 = 0.96; louder ones soon reach the ceiling.
  const float level = std::sqrt(clamped / static_cast<float>(mono.size())) * kLevelScale;
  return level < kLevelCeiling ? level : kLevelCeiling;
}

}  // namespace

MonoSamples mono_downmix(const player::SpectrumRing::Snapshot& ring) {
  // Also keeps the step of the loop below from being 0, which would never end.
  const std::size_t channels = ring.channels >= 2 ? ring.channels : 1;
  MonoSamples mono;
  mono.sample_rate = ring.sample_rate;
  mono.values.reserve((ring.samples.size() + channels - 1) / channels);
  for (std::size_t start = 0; start < ring.samples.size(); start += channels) {
    const std::size_t end = std::min(start + channels, ring.samples.size());
    float sum = 0.0f;
    for (std::size_t i = start; i < end; ++i) sum += ring.samples[i];
    mono.values.push_back(sum / static_cast<float>(end - start));
  }
  return mono;
}

MonoSamples mono_snapshot(const player::SpectrumRing& ring) {
  return mono_downmix(ring.snapshot());
}

std::array<float, kBandCount> spectrum_bands(std::span<const float> mono, std::uint32_t sample_rate) {
  std::array<float, kBandCount> levels{};
  if (mono.empty()) return levels;
  const float rate = static_cast<float>(sample_rate);
  for (std::size_t k = 0; k < kBandCount; ++k) {
    const float x = static_cast<float>(k) / kExponentDivisor;
    const float p = ::powf(kFrequencyRatio, x);
    // A sample rate of 0 makes this infinite and its cosine NaN, so band_level answers 0.
    const float w = ((p * kLowestFrequency) * kTwoPi) / rate;
    const float coeff = ::cosf(w) * 2.0f;
    levels[k] = band_level(mono, coeff);
  }
  return levels;
}

std::vector<float> waveform_points(std::span<const float> mono) {
  // 1024 values give a step of 2 and 512 points; 683 values give a step of 1, so the points stop
  // after the first 512 values.
  const std::size_t step = std::max<std::size_t>(mono.size() >> 9, 1);
  std::vector<float> points;
  points.reserve(std::min(kWaveformLength, mono.size()));
  for (std::size_t at = 0; at < mono.size() && points.size() < kWaveformLength; at += step) {
    points.push_back(mono[at]);
  }
  return points;
}

}  // namespace nuvex::server::api
