// The real program's playback following the test bed's sound server: a sink plugged in later,
// a name no sink has, the sink in use unplugged, the server restarted while playing, and the
// server starting after the program (as at login). Heard through the sinks' recorded monitors.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <thread>

#include "command_output.hpp"
#include "player_stream/test_wav.hpp"
#include "program.hpp"
#include "support/signal_level.hpp"
#include "support/sink_recording.hpp"
#include "support/sound_bed.hpp"
#include "support/test_server.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string kProgram = NUVEX_PROGRAM;
constexpr std::uint32_t kRate = 48000;
constexpr double kTrackSeconds = 30.0;

json get(const std::string& path) {
  const std::string text = command_output("curl -s -m 5 http://127.0.0.1:17600" + path);
  return json::parse(text, nullptr, false);
}

std::string post(const std::string& path, const json& body) {
  return command_output("curl -s -m 5 -o /dev/null -w '%{http_code}' -X POST --data-binary '" + body.dump() +
                        "' http://127.0.0.1:17600" + path);
}

bool has_device(const json& devices, const std::string& name) {
  if (!devices.is_object() || !devices["devices"].is_array()) return false;
  for (const auto& d : devices["devices"])
    if (d == name) return true;
  return false;
}

std::filesystem::path recording_file(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("nuvex-sound-" + std::to_string(::getpid()) + "-" + name + ".raw");
}

// Peak of what `sink` plays over the next `seconds`.
float heard_on(const std::string& sink, std::chrono::milliseconds span) {
  SinkRecording recording(sink, recording_file(sink));
  std::this_thread::sleep_for(span);
  return nuvex::test::peak(recording.stop());
}

constexpr float kHeard = 0.05f;  // the tone is 0.3 at full volume; silence is 0

// One run of the program in the bed with a track to play.
class Session {
 public:
  Session() : home_("program-sound") {
    std::vector<float> samples(static_cast<std::size_t>(kTrackSeconds * kRate) * 2);
    for (std::size_t i = 0; i < samples.size() / 2; ++i) {
      const auto v =
          static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
      samples[2 * i] = samples[2 * i + 1] = v;
    }
    server_.on("/tone.wav", {.body = player::test::wav_s16(samples, kRate, 2)});
  }

  void start() {
    program_ = std::make_unique<Program>(kProgram, home_.environment(), home_.root() / "stderr");
    ASSERT_TRUE(eventually([] { return get("/player/status").is_object(); }, 60s)) << output();
    post("/player/cmd", {{"action", "volume"}, {"value", 1.0}});
  }

  void load() {
    ASSERT_EQ(post("/player/load", {{"url", server_.url("/tone.wav")}, {"duration", kTrackSeconds}}), "204");
  }
  std::string output() const { return program_ ? program_->output() : ""; }

 private:
  TestHome home_;
  nuvex::test::TestServer server_;
  std::unique_ptr<Program> program_;
};

bool playing() {
  const auto s = get("/player/status");
  return s.is_object() && s["playing"] == true;
}
// The first status that says it plays within `limit` (null when none did).
json first_playing_status(std::chrono::milliseconds limit) {
  json found;
  eventually(
      [&] {
        const auto s = get("/player/status");
        if (s.is_object() && s["playing"] == true) found = s;
        return !found.is_null();
      },
      limit, 50ms);
  return found;
}
double position() {
  const auto s = get("/player/status");
  return s.is_object() && s["position"].is_number() ? s["position"].get<double>() : -1.0;
}
// The status's position is refreshed each time the player wakes, at least every 200 ms, so one
// reading may be that old; the first one that differs from it is as old as one read at most.
double fresh_position() {
  const double first = position();
  double now = first;
  eventually([&] { return (now = position()) != first; }, 2s, 0ms);
  return now;
}
// The position counts what has been handed to the device, up to one device queue (80 ms) ahead of
// what is heard: the queue of an unplugged sink is lost, and a new stream takes a whole one at once.
constexpr double kDeviceQueue = 0.08;

struct SoundCase {
  const char* name;
  bool server_at_start;  // the sound server is up when the program starts
  std::function<void(Session&)> run;
};

void PrintTo(const SoundCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgramSound : public ::testing::TestWithParam<SoundCase> {
 protected:
  void TearDown() override { restore_sound_bed(); }
};

TEST_P(ProgramSound, PlaybackFollowsTheSoundServer) {
  const SoundCase& c = GetParam();
  ASSERT_FALSE(std::getenv("NUVEX_TESTBED_DIR") == nullptr) << "needs the test bed";
  restore_sound_bed();
  if (!c.server_at_start) sound_bed("sound-stop");
  Session session;
  session.start();
  c.run(session);
  if (HasFailure()) std::fprintf(stderr, "program output:\n%s\n", session.output().c_str());
}

const SoundCase kCases[] = {
    {"sink_plugged_in_later_is_listed_and_chosen", true,
     [](Session& session) {
       sound_bed("sink-add", "gamma Gamma");
       ASSERT_TRUE(eventually([] { return has_device(get("/player/devices"), "Gamma"); }, 5s))
           << get("/player/devices").dump();
       ASSERT_EQ(post("/player/devices", {{"name", "Gamma"}}), "204");
       session.load();
       ASSERT_TRUE(eventually(playing, 10s));
       EXPECT_EQ(get("/player/devices")["current"], "Gamma");
       EXPECT_GT(heard_on("gamma", 600ms), kHeard);
     }},
    {"unknown_name_leaves_current_on_the_open_device", true,
     [](Session& session) {
       ASSERT_EQ(post("/player/devices", {{"name", "Beta"}}), "204");
       session.load();
       ASSERT_TRUE(eventually(playing, 10s));
       ASSERT_EQ(post("/player/devices", {{"name", "Gamma"}}), "204");
       ASSERT_TRUE(eventually([] { return get("/player/status")["error"].is_string(); }, 5s));
       EXPECT_EQ(get("/player/status")["error"], "device: no output device named \"Gamma\"");
       EXPECT_EQ(get("/player/devices")["current"], "Beta");
       EXPECT_GT(heard_on("beta", 600ms), kHeard);
     }},
    {"sink_in_use_unplugged_goes_on_on_the_default", true,
     [](Session& session) {
       ASSERT_EQ(post("/player/devices", {{"name", "Beta"}}), "204");
       session.load();
       ASSERT_TRUE(eventually([] { return playing() && position() >= 2.0; }, 10s));
       const double before = fresh_position();
       const auto asked = std::chrono::steady_clock::now();
       sound_bed("sink-remove", "beta");
       // Back on the default and heard there; how fast is bench/devices' measure, not a test's.
       ASSERT_TRUE(eventually([] { return get("/player/devices")["current"] == ""; }, 10s))
           << get("/player/status").dump();
       const auto s = first_playing_status(10s);
       ASSERT_TRUE(s.is_object()) << get("/player/status").dump();
       // Where it stood: neither started again nor moved on by more than the time that passed.
       const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
       EXPECT_GE(s["position"].get<double>(), before - 0.1);
       EXPECT_LE(s["position"].get<double>(), before + seconds + kDeviceQueue + 0.1);
       EXPECT_GT(heard_on("alpha", 600ms), kHeard);
     }},
    {"sound_server_restarted_while_playing_resumes_by_itself", true,
     [](Session& session) {
       session.load();
       ASSERT_TRUE(eventually([] { return playing() && position() >= 1.0; }, 10s));
       sound_bed("sound-stop");
       ASSERT_TRUE(eventually([] { return !playing(); }, 10s)) << get("/player/status").dump();
       const auto s = get("/player/status");
       EXPECT_TRUE(s["error"].is_string()) << s.dump();
       const double kept = s["position"].get<double>();
       std::this_thread::sleep_for(1s);
       EXPECT_NEAR(position(), kept, 0.05) << "the position ran on while nothing was heard";
       // The bed takes a while to start the server; playback may resume before it is done (and a
       // PipeWire server takes a stream before the sink it will go to is there).
       const auto starts = std::chrono::steady_clock::now();
       std::thread starting([] { sound_bed("sound-start"); });
       const auto resumed = first_playing_status(20s);
       starting.join();
       ASSERT_TRUE(resumed.is_object()) << get("/player/status").dump();
       EXPECT_TRUE(resumed["error"].is_null()) << resumed.dump();
       const double seconds =
           std::chrono::duration<double>(std::chrono::steady_clock::now() - starts).count();
       EXPECT_GE(resumed["position"].get<double>(), kept - 0.1);
       EXPECT_LE(resumed["position"].get<double>(), kept + seconds + kDeviceQueue + 0.1);
       EXPECT_GT(heard_on("alpha", 600ms), kHeard);
     }},
    {"started_before_the_sound_server_plays_the_first_load_after_it", false,
     [](Session& session) {
       // The server answers before the engine has tried every driver and said what it found.
       EXPECT_TRUE(eventually([] { return get("/player/status")["error"].is_string(); }, 10s))
           << get("/player/status").dump();
       EXPECT_TRUE(get("/player/devices")["devices"].empty());
       sound_bed("sound-start");
       session.load();
       ASSERT_TRUE(eventually(playing, 10s)) << get("/player/status").dump();
       EXPECT_TRUE(has_device(get("/player/devices"), "Beta"));
       EXPECT_GT(heard_on("alpha", 600ms), kHeard);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProgramSound, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace nuvex::test
