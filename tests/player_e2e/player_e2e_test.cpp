// The player thread as the program runs it (SDL output, streamed tracks) against the test bed's
// sound server, heard through the recorded monitors of its "Alpha" (default) and "Beta" sinks.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <thread>

#include "player/engine/player_thread.hpp"
#include "player_stream/test_wav.hpp"
#include "state/debug_log.hpp"
#include "support/signal_level.hpp"
#include "support/sink_recording.hpp"
#include "support/test_server.hpp"

namespace nuvex::player {
namespace {

using namespace std::chrono_literals;
using nuvex::test::SinkRecording;
using Cmd = PlayerCommand;

constexpr std::uint32_t kRate = 48000;
constexpr double kToneHz = 440.0;

// Stereo 440 Hz tone whose amplitude at second t is amplitude(t).
std::vector<float> tone(std::size_t frames, std::size_t first_frame,
                        const std::function<float(double)>& amplitude) {
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first_frame + i) / kRate;
    const auto v = static_cast<float>(amplitude(t) * std::sin(2.0 * std::numbers::pi * kToneHz * t));
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
  return out;
}

// 0.1 in the first second, 0.2 in the next, and so on: the level tells where in the track it is.
float staircase(double t) {
  return 0.1f * static_cast<float>(1 + static_cast<int>(t));
}

std::filesystem::path recording_file(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("nuvex-e2e-" + std::to_string(::getpid()) + "-" + name + ".raw");
}

// Peak over `seconds` of audio starting `from` seconds into the samples.
float peak_at(const std::vector<float>& samples, double from, double seconds) {
  const auto begin = std::min(samples.size(), static_cast<std::size_t>(from * kRate) * 2);
  const auto count = std::min(samples.size() - begin, static_cast<std::size_t>(seconds * kRate) * 2);
  return nuvex::test::peak(std::span(samples).subspan(begin, count));
}

// Seconds of sound in `samples`, without the stretches in which a busy machine let the device run
// dry (silence inserted, nothing lost); a tone is near 0 for a frame or two at each crossing.
double sounding_seconds(const std::vector<float>& samples) {
  constexpr std::size_t kDryFrames = 24;  // half a millisecond
  std::size_t sounding = 0, quiet = 0;
  for (std::size_t i = 0; i < samples.size(); i += 2) {
    if (std::fabs(samples[i]) < 0.005f) {
      ++quiet;
      continue;
    }
    sounding += 1 + (quiet < kDryFrames ? quiet : 0);
    quiet = 0;
  }
  return static_cast<double>(sounding) / kRate;
}

class PlayerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto channel = make_player_channel();
    sender_ = std::make_unique<PlayerCommandSender>(std::move(channel.sender));
    thread_ = std::thread(player_thread_main, std::move(channel.receiver), status_);
    ASSERT_TRUE(wait_for([&](const PlayerStatus& s) { return !s.devices.empty() || s.error; }, 20s));
    ASSERT_FALSE(status_->snapshot().error) << *status_->snapshot().error;
  }
  void TearDown() override {
    sender_.reset();  // the player thread ends once the channel closes
    thread_.join();
    // Every block the output played was full: no source ran short of samples.
    for (const auto& line : state::process_debug_log().lines())
      EXPECT_FALSE(line.starts_with("audio:")) << line;
  }

  void send(Cmd::Variant command) { ASSERT_TRUE(sender_->send(Cmd{std::move(command)})); }

  bool wait_for(const std::function<bool(const PlayerStatus&)>& predicate, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (predicate(status_->snapshot())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return predicate(status_->snapshot());
  }

  std::string serve(const std::string& path, const std::vector<float>& samples) {
    server_.on(path, {.body = test::wav_s16(samples, kRate, 2)});
    return server_.url(path);
  }

  nuvex::test::TestServer server_;
  SharedPlayerStatus status_ = std::make_shared<PlayerStatusRecord>();
  std::unique_ptr<PlayerCommandSender> sender_;
  std::thread thread_;
};

TEST_F(PlayerEndToEnd, TrackOnAlphaIsHeardAtVolumeTimesGain) {
  const auto url = serve("/level.wav", tone(kRate * 5 / 2, 0, [](double) { return 0.5f; }));
  SinkRecording alpha("alpha", recording_file("level"));
  send(Cmd::Volume{0.5f});
  send(Cmd::Load{url, 2.5, -6.0f});
  ASSERT_TRUE(wait_for([](const PlayerStatus& s) { return s.ended; }, 30s));
  std::this_thread::sleep_for(300ms);
  const auto recorded = alpha.stop();
  const auto heard = nuvex::test::audible_part(recorded, 0.01f);
  ASSERT_GT(heard.size(), kRate * 2 * 2u);
  // Away from the edges: amplitude 0.5 × volume 0.5 × 10^(-6/20). The peak, not the mean level:
  // a busy machine can leave the device dry for a moment.
  const double expected = 0.5 * 0.5 * 0.501187;
  EXPECT_NEAR(nuvex::test::peak(heard.subspan(kRate / 5, heard.size() - kRate)), expected, expected * 0.05);
}

// A download that breaks off: what arrived is played, then the track ends with the error
// instead of passing for a complete one.
TEST_F(PlayerEndToEnd, CutStreamEndsTheTrackWithTheError) {
  const auto wav = test::wav_s16(tone(kRate * 3, 0, [](double) { return 0.3f; }), kRate, 2);
  server_.on(
      "/cut.wav",
      {.body = wav, .chunk = 32768, .pause = 50ms, .cut_after = wav.size() / 2, .cut_with_reset = true});
  SinkRecording alpha("alpha", recording_file("cut"));
  send(Cmd::Load{server_.url("/cut.wav"), 3.0, 0.0f});
  ASSERT_TRUE(wait_for([](const PlayerStatus& s) { return s.ended; }, 30s));
  std::this_thread::sleep_for(300ms);
  const auto recorded = alpha.stop();
  EXPECT_EQ(status_->snapshot().error, "download failed");
  const auto heard = nuvex::test::audible_part(recorded, 0.01f);
  EXPECT_NEAR(static_cast<double>(heard.size()) / 2 / kRate, 1.5, 0.1);
}

TEST_F(PlayerEndToEnd, GaplessJoinLeavesNoGap) {
  // One continuous tone cut in two at a frame no block size divides.
  const std::size_t total = kRate * 3, cut = 70001;
  const auto whole = [](double) { return 0.4f; };
  const auto first = serve("/first.wav", tone(cut, 0, whole));
  const auto second = serve("/second.wav", tone(total - cut, cut, whole));
  SinkRecording alpha("alpha", recording_file("gapless"));
  send(Cmd::Load{first, static_cast<double>(cut) / kRate, 0.0f});
  send(Cmd::Preload{second, static_cast<double>(total - cut) / kRate, 0.0f});
  ASSERT_TRUE(wait_for([](const PlayerStatus& s) { return s.track_counter == 1; }, 30s));
  ASSERT_TRUE(wait_for([](const PlayerStatus& s) { return s.ended; }, 30s));
  std::this_thread::sleep_for(300ms);
  const auto recorded = alpha.stop();
  const auto heard = nuvex::test::audible_part(recorded, 0.01f);
  // A 0.4 tone at 440 Hz moves by at most 0.023 a frame and is near 0 for a frame or two at a
  // time. A gap shows as a run of near-silent frames, lost or doubled samples as a jump. A loaded
  // machine can make the device itself run dry for a moment (silence inserted, nothing lost);
  // such a stretch is told apart by where it falls in the track: only one at the join is a gap.
  constexpr std::size_t kQuietFrames = 24;  // half a millisecond
  std::size_t inserted = 0, quiet_run = 0;
  std::vector<std::size_t> quiet_at;  // track frames at which a quiet stretch began
  std::size_t jumps = 0;
  for (std::size_t frame = 1; frame < heard.size() / 2; ++frame) {
    const float now = heard[2 * frame], before = heard[2 * frame - 2];
    if (std::fabs(now) < 0.005f) {
      ++quiet_run;
      continue;
    }
    if (quiet_run >= kQuietFrames) {
      inserted += quiet_run;
      quiet_at.push_back(frame - inserted);
    } else if (quiet_run == 0 && std::fabs(now - before) > 0.03f) {
      ++jumps;
      ADD_FAILURE() << "jump of " << std::fabs(now - before) << " at track frame " << frame - inserted;
    }
    quiet_run = 0;
  }
  for (const std::size_t at : quiet_at) {
    const auto distance = at > cut ? at - cut : cut - at;
    EXPECT_GT(distance, kRate / 100) << "silence at the join, track frame " << at;
    if (distance > kRate / 100) std::fprintf(stderr, "note: the device ran dry at track frame %zu\n", at);
  }
  EXPECT_EQ(jumps, 0u);
  // A sound server whose device ran dry may drop about as much again as it catches up (seen with
  // PipeWire: 21 ms dry, 32 ms of the track gone); with no dry stretch nothing may be lost.
  const double dry = static_cast<double>(inserted) / kRate;
  EXPECT_NEAR(static_cast<double>(heard.size() / 2 - inserted) / kRate, 3.0, 0.02 + 2 * dry);
}

TEST_F(PlayerEndToEnd, SwitchToBetaMovesTheSoundAtTheKeptPosition) {
  const auto url = serve("/stairs.wav", tone(kRate * 4, 0, staircase));
  SinkRecording alpha("alpha", recording_file("switch-alpha"));
  SinkRecording beta("beta", recording_file("switch-beta"));
  send(Cmd::Load{url, 4.0, 0.0f});
  ASSERT_TRUE(wait_for([](const PlayerStatus& s) { return s.position >= 1.5; }, 30s));
  send(Cmd::Device{"Beta"});
  ASSERT_TRUE(wait_for([](const PlayerStatus& s) { return s.device == "Beta" && !s.loading; }, 30s));
  // Once the restarted track stands at the kept position it plays on from there.
  EXPECT_TRUE(wait_for([](const PlayerStatus& s) { return s.playing && s.position >= 1.4; }, 30s));
  ASSERT_TRUE(wait_for([](const PlayerStatus& s) { return s.ended; }, 30s));
  std::this_thread::sleep_for(300ms);
  const auto on_alpha = alpha.stop();
  const auto on_beta = beta.stop();
  const auto heard_alpha = nuvex::test::audible_part(on_alpha, 0.01f);
  const auto heard_beta = nuvex::test::audible_part(on_beta, 0.01f);
  const std::vector<float> a(heard_alpha.begin(), heard_alpha.end());
  const std::vector<float> b(heard_beta.begin(), heard_beta.end());
  // Alpha played from the start up to the switch, in the first two steps only.
  EXPECT_NEAR(peak_at(a, 0.1, 0.5), 0.1f, 0.02f);
  EXPECT_LT(nuvex::test::peak(a), 0.25f);
  // Beta took over in the second step (not from the start) and played to the end.
  EXPECT_NEAR(peak_at(b, 0.02, 0.2), 0.2f, 0.02f);
  EXPECT_NEAR(nuvex::test::peak(b), 0.4f, 0.02f);
  const double beta_seconds = sounding_seconds(b);
  EXPECT_GT(beta_seconds, 2.2);
  EXPECT_LT(beta_seconds, 2.6);
}

TEST_F(PlayerEndToEnd, NothingIsHeardWhilePausedEvenAcrossASwitch) {
  const auto url = serve("/paused.wav", tone(kRate * 4, 0, staircase));
  send(Cmd::Load{url, 4.0, 0.0f});
  ASSERT_TRUE(wait_for([](const PlayerStatus& s) { return s.position >= 0.5; }, 30s));
  send(Cmd::Pause{});
  ASSERT_TRUE(wait_for([](const PlayerStatus& s) { return !s.playing; }, 10s));
  const double kept = status_->snapshot().position;
  // What the device had already taken before the pause still drains from the server's buffer.
  std::this_thread::sleep_for(300ms);
  {
    SinkRecording alpha("alpha", recording_file("paused-alpha"));
    SinkRecording beta("beta", recording_file("paused-beta"));
    std::this_thread::sleep_for(200ms);
    send(Cmd::Device{"Beta"});
    ASSERT_TRUE(wait_for([](const PlayerStatus& s) { return s.device == "Beta" && !s.loading; }, 30s));
    std::this_thread::sleep_for(1s);
    EXPECT_LT(nuvex::test::peak(alpha.stop()), 1e-3f);
    EXPECT_LT(nuvex::test::peak(beta.stop()), 1e-3f);
  }
  EXPECT_FALSE(status_->snapshot().playing);
  EXPECT_NEAR(status_->snapshot().position, kept, 0.1);
  SinkRecording beta("beta", recording_file("resumed-beta"));
  send(Cmd::Play{});
  ASSERT_TRUE(wait_for([](const PlayerStatus& s) { return s.position >= 1.2; }, 30s));
  const auto resumed = beta.stop();
  const auto heard = nuvex::test::audible_part(resumed, 0.01f);
  const std::vector<float> b(heard.begin(), heard.end());
  EXPECT_NEAR(peak_at(b, 0.0, 0.2), 0.1f, 0.02f);  // it goes on in the first step, where it paused
}

}  // namespace
}  // namespace nuvex::player
