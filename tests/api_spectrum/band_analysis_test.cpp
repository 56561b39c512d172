/*
 * Checks the steps that turn a ring of player samples into the numbers a visualiser shows: the
 * downmix to mono, the 24 band levels, the waveform points and their JSON text. Most tests fill a
 * snapshot by hand and pass it through the downmix before the band or waveform function, because
 * both work on mono values. Storage order is tested by storing into a real ring first. Expected
 * levels come from a closed formula where there is one, and from exact bit patterns where the
 * order of the float arithmetic matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "server/api/band_analysis.hpp"
#include "server/api/json_numbers.hpp"

namespace nuvex::server::api {
namespace {

using Ring = player::SpectrumRing::Snapshot;

// Leaves the samples as a new snapshot has them; the silence test relies on those being zero.
Ring ring_of(std::uint16_t channels, std::uint32_t rate) {
  Ring ring;
  ring.channels = channels;
  ring.sample_rate = rate;
  return ring;
}

// Pseudo-random samples, every one exact in a float.
Ring fixture_ring(std::uint32_t seed, std::uint16_t channels, std::uint32_t rate) {
  Ring ring = ring_of(channels, rate);
  std::uint64_t state = seed;
  for (float& sample : ring.samples) {
    // The state stays below 2^31, so the product fits in 64 bits. The low 8 bits are dropped, the
    // rest is mapped to -1000..1000, and dividing by 2^18 keeps the value exact. Seed 1 gives
    // state 1103527590 first, then 4310654, remainder 500, and a sample of -500/262144, about
    // -0.0019.
    state = (state * 1103515245u + 12345u) % (1u << 31);
    sample = static_cast<float>(static_cast<int>((state >> 8) % 2001) - 1000) / 262144.0f;
  }
  return ring;
}

double band_frequency(std::size_t band) {
  return 60.0 * std::pow(16000.0 / 60.0, band / 23.0);
}

// One channel, so the downmix leaves the sine as it is and the amplitude can be used directly in
// predictions.
Ring sine_ring(double frequency, double amplitude, std::uint32_t rate) {
  Ring ring = ring_of(1, rate);
  for (std::size_t i = 0; i < ring.samples.size(); ++i) {
    ring.samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
  }
  return ring;
}

// Passes on the rate reported by the downmix, so a rate lost there would show up in the levels as
// well.
std::array<float, kBandCount> bands_of(const Ring& ring) {
  const auto mono = mono_downmix(ring);
  return spectrum_bands(mono.values, mono.sample_rate);
}

// Hexadecimal floats show every bit, so two levels that differ only in the last one still print
// differently.
std::string hex(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
  return text;
}

// Bit for bit, on one ring: a reordered sum, a fused multiply-add or double arithmetic changes the
// last bits. The levels are those the fixed-order float code gives (the source is built without
// floating-point contraction).
TEST(SpectrumBands, FixedOrderFloatArithmeticGivesTheSameLastBits) {
  // These values belong to seed 1, one channel and 44100 Hz; a change to the generator or to the
  // band layout changes them too.
  const std::array<float, kBandCount> expected = {
      0x1.10da040000000p-6f, 0x1.d160960000000p-6f, 0x1.458d460000000p-7f, 0x1.d865c80000000p-8f,
      0x1.7703120000000p-7f, 0x1.2240be0000000p-5f, 0x1.c613980000000p-7f, 0x1.3e32b40000000p-7f,
      0x1.09a70a0000000p-8f, 0x1.8633ae0000000p-7f, 0x1.f50ca40000000p-8f, 0x1.5e56d00000000p-6f,
      0x1.1ffca00000000p-7f, 0x1.5d1eea0000000p-6f, 0x1.4c04a80000000p-7f, 0x1.e9730e0000000p-7f,
      0x1.a4304c0000000p-8f, 0x1.ffe7480000000p-7f, 0x1.a0bc740000000p-7f, 0x1.18ebea0000000p-6f,
      0x1.9d9ef20000000p-6f, 0x1.994b2c0000000p-6f, 0x1.9d69500000000p-7f, 0x1.5f80b40000000p-6f,
  };
  const auto levels = bands_of(fixture_ring(1, 1, 44100));
  for (std::size_t k = 0; k < kBandCount; ++k) {
    EXPECT_EQ(levels[k], expected[k])
        << "band " << k << ": " << hex(levels[k]) << " against " << hex(expected[k]);
  }
}

// A sine of amplitude A at a band's own frequency over N samples: the band's Goertzel magnitude is
// A·N/2 (give or take 1/sin w), so its level, 6·sqrt(power / N), is 3·A·sqrt(N).
TEST(SpectrumBands, ASineAtABandFrequencyHasTheLevelTheTransformPredicts) {
  // Small enough to stay under the ceiling: with 2048 samples the prediction is 3 · 0.001 · 45.25,
  // about 0.136. Amplitude 1 would predict about 136 and be cut to 1.
  constexpr double amplitude = 0.001;
  const double predicted = 3 * amplitude * std::sqrt(static_cast<double>(player::SpectrumRing::kSize));
  const auto levels = bands_of(sine_ring(band_frequency(12), amplitude, 44100));
  EXPECT_NEAR(levels[12], predicted, predicted * 0.01);
}

class ToneBand : public ::testing::TestWithParam<std::size_t> {};

// The lowest bands lie closer together than a 2048-sample window resolves, so they are left out.
TEST_P(ToneBand, QuietSineAtTheBandCentreMakesThatBandTheLargest) {
  const std::size_t band = GetParam();
  const auto levels = bands_of(sine_ring(band_frequency(band), 0.001, 44100));
  // max_element returns the first of equal values, so bands clamped to 1 together would hide the
  // right one. The quiet tone, at about 0.136, avoids that.
  const auto largest = std::max_element(levels.begin(), levels.end()) - levels.begin();
  EXPECT_EQ(static_cast<std::size_t>(largest), band);
  EXPECT_GT(levels[band], 0.05f);
  EXPECT_LT(levels[band], 1.0f);
}

// At 44100 Hz the window separates about 21.5 Hz. Bands 0 and 1 are only some 16 Hz apart, while
// bands 6 and 7 are about 70 Hz apart.
INSTANTIATE_TEST_SUITE_P(MiddleBands, ToneBand,
                         ::testing::Values(6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20, 21, 22));

TEST(SpectrumBands, FullScaleSineClampsItsBandToOne) {
  const auto levels = bands_of(sine_ring(band_frequency(12), 1.0, 44100));
  EXPECT_EQ(levels[12], 1.0f);
  // Leakage from a full-scale tone can lift other bands to the ceiling too, so they are only held
  // to not exceed it.
  for (float level : levels) EXPECT_LE(level, 1.0f);
}

// The level follows the square root of the power, so twice the amplitude gives twice the level.
// Both values stay well below 1, where clamping would spoil the ratio.
TEST(SpectrumBands, LevelGrowsInProportionToAmplitudeBelowTheCeiling) {
  const float quiet = bands_of(sine_ring(band_frequency(16), 0.001, 48000))[16];
  const float louder = bands_of(sine_ring(band_frequency(16), 0.002, 48000))[16];
  EXPECT_NEAR(louder / quiet, 2.0f, 1e-3f);
}

TEST(SpectrumBands, SilenceAndBrokenInputGiveZeros) {
  Ring with_nan = ring_of(2, 44100);
  // One NaN is enough to spoil a sum that includes it. The check below fails for a NaN level as
  // well, since NaN equals nothing.
  with_nan.samples[100] = std::numeric_limits<float>::quiet_NaN();
  const Ring cases[] = {ring_of(2, 44100), ring_of(1, 0), with_nan};
  for (const auto& ring : cases) {
    const auto levels = bands_of(ring);
    for (float level : levels) EXPECT_EQ(level, 0.0f);
  }
}

TEST(MonoDownmix, AveragesGroupsFromSlotZeroWithAShorterLastGroup) {
  Ring ring = ring_of(3, 48000);
  for (std::size_t i = 0; i < ring.samples.size(); ++i) ring.samples[i] = static_cast<float>(i);
  const auto mono = mono_downmix(ring);
  // 2048 samples make 682 full groups of three with two samples left over, which form a group of
  // their own.
  ASSERT_EQ(mono.values.size(), 683u);
  EXPECT_EQ(mono.sample_rate, 48000u);
  EXPECT_EQ(mono.values[0], 1.0f);       // (0 + 1 + 2) / 3
  EXPECT_EQ(mono.values[681], 2044.0f);  // (2043 + 2044 + 2045) / 3
  EXPECT_EQ(mono.values[682], 2046.5f);  // (2046 + 2047) / 2
}

TEST(MonoSnapshot, ReadsTheRingInStorageOrderNotFromTheWriteIndex) {
  player::SpectrumRing ring;
  // Ten samples more than the ring holds, so the write wraps and slot 10 keeps the oldest value
  // that survives.
  std::vector<float> written(2048 + 10, 0.25f);
  std::fill(written.end() - 10, written.end(), 1.0f);  // the newest ten land in slots 0 to 9
  ASSERT_TRUE(ring.try_store(written, 22050, 1));
  const auto mono = mono_snapshot(ring);
  ASSERT_EQ(mono.values.size(), 2048u);
  EXPECT_EQ(mono.sample_rate, 22050u);
  EXPECT_EQ(mono.values[0], 1.0f);
  EXPECT_EQ(mono.values[9], 1.0f);
  EXPECT_EQ(mono.values[10], 0.25f);
}

struct WaveformCase {
  std::uint16_t channels;
  std::size_t length;
  std::size_t step;  // in mono values
};

void PrintTo(const WaveformCase& c, std::ostream* out) {
  *out << c.channels << " channels";
}

class WaveformLength : public ::testing::TestWithParam<WaveformCase> {};

// Slot i holds i, so a mono value tells which group it came from.
TEST_P(WaveformLength, TakesEveryStepthMonoValueUpTo512) {
  const auto [channels, length, step] = GetParam();
  Ring ring = ring_of(channels, 44100);
  for (std::size_t i = 0; i < ring.samples.size(); ++i) ring.samples[i] = static_cast<float>(i);
  const auto mono = mono_downmix(ring);
  const auto points = waveform_points(mono.values);
  ASSERT_EQ(points.size(), length);
  for (std::size_t j = 0; j < points.size(); ++j) ASSERT_EQ(points[j], mono.values[j * step]) << j;
}

// Two channels give 1024 mono values and step 2. Three give 683 and step 1, so the tail is left
// out. Five give 410, fewer than 512, and all are kept. Zero channels behave like one.
INSTANTIATE_TEST_SUITE_P(Channels, WaveformLength,
                         ::testing::Values(WaveformCase{0, 512, 4}, WaveformCase{1, 512, 4},
                                           WaveformCase{2, 512, 2}, WaveformCase{3, 512, 1},
                                           WaveformCase{4, 512, 1}, WaveformCase{5, 410, 1},
                                           WaveformCase{6, 342, 1}, WaveformCase{8, 256, 1}));

TEST(WaveformPoints, ValuesAreSignedAndUnscaled) {
  Ring ring = ring_of(1, 44100);
  // -1.5 lies beyond full scale and must come through with its sign, neither clamped nor made
  // absolute.
  for (std::size_t i = 0; i < ring.samples.size(); ++i) ring.samples[i] = i % 8 == 0 ? -1.5f : 1.0f;
  const auto points = waveform_points(mono_downmix(ring).values);
  ASSERT_EQ(points.size(), 512u);
  EXPECT_EQ(points[0], -1.5f);  // positions 0, 4, 8: every other one is a multiple of 8
  EXPECT_EQ(points[1], 1.0f);
  EXPECT_EQ(points[2], -1.5f);
}

struct FloatText {
  float value;
  const char* text;
};

void PrintTo(const FloatText& c, std::ostream* out) {
  *out << c.text;
}

class FloatListText : public ::testing::TestWithParam<FloatText> {};

TEST_P(FloatListText, WritesTheShortestTextThatReadsBackAsTheSameFloat) {
  const auto [value, text] = GetParam();
  const float values[] = {value};
  EXPECT_EQ(json_number_list(values), "[" + std::string(text) + "]");
  // Infinity and NaN have no JSON number and are written as null, which cannot be read back.
  // Negative zero equals zero here, so only the text comparison above checks its sign.
  if (std::isfinite(value)) {
    EXPECT_EQ(std::strtof(text, nullptr), value);
  }
}

// The digits must be the shortest for a float, not a double: 0.1f widened to double would print as
// 0.10000000149011612. Whole numbers keep ".0", and the smallest and largest finite values use an
// exponent.
INSTANTIATE_TEST_SUITE_P(Values, FloatListText,
                         ::testing::Values(FloatText{0.0f, "0.0"}, FloatText{-0.0f, "-0.0"},
                                           FloatText{1.0f, "1.0"}, FloatText{0.1f, "0.1"},
                                           FloatText{0.3f, "0.3"}, FloatText{-0.123456789f, "-0.12345679"},
                                           FloatText{1e-7f, "1e-07"}, FloatText{1e-45f, "1e-45"},
                                           FloatText{3.4028235e38f, "3.4028235e+38"},
                                           FloatText{std::numeric_limits<float>::infinity(), "null"},
                                           FloatText{std::numeric_limits<float>::quiet_NaN(), "null"}));

TEST(FloatList, SeparatesValuesWithCommasOnly) {
  const float values[] = {0.5f, -2.0f, 0.25f};
  EXPECT_EQ(json_number_list(values), "[0.5,-2.0,0.25]");
  EXPECT_EQ(json_number_list({}), "[]");
}

}  // namespace
}  // namespace nuvex::server::api
