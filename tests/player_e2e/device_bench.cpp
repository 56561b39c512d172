// Drives the whole engine for bench/devices/run (not a test), in the test bed:
//   player_device_bench lost N     N times: a track plays on "Beta", Beta's sink is taken away;
//                                  the delay until it is heard on the default "Alpha", read on
//                                  Alpha's recording clock from the moment the sink was gone
//   player_device_bench server N   N times: a track plays, the sound server stops, then starts
//                                  again; the delay from the moment Alpha is back until the
//                                  track is heard on it
// Prints one line a round: "round K: D ms", or "round K: nothing heard".
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>

#include "bench_engine.hpp"
#include "player/engine/player_thread.hpp"
#include "player_stream/test_wav.hpp"
#include "support/sink_recording.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using nuvex::player::PlayerCommand;
using nuvex::player::PlayerStatus;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;

std::string bed(const std::string& command, const std::string& arguments = "") {
  return nuvex::test::run_and_capture(std::string("bash '") + NUVEX_SOURCE_DIR + "/scripts/testbed.sh' " +
                                      command + " \"$NUVEX_TESTBED_DIR\" " + arguments + " 2>&1");
}

bool alpha_listed() {
  return nuvex::test::run_and_capture("pactl list short sinks 2>/dev/null").find("\talpha\t") !=
         std::string::npos;
}

using Engine = nuvex::player::test::BenchEngine;

std::uintmax_t recorded_frames(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size / (2 * sizeof(float));
}

// The first recorded frame at or after `from` that is clearly heard, if any.
std::optional<std::size_t> first_heard(const std::vector<float>& recorded, std::size_t from) {
  for (std::size_t i = from * 2; i < recorded.size(); ++i)
    if (std::fabs(recorded[i]) > 0.05f) return i / 2;
  return std::nullopt;
}

void report(int round, std::optional<double> ms) {
  if (ms) {
    std::printf("round %d: %.1f ms\n", round, *ms);
  } else {
    std::printf("round %d: nothing heard\n", round);
  }
  std::fflush(stdout);
}

std::string serve_tone(nuvex::test::TestServer& server) {
  std::vector<float> samples(static_cast<std::size_t>(kRate) * 60 * 2);
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    const auto v =
        static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
    samples[2 * i] = samples[2 * i + 1] = v;
  }
  server.on("/tone", {.body = nuvex::player::test::wav_s16(samples, kRate, 2)});
  return server.url("/tone");
}

int lost(int rounds) {
  nuvex::test::TestServer server;
  const std::string url = serve_tone(server);
  Engine engine;
  const auto file =
      std::filesystem::temp_directory_path() / ("nuvex-lost-" + std::to_string(::getpid()) + ".raw");
  for (int round = 0; round < rounds; ++round) {
    engine.sender->send({PlayerCommand::Device{"Beta"}});
    engine.sender->send({PlayerCommand::Load{url, 60.0, 0.0f}});
    engine.wait_for([](const PlayerStatus& s) { return s.playing && s.device == "Beta" && s.position > 0.5; },
                    30s);
    const std::string module = nuvex::test::run_and_capture(
        "pactl list short modules | awk '/sink_name=beta / {print $1}' | head -1 | tr -d '\\n'");
    std::optional<double> delay;
    {
      nuvex::test::SinkRecording recording("alpha", file);
      std::this_thread::sleep_for(300ms);
      nuvex::test::run_and_capture("pactl unload-module " + module);
      // The sink is gone once the server has answered: the recording's clock at that moment.
      const auto gone_at = recorded_frames(file);
      engine.wait_for([](const PlayerStatus& s) { return s.playing && s.device.empty(); }, 10s);
      std::this_thread::sleep_for(1500ms);
      const auto heard = first_heard(recording.stop(), gone_at);
      if (heard) delay = 1000.0 * static_cast<double>(*heard - gone_at) / kRate;
    }
    report(round, delay);
    bed("sink-add", "beta Beta");
  }
  std::filesystem::remove(file);
  return 0;
}

int server_return(int rounds) {
  nuvex::test::TestServer server;
  const std::string url = serve_tone(server);
  Engine engine;
  const auto file =
      std::filesystem::temp_directory_path() / ("nuvex-return-" + std::to_string(::getpid()) + ".raw");
  for (int round = 0; round < rounds; ++round) {
    engine.sender->send({PlayerCommand::Load{url, 60.0, 0.0f}});
    engine.wait_for([](const PlayerStatus& s) { return s.playing && s.position > 0.5; }, 30s);
    bed("sound-stop");
    engine.wait_for([](const PlayerStatus& s) { return !s.playing; }, 10s);
    // The bed starts the server in the background; Alpha being listed is its return.
    std::thread starter([] { bed("sound-start"); });
    while (!alpha_listed()) std::this_thread::sleep_for(5ms);
    const auto back = Clock::now();
    std::optional<double> delay;
    {
      nuvex::test::SinkRecording recording("alpha", file);
      const double recording_from = std::chrono::duration<double, std::milli>(Clock::now() - back).count();
      engine.wait_for([](const PlayerStatus& s) { return s.playing; }, 10s);
      // A null sink that has just come back hands its monitor's first samples to the recorder well
      // over a second late (none had arrived after 1.5 s, though they were heard 70 ms after the
      // sink was listed): 4 s of recording leaves them time to arrive.
      std::this_thread::sleep_for(4000ms);
      // Heard before the recording began reads as heard when it began: never too short.
      const auto heard = first_heard(recording.stop(), 0);
      if (heard) delay = recording_from + 1000.0 * static_cast<double>(*heard) / kRate;
    }
    starter.join();
    report(round, delay);
  }
  std::filesystem::remove(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (std::getenv("NUVEX_TESTBED_DIR") == nullptr) {
    std::fprintf(stderr, "player_device_bench: run it in the test bed\n");
    return 2;
  }
  if (mode == "lost") return lost(rounds);
  if (mode == "server") return server_return(rounds);
  std::fprintf(stderr, "usage: player_device_bench lost|server [N]\n");
  return 2;
}
