// Drives the whole engine for bench/engine/run (not a test):
//   player_engine_bench play FILE      serves FILE over loopback HTTP and plays it to the end on
//                                      the default device, as the program would
//   player_engine_bench latency N      N times: a Load of a loopback URL with a declared length,
//                                      then the delay to its first audible sample, measured on
//                                      the recording's own sample clock; prints one line each
//   player_engine_bench album FILE...  plays the files one after another, gapless, as the web
//                                      application queues them; prints the blocks that ran short
//   player_engine_bench drip FILE SECONDS
//                                      serves FILE (SECONDS long) at 1.25 times real time with its
//                                      length declared; prints the delay from the moment its
//                                      first 64 KiB were sent to its first audible sample
//   player_engine_bench stall          while a Load's server sends nothing for 10 s: how long a
//                                      Pause, then a new Load, take to show in the status
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "bench_engine.hpp"
#include "player/engine/player_thread.hpp"
#include "player_stream/test_wav.hpp"
#include "state/debug_log.hpp"
#include "support/sink_recording.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using nuvex::player::PlayerCommand;
using nuvex::player::PlayerStatus;

constexpr int kRecordRate = 48000;

using Engine = nuvex::player::test::BenchEngine;

std::string read_body(const std::string& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size == 0) return {};
  std::string body(size, '\0');
  std::ifstream in(file, std::ios::binary);
  if (!in.read(body.data(), static_cast<std::streamsize>(size))) return {};
  return body;
}

// Blocks that ran short, as the engine wrote them into the debug log ("audio: N blocks ...").
std::uint64_t short_blocks_logged() {
  std::uint64_t total = 0;
  for (const auto& line : nuvex::state::process_debug_log().lines()) {
    if (line.starts_with("audio: ")) total += std::strtoull(line.c_str() + 7, nullptr, 10);
  }
  return total;
}

int play(const std::string& file) {
  std::string body = read_body(file);
  if (body.empty()) return 2;
  nuvex::test::TestServer server;
  server.on("/track", {.body = std::move(body)});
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

int album(const std::vector<std::string>& files) {
  nuvex::test::TestServer server;
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string body = read_body(files[i]);
    if (body.empty()) return 2;
    const std::string path = "/track" + std::to_string(i);
    server.on(path, {.body = std::move(body)});
    urls.push_back(server.url(path));
  }
  int status = 0;
  {
    Engine engine;
    // As the web application does: load the first, preload the next, and preload again after
    // each hand-over.
    engine.sender->send({PlayerCommand::Load{urls[0], 0.0, 0.0f}});
    std::size_t preloaded = 0;
    std::uint64_t generation = 0;
    for (;;) {
      if (preloaded + 1 < urls.size() && preloaded == generation) {
        engine.sender->send({PlayerCommand::Preload{urls[++preloaded], 0.0, 0.0f}});
      }
      engine.wait_for(
          [&](const PlayerStatus& s) {
            return s.ended || s.track_counter != generation || (s.error && !s.loading);
          },
          3600s, 300ms);
      const auto s = engine.status->snapshot();
      if (s.error) {
        std::fprintf(stderr, "album: %s\n", s.error->c_str());
        status = 1;
        break;
      }
      if (s.ended) break;
      generation = s.track_counter;
    }
  }  // the engine logs the blocks that ran short as it stops
  std::printf("album: %zu tracks, %llu blocks ran short\n", files.size(),
              static_cast<unsigned long long>(short_blocks_logged()));
  return status;
}

// The first recorded frame louder than the threshold, or the recording's size.
std::size_t first_audible(const std::vector<float>& recorded, float threshold = 0.05f) {
  for (std::size_t i = 0; i < recorded.size(); ++i)
    if (std::fabs(recorded[i]) > threshold) return i / 2;
  return recorded.size();
}

int drip(const std::string& file, double seconds) {
  std::string body = read_body(file);
  if (body.empty() || !(seconds > 0)) return 2;
  // 1.25 times real time, in steps of 50 ms.
  const auto chunk = static_cast<std::size_t>(static_cast<double>(body.size()) / seconds * 1.25 * 0.05) + 1;
  nuvex::test::TestServer server;
  server.on("/drip", {.body = std::move(body), .chunk = chunk, .pause = 50ms});
  Engine engine;
  const auto recording_path =
      std::filesystem::temp_directory_path() / ("nuvex-drip-" + std::to_string(::getpid()) + ".raw");
  nuvex::test::SinkRecording recording("alpha", recording_path);
  std::this_thread::sleep_for(300ms);
  engine.sender->send({PlayerCommand::Load{server.url("/drip"), seconds, 0.0f}});
  // The recording's clock when the first 64 KiB had gone out.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (server.sent("/drip") < 65536 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  const auto at_first_bytes = recorded_frames(recording_path);
  engine.wait_for(
      [](const PlayerStatus& s) { return (s.playing && !s.loading && s.position > 2.0) || s.error; }, 60s);
  const auto recorded = recording.stop();
  std::filesystem::remove(recording_path);
  const auto first = first_audible(recorded);
  if (first == recorded.size()) {
    std::printf("drip: nothing heard\n");
    return 1;
  }
  std::printf("drip: %.1f ms\n",
              1000.0 * (static_cast<double>(first) - static_cast<double>(at_first_bytes)) / kRecordRate);
  return 0;
}

// Milliseconds until the status shows `predicate`, polled every millisecond (at most 5 s).
template <class Predicate>
double ms_until(Engine& engine, Predicate predicate) {
  const auto start = std::chrono::steady_clock::now();
  engine.wait_for(predicate, 5s, 1ms);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int stall() {
  std::vector<float> samples(kRecordRate * 2 * 2, 0.25f);
  nuvex::test::TestServer server;
  server.on("/stalled", {.body = nuvex::player::test::wav_s16(samples, kRecordRate, 2), .head_delay = 10s});
  server.on("/good", {.body = nuvex::player::test::wav_s16(samples, kRecordRate, 2)});
  Engine engine;
  engine.sender->send({PlayerCommand::Load{server.url("/stalled"), 2.0, 0.0f}});
  engine.wait_for([](const PlayerStatus& s) { return s.loading; }, 5s, 1ms);
  std::this_thread::sleep_for(500ms);
  engine.sender->send({PlayerCommand::Pause{}});
  const double pause_ms = ms_until(engine, [](const PlayerStatus& s) { return !s.playing; });
  engine.sender->send({PlayerCommand::Load{server.url("/good"), 2.0, 0.0f}});
  const double load_ms = ms_until(engine, [](const PlayerStatus& s) { return s.playing && !s.loading; });
  std::printf("stall: pause shown after %.1f ms, new load playing after %.1f ms\n", pause_ms, load_ms);
  return 0;
}

int latency(int rounds) {
  // Starts loud at its first sample, so the first audible recorded frame is the track's first.
  std::vector<float> samples(kRecordRate / 2 * 2);
  for (std::size_t i = 0; i < samples.size() / 2; ++i)
    samples[2 * i] = samples[2 * i + 1] = (i / 24) % 2 == 0 ? 0.5f : -0.5f;
  nuvex::test::TestServer server;
  server.on("/first", {.body = nuvex::player::test::wav_s16(samples, kRecordRate, 2)});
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
    const std::size_t first = first_audible(recorded);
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
  if (mode == "album" && argc > 2) return album(std::vector<std::string>(argv + 2, argv + argc));
  if (mode == "drip" && argc == 4) return drip(argv[2], std::atof(argv[3]));
  if (mode == "stall") return stall();
  std::fprintf(
      stderr,
      "usage: player_engine_bench play FILE | latency [N] | album FILE... | drip FILE SECONDS | stall\n");
  return 2;
}
