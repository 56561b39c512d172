// The player routes over a real socket against the real engine: the player thread on the test
// bed's sound server, tracks streamed from a loopback HTTP server, the status polled as the web
// application polls it.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_player/engine_api_fixture.hpp"
#include "player_stream/test_wav.hpp"
#include "support/signal_level.hpp"
#include "support/sink_recording.hpp"
#include "support/test_server.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Both the sampling of the sine and the WAV header use this rate, so the tone keeps its pitch and
// a track its stated length.
constexpr std::uint32_t kRate = 48000;

// Makes a stereo 440 Hz tone with the same value in both channels, so either channel shows the
// full amplitude. Two seconds give 96000 frames and 192000 interleaved samples.
std::string tone_wav(double seconds, float amplitude) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 440.0 * i / kRate));
    samples[2 * i] = samples[2 * i + 1] = v;
  }
  return player::test::wav_s16(samples, kRate, 2);
}

class PlayerEngineRoutes : public EngineApiFixture {
 protected:
  // The device list is polled until it has an entry, so a test can read or switch devices at once.
  // A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    EngineApiFixture::SetUp();
    ASSERT_TRUE(wait_devices([](const Json& d) { return !d["devices"].empty(); }, 20s));
  }

  // Registers the track before returning its address. Called inside the arguments of post, it
  // therefore has the file in place before the load request leaves.
  std::string serve(const std::string& path, double seconds, float amplitude = 0.3f) {
    tracks_.on(path, {.body = tone_wav(seconds, amplitude)});
    return tracks_.url(path);
  }
  // A failed ASSERT ends this helper only; the test body goes on to its next wait.
  void post(const char* target, const Json& body) {
    ASSERT_EQ(request("POST", target, body.dump()).status, 204u) << target << " " << body.dump();
  }
  Json status() { return Json::parse(request("GET", "/player/status").body); }
  Json devices() { return Json::parse(request("GET", "/player/devices").body); }

  // Polls every 300 ms, as the web application does.
  bool poll_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    // The qualified call is needed: this two-argument function hides the base's, and an
    // unqualified call with three arguments would not compile.
    return EngineApiFixture::poll_until(done, limit, 300ms);
  }
  // Each poll fetches a new status and hands over that one reply, so conditions on several fields
  // are judged on the same snapshot.
  bool wait_status(const std::function<bool(const Json&)>& test, std::chrono::seconds limit) {
    return poll_until([&] { return test(status()); }, limit);
  }
  bool wait_devices(const std::function<bool(const Json&)>& test, std::chrono::seconds limit) {
    return poll_until([&] { return test(devices()); }, limit);
  }
  // Position alone would not do: after a seek while paused it is already high, though nothing
  // plays.
  bool playing_at_least(double seconds) {
    return wait_status([&](const Json& s) { return s["playing"] == true && s["position"] >= seconds; }, 20s);
  }
  // Records what reaches the named sink for the given span and returns the largest level. The
  // process id and sink in the file name keep test processes running side by side from writing to
  // one file. Sinks go by lower-case names here, while the routes list "Alpha" and "Beta".
  float peak_heard(const char* sink, std::chrono::milliseconds span) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("nuvex-api-" + std::to_string(::getpid()) + "-" + sink + ".raw");
    SinkRecording recording(sink, file);
    std::this_thread::sleep_for(span);
    const auto samples = recording.stop();
    return peak(samples);
  }

  nuvex::test::TestServer tracks_;
};

TEST_F(PlayerEngineRoutes, LoadPauseSeekAndPlayShowInTheStatus) {
  // Thirty seconds leave room for the later seek to 20 without the track running out.
  post("/player/load", {{"url", serve("/long.wav", 30)}, {"duration", 30}});
  ASSERT_TRUE(playing_at_least(0.5));
  auto now = status();
  EXPECT_EQ(now["duration"], 30.0);
  EXPECT_EQ(now["loading"], false);
  EXPECT_TRUE(now["error"].is_null());

  post("/player/cmd", {{"action", "pause"}});
  ASSERT_TRUE(wait_status([](const Json& s) { return s["playing"] == false; }, 20s));
  const double paused_at = status()["position"];
  // Running playback would move on by about 0.6 s here, twelve times the tolerance of 0.05 below.
  std::this_thread::sleep_for(600ms);
  EXPECT_NEAR(status()["position"].get<double>(), paused_at, 0.05);

  post("/player/cmd", {{"action", "seek"}, {"value", 20}});
  // The track was paused near its start, so only the seek can bring the position to 20. The next
  // check makes sure that seeking did not resume playback.
  ASSERT_TRUE(wait_status([](const Json& s) { return s["position"] >= 20.0; }, 20s));
  EXPECT_EQ(status()["playing"], false);

  post("/player/cmd", {{"action", "play"}});
  ASSERT_TRUE(playing_at_least(20.3));
}

TEST_F(PlayerEngineRoutes, VolumeZeroSilencesTheDevice) {
  post("/player/load", {{"url", serve("/loud.wav", 30, 0.5f)}, {"duration", 30}});
  ASSERT_TRUE(playing_at_least(0.3));
  // The tone peaks at 0.5, so 0.2 leaves room for losses on the way, and the 0.01 limit further
  // down is still far below it.
  EXPECT_GT(peak_heard("alpha", 800ms), 0.2f);
  post("/player/cmd", {{"action", "volume"}, {"value", 0}});
  std::this_thread::sleep_for(800ms);  // what the device already holds plays out
  EXPECT_LT(peak_heard("alpha", 800ms), 0.01f);
  post("/player/cmd", {{"action", "volume"}, {"value", 2}});  // taken as 1 by the engine
  std::this_thread::sleep_for(800ms);
  EXPECT_GT(peak_heard("alpha", 800ms), 0.2f);
}

TEST_F(PlayerEngineRoutes, DevicesAreListedAndASwitchShowsWithinAFewPolls) {
  const auto listed = devices();
  // An empty name stands for the system default, as no device has been chosen yet.
  EXPECT_EQ(listed["current"], "");
  const auto names = listed["devices"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(names.begin(), names.end(), "Alpha"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Beta"), names.end());

  post("/player/load", {{"url", serve("/moving.wav", 30)}, {"duration", 30}});
  ASSERT_TRUE(playing_at_least(0.3));
  post("/player/devices", {{"name", "Beta"}});
  ASSERT_TRUE(wait_devices([](const Json& d) { return d["current"] == "Beta"; }, 20s));
  // The position had passed 0.3 before the switch, so if it carries over, this waits for playing
  // to be true again.
  ASSERT_TRUE(playing_at_least(0.3));
  EXPECT_GT(peak_heard("beta", 800ms), 0.1f);

  post("/player/devices", {{"name", nullptr}});  // back to the system default
  ASSERT_TRUE(wait_devices([](const Json& d) { return d["current"] == ""; }, 20s));
}

TEST_F(PlayerEngineRoutes, APreloadedTrackTakesOverAndRaisesTheTrackGeneration) {
  post("/player/load", {{"url", serve("/first.wav", 2)}, {"duration", 2}});
  // The file lasts 3 s but the request says 3.5, so the duration checked below can only come from
  // the preload request and not from the file or the first track.
  post("/player/preload", {{"url", serve("/second.wav", 3)}, {"duration", 3.5}});
  ASSERT_TRUE(wait_status([](const Json& s) { return s["trackGen"] == 1; }, 30s));
  EXPECT_EQ(status()["duration"], 3.5);
  // Nothing is queued behind the second track, so its end ends playback.
  ASSERT_TRUE(wait_status([](const Json& s) { return s["ended"] == true; }, 30s));
  EXPECT_EQ(status()["playing"], false);
}

TEST_F(PlayerEngineRoutes, ALoadThatFailsShowsItsErrorInTheStatus) {
  // No track is registered under this path, while the request itself is still accepted with 204:
  // the failure comes later and shows only in the polled status.
  post("/player/load", {{"url", tracks_.url("/missing.wav")}, {"duration", 10}});
  ASSERT_TRUE(wait_status([](const Json& s) { return s["error"].is_string(); }, 30s));
  const auto now = status();
  EXPECT_EQ(now["loading"], false);
  EXPECT_EQ(now["playing"], false);
  EXPECT_FALSE(now["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace nuvex::test
