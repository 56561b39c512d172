// "/player/spectrum" and "/player/waveform" over a real socket, reading the process-wide ring.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_player/api_server_fixture.hpp"
#include "player/visual/sample_ring.hpp"
#include "server/api/band_analysis.hpp"
#include "server/api/json_numbers.hpp"

namespace nuvex::test {
namespace {

// Pseudo-random samples, every one exact in a float.
std::vector<float> fixture_samples(std::uint32_t seed) {
  // Exactly one ring's worth, so storing it leaves no slot from an earlier test.
  std::vector<float> samples(player::SpectrumRing::kSize);
  std::uint64_t state = seed;
  for (float& sample : samples) {
    state = (state * 1103515245u + 12345u) % (1u << 31);
    sample = static_cast<float>(static_cast<int>((state >> 8) % 2001) - 1000) / 262144.0f;
  }
  return samples;
}

// Builds the exact reply text, such as [0.0,0.0] for a count of two.
std::string repeated(const char* value, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::string(value);
  return out + "]";
}

class VisualiserRoutes : public ApiServerFixture {
 protected:
  void SetUp() override { start_api(); }
};

// The ring as it is before any track: silence in the default format.
TEST_F(VisualiserRoutes, AnEmptyRingGivesEveryMethodZerosWithTheOriginHeaderOnly) {
  // The ring outlives each test in the process, so silence is stored here and not assumed.
  ASSERT_TRUE(player::spectrum_ring().try_store(std::vector<float>(player::SpectrumRing::kSize), 44100, 2));
  for (const char* method : {"GET", "POST", "OPTIONS", "DELETE", "PATCH"}) {
    // POST and PATCH carry a body, which must change nothing. OPTIONS gets the same 200 and data
    // as GET, unlike the 204 of the other player routes.
    const auto spectrum = request(method, "/player/spectrum", method[0] == 'P' ? "{\"x\":1}" : "");
    EXPECT_EQ(spectrum.status, 200u) << method;
    EXPECT_EQ(spectrum.body, repeated("0.0", 24)) << method;
    EXPECT_EQ(spectrum.header("content-type"), "application/json");
    EXPECT_EQ(spectrum.header("access-control-allow-origin"), "*");
    EXPECT_FALSE(spectrum.has_header("access-control-allow-methods"));
    EXPECT_FALSE(spectrum.has_header("access-control-allow-headers"));

    // The query is ignored: 512 points come back, not 64. Two channels make 1024 mono values, of
    // which every second is taken.
    const auto waveform = request(method, "/player/waveform?points=64");
    EXPECT_EQ(waveform.status, 200u) << method;
    EXPECT_EQ(waveform.body, repeated("0.0", 512)) << method;
    EXPECT_EQ(waveform.header("access-control-allow-origin"), "*");
    EXPECT_FALSE(waveform.has_header("access-control-allow-methods"));
  }
}

TEST_F(VisualiserRoutes, SpectrumOfTheRingIsItsBandLevelsWrittenAsShortestFloats) {
  struct Ring {
    std::uint32_t seed;
    std::uint16_t channels;
    std::uint32_t rate;
  };
  // The rows vary channel count and rate together, including zero channels, and each store
  // replaces the whole ring.
  for (const auto& ring : {Ring{1, 1, 44100}, Ring{2, 2, 48000}, Ring{3, 3, 22050}, Ring{5, 0, 8000}}) {
    const auto samples = fixture_samples(ring.seed);
    ASSERT_TRUE(player::spectrum_ring().try_store(samples, ring.rate, ring.channels));
    // The expected text comes from the same functions the analysis tests cover, so this checks
    // that the route joins them up. It holds only while nothing else stores into the ring before
    // the request.
    const auto mono = server::api::mono_snapshot();
    const auto levels = server::api::spectrum_bands(mono.values, mono.sample_rate);
    // Guards against a comparison of two silent spectra, which would pass without showing
    // anything.
    EXPECT_NE(levels, (std::array<float, 24>{})) << "seed " << ring.seed;
    EXPECT_EQ(request("GET", "/player/spectrum").body, server::api::json_number_list(levels))
        << "seed " << ring.seed;
  }
}

TEST_F(VisualiserRoutes, WaveformOfAThreeChannelRingIsTheFirst512MonoValues) {
  std::vector<float> samples(player::SpectrumRing::kSize);
  // Each group of three holds -0.75, 0.25 and 1.25, whose mean is exactly 0.25, so the values can
  // be compared without a tolerance.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 3) - 1.0f + 0.25f;
  samples[3] = samples[4] = samples[5] = std::numeric_limits<float>::infinity();  // the second group
  ASSERT_TRUE(player::spectrum_ring().try_store(samples, 44100, 3));
  const auto values = nlohmann::json::parse(request("GET", "/player/waveform").body);
  // 683 mono values divided by 512 give a step of 1, so index 1 is the second group itself.
  ASSERT_EQ(values.size(), 512u);
  EXPECT_EQ(values[0], 0.25);  // (-0.75 + 0.25 + 1.25) / 3
  // The infinite group averages to infinity, which JSON can only show as null; the loop below
  // makes sure that its neighbours are untouched.
  EXPECT_TRUE(values[1].is_null());
  for (std::size_t i = 2; i < values.size(); ++i) ASSERT_EQ(values[i], 0.25) << i;
}

}  // namespace
}  // namespace nuvex::test
