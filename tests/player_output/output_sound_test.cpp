// The output layer on the real sound server, through each device backend that can reach it (our
// own over libpulse, and SDL's): what a sink plays on "Beta" is what Beta's monitor records, at the
// sink's volume, without a gap at a join, and nothing while paused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "player/output/output_stream.hpp"
#include "player/output/pulse_backend.hpp"
#include "player/output/sdl_backend.hpp"
#include "player/output/sink.hpp"
#include "support/signal_level.hpp"
#include "support/sink_recording.hpp"
#include "test_sources.hpp"

namespace {

using nuvex::test::SinkRecording;
using nuvex::test::ToneSource;
using namespace std::chrono_literals;

constexpr float kAmplitude = 0.5F;
constexpr double kHz = 440.0;

struct QuietRun {
  std::size_t frames = 0;
  std::size_t ends_at = 0;  // frame index in the samples looked at
};

// The longest run of frames (left channel) quieter than `threshold` inside `samples`.
QuietRun longest_quiet_run(std::span<const float> samples, float threshold) {
  QuietRun longest;
  std::size_t run = 0;
  for (std::size_t i = 0; i < samples.size(); i += 2) {
    run = std::abs(samples[i]) < threshold ? run + 1 : 0;
    if (run > longest.frames) longest = {run, i / 2};
  }
  return longest;
}

struct BackendKind {
  const char* name;
  std::unique_ptr<nuvex::output::Backend> (*make)();
};

const BackendKind kBackends[] = {
    {"Pulse", &nuvex::output::make_pulse_backend},
    {"Sdl", [] { return nuvex::output::make_sdl_backend(); }},
};

// The stream on "Beta" through the backend the test is run for.
class OutputOnBeta {
 protected:
  void open_beta(const BackendKind& kind) {
    backend_ = kind.make();
    const auto unreachable = backend_->connect();
    ASSERT_FALSE(unreachable) << *unreachable;
    auto opened = nuvex::output::open_output_stream(*backend_, "Beta");
    ASSERT_TRUE(opened.ok()) << opened.error();
    stream_ = std::move(opened.value());
  }
  void close() {
    stream_.reset();
    backend_.reset();
  }

  std::filesystem::path file(const std::string& name) const {
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()) + ".raw");
  }

  std::unique_ptr<nuvex::output::Backend> backend_;
  std::unique_ptr<nuvex::output::OutputStream> stream_;
};

class SoundOutput : public OutputOnBeta, public ::testing::TestWithParam<BackendKind> {
 protected:
  void SetUp() override { open_beta(GetParam()); }
  void TearDown() override { close(); }
};

std::string backend_name(const ::testing::TestParamInfo<BackendKind>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Backends, SoundOutput, ::testing::ValuesIn(kBackends), backend_name);

TEST_P(SoundOutput, ListsTheSoundServersSinksByDescription) {
  const auto names = nuvex::output::output_device_names(*backend_);
  EXPECT_NE(std::find(names.begin(), names.end(), "Alpha"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Beta"), names.end());
}

TEST_P(SoundOutput, ToneIsHeardOnTheChosenSinkAtTheSinksVolume) {
  SinkRecording beta("beta", file("beta"));
  SinkRecording alpha("alpha", file("alpha"));
  {
    nuvex::output::Sink sink(*stream_);
    sink.set_volume(0.5F);
    sink.append(std::make_unique<ToneSource>(kHz, kAmplitude, 0, 24000));
    for (int i = 0; i < 100 && sink.len() > 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sink.len(), 0U) << "the tone did not play out";
  }
  std::this_thread::sleep_for(200ms);
  const auto heard = beta.stop();
  const auto other = alpha.stop();
  const auto tone = nuvex::test::audible_part(heard);
  ASSERT_GT(tone.size(), 2U * 20000) << "beta recorded no tone";
  // The peak, not the mean level: a busy machine can leave the device dry for a moment.
  EXPECT_NEAR(nuvex::test::peak(tone), 0.5 * kAmplitude, 0.01);
  EXPECT_LT(nuvex::test::peak(other), 1e-4F) << "alpha heard the tone";
}

// The largest second difference (left channel) inside `samples`: a click stands out against a
// smooth tone's small curvature.
float largest_bend(std::span<const float> samples) {
  float largest = 0;
  for (std::size_t i = 2; i + 2 < samples.size(); i += 2) {
    largest = std::max(largest, std::abs(samples[i + 2] - 2 * samples[i] + samples[i - 2]));
  }
  return largest;
}

class SoundJoin : public OutputOnBeta,
                  public ::testing::TestWithParam<std::tuple<BackendKind, std::uint32_t>> {
 protected:
  void SetUp() override { open_beta(std::get<0>(GetParam())); }
  void TearDown() override { close(); }
};

TEST_P(SoundJoin, TwoSourcesJoinWithoutGapOrClickInTheRecording) {
  const std::uint32_t rate = std::get<1>(GetParam());
  SinkRecording beta("beta", file("join"));
  {
    nuvex::output::Sink sink(*stream_);
    // One tone cut at a frame that lines up with nothing.
    sink.append(std::make_unique<ToneSource>(kHz, kAmplitude, 0, 17011, rate));
    sink.append(std::make_unique<ToneSource>(kHz, kAmplitude, 17011, 20000, rate));
    for (int i = 0; i < 100 && sink.len() > 0; ++i) std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(200ms);
  const auto heard = beta.stop();
  EXPECT_EQ(stream_->short_blocks(), 0U) << "the mixer ran short of samples";
  const auto tone = nuvex::test::audible_part(heard, 0.05F);
  ASSERT_GT(tone.size(), 2U * 35000) << "the two tones did not both play";
  // The join and 50 ms on each side: on a busy machine the sound server or its recorder now and
  // then misses a cycle elsewhere in the tone (a 256-frame hole with PipeWire), which no join made.
  const std::size_t join = std::size_t{17011} * 48000 / rate;
  constexpr std::size_t kAround = 2400;
  const auto around = tone.subspan(2 * (join - kAround), 2 * 2 * kAround);
  // A 440 Hz tone at 0.5 is below 0.02 for less than a frame at each zero crossing; even a
  // 0.1 ms gap would be a longer quiet run.
  const QuietRun quiet = longest_quiet_run(around, 0.02F);
  EXPECT_LE(quiet.frames, 3U) << "a gap ending " << quiet.ends_at + join - kAround
                              << " frames into the tone (the join is near " << join << ")";
  // The tone's own second difference is 0.5 * (2 pi 440 / 48000)^2, about 0.0017.
  EXPECT_LT(largest_bend(around), 0.006F);
}

INSTANTIATE_TEST_SUITE_P(Rates, SoundJoin,
                         ::testing::Combine(::testing::ValuesIn(kBackends),
                                            ::testing::Values(48000U, 44100U)),
                         [](const auto& param_info) {
                           return std::string(std::get<0>(param_info.param).name) + "_" +
                                  std::to_string(std::get<1>(param_info.param)) + "Hz";
                         });

TEST_P(SoundOutput, PauseMakesSilence) {
  SinkRecording beta("beta", file("pause"));
  nuvex::output::Sink sink(*stream_);
  sink.append(std::make_unique<ToneSource>(kHz, kAmplitude, 0, 48000 * 20));
  std::this_thread::sleep_for(400ms);
  sink.set_paused(true);
  const double paused_at = sink.position();
  std::this_thread::sleep_for(800ms);
  EXPECT_DOUBLE_EQ(sink.position(), paused_at) << "the position ran on while paused";
  const auto heard = beta.stop();
  sink.stop();
  ASSERT_GT(heard.size(), 2U * 48000);
  ASSERT_GT(nuvex::test::rms(std::span<const float>(heard).first(2 * 48000 / 2)), 0.1)
      << "nothing played first";
  // The last half second of the recording falls well inside the pause.
  const auto tail = std::span<const float>(heard).last(2 * 48000 / 2);
  EXPECT_LT(nuvex::test::peak(tail), 1e-4F);
}

}  // namespace
