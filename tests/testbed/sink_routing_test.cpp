// Proves the sound test bed: a tone opened on one null sink by its description is heard in that
// sink's recorded monitor and nowhere else.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>

#include "support/signal_level.hpp"
#include "support/sink_recording.hpp"

namespace {

using nuvex::test::SinkRecording;

// Plays a sine wave through SDL while the monitors of two sinks are recorded, then compares the
// two recordings. SDL's audio thread pulls the samples from the callback, and the test thread
// shares a ToneState with it until the device is closed. Both recordings must be running before
// the tone starts and are stopped only after it ended. The amplitude set here is also the peak
// expected in the recording, so neither the path nor the sink volume may change the level.
constexpr float kAmplitude = 0.5F;
constexpr double kToneHz = 440.0;

struct ToneState {
  // Atomic because the audio thread advances it while the test thread owns the state and reads it
  // at the end.
  std::atomic<long> frames_written{0};
  int rate = 48000;
};

void tone_callback(void* user, Uint8* stream, int len) {
  auto* state = static_cast<ToneState*>(user);
  auto* out = reinterpret_cast<float*>(stream);
  // A stereo float frame takes 8 bytes, so a buffer of 8192 bytes holds 1024 frames.
  const int frames = len / static_cast<int>(2 * sizeof(float));
  // Starting from the stored count keeps the phase continuous between buffers; restarting at 0
  // would click at each border. Relaxed order is enough, since the count guards no other data.
  long n = state->frames_written.load(std::memory_order_relaxed);
  for (int i = 0; i < frames; ++i, ++n) {
    const auto v = static_cast<float>(
        kAmplitude * std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(n) / state->rate));
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
  state->frames_written.store(n, std::memory_order_relaxed);
}

// Plays a 0.6 s tone on the SDL device with this name.
void play_tone_on(const std::string& device) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
  ToneState state;
  SDL_AudioSpec want{};
  want.freq = state.rate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = tone_callback;
  want.userdata = &state;
  SDL_AudioSpec have{};
  // The first 0 selects playback and the last 0 allows no format changes, so SDL converts where
  // needed and the callback can rely on stereo floats at 48000 Hz.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(device.c_str(), 0, &want, &have, 0);
  ASSERT_NE(id, 0U) << "cannot open " << device << ": " << SDL_GetError();
  // SDL opens devices paused; the callback delivers the tone only from here on.
  SDL_PauseAudioDevice(id, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // Closing must come before `state` leaves scope, because the callback holds its address.
  SDL_CloseAudioDevice(id);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  // 0.6 s at 48000 Hz is 28800 frames; more than 12000 is enough, which leaves room for a slow
  // start.
  EXPECT_GT(state.frames_written.load(), state.rate / 4);
}

TEST(TestBed, SoundServerListsBothSinksByDescription) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
  EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "pulseaudio");
  std::vector<std::string> names;
  // The names are copied into strings because they are compared after SDL's audio part has shut
  // down.
  for (int i = 0; i < SDL_GetNumAudioDevices(0); ++i) names.emplace_back(SDL_GetAudioDeviceName(i, 0));
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  EXPECT_NE(std::find(names.begin(), names.end(), "Alpha"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Beta"), names.end());
}

struct RoutingCase {
  // SDL knows a sink by its description, such as "Beta", while the recordings use the sink name,
  // "beta".
  const char* device;  // what SDL opens
  const char* heard;   // the sink whose monitor must hold the tone
  const char* silent;  // the sink whose monitor must not
};

void PrintTo(const RoutingCase& c, std::ostream* os) {
  *os << "play on " << c.device;
}

class SinkRouting : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(SinkRouting, ToneIsRecordedOnlyOnTheOpenedSink) {
  const RoutingCase& c = GetParam();
  const auto dir = std::filesystem::temp_directory_path();
  SinkRecording heard(c.heard, dir / (std::string("heard-") + c.heard + ".raw"));
  SinkRecording silent(c.silent, dir / (std::string("silent-") + c.silent + ".raw"));
  play_tone_on(c.device);
  // Gives the end of the tone time to pass through the sound server before the recordings stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto heard_samples = heard.stop();
  const auto silent_samples = silent.stop();

  const auto tone = nuvex::test::audible_part(heard_samples);
  // Without this floor, a recording of silence or a brief click could reach the peak check.
  ASSERT_GT(tone.size(), static_cast<size_t>(nuvex::test::kRecordRate / 4)) << c.heard << " recorded no tone";
  // The peak, not the mean level: a busy machine can leave the device dry for a moment.
  EXPECT_NEAR(nuvex::test::peak(tone), kAmplitude, 0.01);
  EXPECT_LT(nuvex::test::peak(silent_samples), 1e-4F) << c.silent << " heard the tone";
}

// The second row swaps the roles, so a setup that sends everything to one default sink fails in
// one of them.
INSTANTIATE_TEST_SUITE_P(TestBed, SinkRouting,
                         ::testing::Values(RoutingCase{"Beta", "beta", "alpha"},
                                           RoutingCase{"Alpha", "alpha", "beta"}),
                         [](const auto& param_info) { return std::string(param_info.param.device); });

}  // namespace
