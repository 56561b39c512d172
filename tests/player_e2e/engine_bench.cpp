// Drives the whole engine for bench/engine/run (not a test):
//   player_engine_bench play FILE      serves FILE over loopback HTTP and plays it to the end on
//                                      the default device, as the program would
//   player_engine_bench latency N      N times: a Load of a loopback URL with a declared length,
//                                      then the delay to its first audible sample, measured on
//                                      the recording's own sample clock; prints one line each
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>

#include "player/engine/player_thread.hpp"
#include "player_stream/drip_server.hpp"
#include "player_stream/test_wav.hpp"
#include "support/sink_recording.hpp"

namespace {

using namespace std::chrono_literals;
using nuvex::player::PlayerCommand;
using nuvex::player::PlayerStatus;

constexpr int kRecordRate = 48000;

struct Engine {
  nuvex::player::SharedPlayerStatus status = std::make_shared<nuvex::player::PlayerStatusRecord>();
  std::unique_ptr<nuvex::player::PlayerCommandSender> sender;
  std::thread thread;

  Engine() {
    auto channel = nuvex::player::make_player_channel();
    sender = std::make_unique<nuvex::player::PlayerCommandSender>(std::move(channel.sender));
    thread = std::thread(nuvex::player::player_thread_main, std::move(channel.receiver), status);
    wait_for([](const PlayerStatus& s) { return !s.devices.empty() || s.error; }, 20s);
  }
  ~Engine() {
    sender.reset();
    thread.join();
  }
  // Polls the status every `every`; while measuring CPU, as seldom as the web application does.
  template <class Predicate>
  bool wait_for(Predicate predicate, std::chrono::seconds limit,
                std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (predicate(status->snapshot())) return true;
      std::this_thread::sleep_for(every);
    }
    return false;
  }
};

int play(const std::string& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size == 0) return 2;
  std::string body(size, '\0');
  std::ifstream in(file, std::ios::binary);
  if (!in.read(body.data(), static_cast<std::streamsize>(size))) return 2;
  nuvex::player::test::DripServer server;
  server.serve("/track", {.body = std::move(body)});
  Engine engine;
  engine.sender->send({PlayerCommand::Load{server.url("/track"), 0.0, 0.0f}});
  if (!engine.wait_for([](const PlayerStatus& s) { return s.ended || (s.error && !s.loading); }, 3600s,
                       300ms))
    return 1;
  const auto error = engine.status->snapshot().error;
  if (error) std::fprintf(stderr, "play: %s\n", error->c_str());
  return error ? 1 : 0;
}

std::uintmax_t recorded_frames(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size / (2 * sizeof(float));
}

int latency(int rounds) {
  // Starts loud at its first sample, so the first audible recorded frame is the track's first.
  std::vector<float> samples(kRecordRate / 2 * 2);
  for (std::size_t i = 0; i < samples.size() / 2; ++i)
    samples[2 * i] = samples[2 * i + 1] = (i / 24) % 2 == 0 ? 0.5f : -0.5f;
  nuvex::player::test::DripServer server;
  server.serve("/first", {.body = nuvex::player::test::wav_s16(samples, kRecordRate, 2)});
  Engine engine;
  const auto file =
      std::filesystem::temp_directory_path() / ("nuvex-latency-" + std::to_string(::getpid()) + ".raw");
  for (int round = 0; round < rounds; ++round) {
    nuvex::test::SinkRecording recording("alpha", file);
    std::this_thread::sleep_for(300ms);
    // The recording's clock at the Load: the frames it has written so far (its own buffering
    // makes this lag slightly, so the delay reads a little long, never short).
    const auto at_load = recorded_frames(file);
    engine.sender->send({PlayerCommand::Load{server.url("/first"), 1.0, 0.0f}});
    // The previous round's `ended` stays up until this Load starts.
    engine.wait_for([](const PlayerStatus& s) { return s.playing || s.error; }, 30s);
    engine.wait_for([](const PlayerStatus& s) { return s.ended || s.error; }, 30s);
    // Let the tail drain from the server's buffer before the next round listens.
    std::this_thread::sleep_for(500ms);
    const auto recorded = recording.stop();
    std::size_t first = recorded.size();
    for (std::size_t i = 0; i < recorded.size(); ++i)
      if (std::fabs(recorded[i]) > 0.05f) {
        first = i / 2;
        break;
      }
    if (first == recorded.size()) {
      std::printf("round %d: nothing heard\n", round);
      continue;
    }
    std::printf("round %d: %.1f ms\n", round,
                1000.0 * (static_cast<double>(first) - static_cast<double>(at_load)) / kRecordRate);
    std::fflush(stdout);
  }
  std::filesystem::remove(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "play" && argc == 3) return play(argv[2]);
  if (mode == "latency") return latency(argc > 2 ? std::atoi(argv[2]) : 5);
  std::fprintf(stderr, "usage: player_engine_bench play FILE | latency [N]\n");
  return 2;
}
