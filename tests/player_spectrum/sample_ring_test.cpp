/*
 * Checks the ring that keeps the latest played samples for the spectrum display, and the tap that
 * feeds it. Samples enter through try_store(), directly or by way of a tap's on_played(), together
 * with their rate and channel count. The tests then read everything back with snapshot() and
 * write_index(). Storing never waits: while someone holds the ring's lock, a block is refused and
 * leaves no trace.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "player/visual/sample_ring.hpp"
#include "player/visual/sample_tap.hpp"

namespace nuvex::player {
namespace {

// Starts at 1 by default, so a stored sample cannot be mistaken for the zeros of a new ring.
std::vector<float> ramp(std::size_t count, float first = 1.0f) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), first);
  return values;
}

TEST(SpectrumRing, StartsAsSilentStereoAt44100) {
  SpectrumRing ring;
  const auto snap = ring.snapshot();
  EXPECT_EQ(snap.sample_rate, 44100u);
  EXPECT_EQ(snap.channels, 2u);
  for (float s : snap.samples) ASSERT_EQ(s, 0.0f);
  EXPECT_EQ(ring.write_index(), 0u);
}

struct WrapCase {
  std::size_t stored;
  std::size_t block;  // stored in blocks of this many samples
};

class SpectrumRingWrap : public ::testing::TestWithParam<WrapCase> {};

// Slot i always holds the most recent sample written there, whatever the block sizes.
TEST_P(SpectrumRingWrap, KeepsTheLatestSamplesInSlotOrder) {
  const auto [stored, block] = GetParam();
  SpectrumRing ring;
  const auto values = ramp(stored);
  for (std::size_t at = 0; at < stored; at += block) {
    const std::size_t n = std::min(block, stored - at);
    // The last block may be shorter: 5000 samples in blocks of 700 are seven full blocks and one
    // of 100.
    ASSERT_TRUE(ring.try_store(std::span(values).subspan(at, n), 48000, 2));
  }
  EXPECT_EQ(ring.write_index(), stored % SpectrumRing::kSize);
  const auto snap = ring.snapshot();
  for (std::size_t slot = 0; slot < SpectrumRing::kSize; ++slot) {
    float expected = 0.0f;
    // Walks through the samples that land in this slot, one ring length apart, and keeps the last.
    // With 10 samples stored, slot 3 expects values[3] = 4, while slot 10 was never written and
    // expects 0.
    for (std::size_t i = slot; i < stored; i += SpectrumRing::kSize) expected = values[i];
    ASSERT_EQ(snap.samples[slot], expected) << "slot " << slot;
  }
}

// The block sizes cover single samples, everything in one call, and sizes such as 333 that do not
// divide the total, so that writes start at uneven places.
INSTANTIATE_TEST_SUITE_P(Cases, SpectrumRingWrap,
                         ::testing::Values(WrapCase{10, 1}, WrapCase{2048, 1}, WrapCase{2049, 1},
                                           WrapCase{2049, 2049}, WrapCase{5000, 700}, WrapCase{7000, 7000},
                                           WrapCase{4096 + 3, 333}));

TEST(SpectrumRing, SkipsEverythingWhileTheLockIsHeld) {
  SpectrumRing ring;
  const auto before = ramp(100);
  ASSERT_TRUE(ring.try_store(before, 44100, 2));
  {
    // The guard lives only in this inner scope, so the lock is free again before the ring is read
    // below.
    auto held = ring.hold();
    const auto during = ramp(10000, -5000.0f);
    // All 100 attempts must be refused, and their format of 8000 Hz mono must be dropped along
    // with the samples.
    for (std::size_t at = 0; at < during.size(); at += 100)
      EXPECT_FALSE(ring.try_store(std::span(during).subspan(at, 100), 8000, 1));
  }
  const auto snap = ring.snapshot();
  EXPECT_EQ(ring.write_index(), 100u);
  EXPECT_EQ(snap.sample_rate, 44100u);
  EXPECT_EQ(snap.channels, 2u);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(snap.samples[i], before[i]);
}

struct FormatCase {
  std::uint32_t rate;
  std::uint16_t channels;
  // Differs from `channels` only for a count of 0, which the ring has to report as 1.
  std::uint16_t expected_channels;
};

class SpectrumTapFormat : public ::testing::TestWithParam<FormatCase> {};

// The format is taken when a track's samples are first stored, not when the track is queued.
TEST_P(SpectrumTapFormat, RingTakesTheFormatWithTheFirstPlayedBlock) {
  const auto [rate, channels, expected] = GetParam();
  SpectrumRing ring;
  const SpectrumTap current(ring, 44100, 2);
  // Built before `current` plays anything. If constructing a tap already set the ring's format,
  // the first snapshot would show this one's instead of 44100 Hz stereo.
  const SpectrumTap next(ring, rate, channels);
  const auto block = ramp(64);
  current.on_played(block);
  auto snap = ring.snapshot();
  EXPECT_EQ(snap.sample_rate, 44100u);
  EXPECT_EQ(snap.channels, 2u);
  next.on_played(block);
  snap = ring.snapshot();
  EXPECT_EQ(snap.sample_rate, rate);
  EXPECT_EQ(snap.channels, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpectrumTapFormat,
                         ::testing::Values(FormatCase{48000, 1, 1}, FormatCase{96000, 0, 1},
                                           FormatCase{22050, 6, 6}));

TEST(SpectrumTap, StoresPlayedSamplesBitForBit) {
  SpectrumRing ring;
  const SpectrumTap tap(ring, 44100, 2);
  // Compared as bytes below, because == would fail for a NaN that was kept correctly and would let
  // -0.0 turn into 0.0 unnoticed.
  const std::vector<float> odd = {0.25f,
                                  -1.0f,
                                  std::numeric_limits<float>::infinity(),
                                  -0.0f,
                                  std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::quiet_NaN()};
  tap.on_played(odd);
  tap.on_played({});  // an empty block changes nothing
  const auto snap = ring.snapshot();
  EXPECT_EQ(ring.write_index(), odd.size());
  for (std::size_t i = 0; i < odd.size(); ++i)
    EXPECT_EQ(std::memcmp(&snap.samples[i], &odd[i], sizeof(float)), 0) << i;
}

TEST(SpectrumRing, ProcessWideRingIsOneInstance) {
  EXPECT_EQ(&spectrum_ring(), &spectrum_ring());
}

}  // namespace
}  // namespace nuvex::player
