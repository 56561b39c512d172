// The spectrum of what the real engine plays: a quiet tone at the centre of a middle band,
// streamed from a loopback server and played on the test bed's sound server, makes that band the
// largest; silence gives zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_player/engine_api_fixture.hpp"
#include "player/visual/sample_ring.hpp"
#include "player_stream/test_wav.hpp"
#include "support/test_server.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Used for the samples and the WAV header alike, so the tone lands on the intended band.
constexpr std::uint32_t kToneRate = 44100;

double band_frequency(int band) {
  return 60.0 * std::pow(16000.0 / 60.0, band / 23.0);
}

std::string tone_wav(double frequency, float amplitude, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * kToneRate);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / kToneRate));
    samples[2 * i] = samples[2 * i + 1] = v;
  }
  return player::test::wav_s16(samples, kToneRate, 2);
}

class SpectrumOfPlayback : public EngineApiFixture, public ::testing::WithParamInterface<int> {
 protected:
  bool poll_until(const std::function<bool()>& done) {
    return EngineApiFixture::poll_until(done, 20s, 100ms);
  }
  std::vector<float> spectrum() {
    // A null in the list cannot convert to float and makes get throw, so a level that is not
    // finite fails the test.
    return Json::parse(request("GET", "/player/spectrum").body).get<std::vector<float>>();
  }
  void play(const std::string& wav) {
    tracks_.on("/tone.wav", {.body = wav});
    ASSERT_EQ(
        request("POST", "/player/load", Json{{"url", tracks_.url("/tone.wav")}, {"duration", 20}}.dump())
            .status,
        204u);
    ASSERT_TRUE(poll_until([&] {
      const auto s = Json::parse(request("GET", "/player/status").body);
      // Half a second is 22050 frames, many times the 2048 samples that the ring holds, so what
      // was there before the track has been replaced.
      return s["playing"] == true && s["position"] > 0.5;
    }));
  }

  nuvex::test::TestServer tracks_;
};

TEST_P(SpectrumOfPlayback, AQuietToneMakesItsBandTheLargest) {
  const int band = GetParam();
  // With at most 2048 mono values the predicted level is about 0.41 or less, clear of the ceiling.
  // In 16-bit samples this amplitude still spans about 98 steps.
  play(tone_wav(band_frequency(band), 0.003f, 20));
  // Reads spread over time catch the tone at different phases, and the same band must win in each.
  for (int read = 0; read < 5; ++read) {
    const auto levels = spectrum();
    ASSERT_EQ(levels.size(), 24u);
    EXPECT_EQ(std::max_element(levels.begin(), levels.end()) - levels.begin(), band);
    EXPECT_LT(levels[band], 1.0f);
    std::this_thread::sleep_for(150ms);
  }
}

// Tones near 534 Hz and 4750 Hz.
INSTANTIATE_TEST_SUITE_P(MiddleBands, SpectrumOfPlayback, ::testing::Values(9, 18));

// Runs once, without a parameter, so GetParam must not be called here.
TEST_F(SpectrumOfPlayback, SilenceGivesZeros) {
  // A constant signal raises band 0. Without this, zeros at the end could come from a ring that
  // was silent all along.
  const std::vector<float> noise(4096, 0.25f);
  ASSERT_TRUE(player::spectrum_ring().try_store(noise, kToneRate, 1));
  ASSERT_GT(spectrum()[0], 0.0f);
  play(tone_wav(1000, 0.0f, 20));
  // Polled because the old samples stay visible until playback has overwritten every slot.
  ASSERT_TRUE(poll_until([&] {
    const auto levels = spectrum();
    return std::all_of(levels.begin(), levels.end(), [](float v) { return v == 0.0f; });
  }));
}

}  // namespace
}  // namespace nuvex::test
