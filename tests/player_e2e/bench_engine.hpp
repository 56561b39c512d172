#pragma once
// The whole engine on its own player thread, as the benchmark drivers run it: commands in,
// status out. The thread is joined when the engine goes.

#include <chrono>
#include <memory>
#include <thread>

#include "player/engine/player_thread.hpp"

namespace nuvex::player::test {

struct BenchEngine {
  SharedPlayerStatus status = std::make_shared<PlayerStatusRecord>();
  std::unique_ptr<PlayerCommandSender> sender;
  std::thread thread;

  // Returns once the engine has said what output it found (or after 20 s).
  BenchEngine() {
    using namespace std::chrono_literals;
    auto channel = make_player_channel();
    sender = std::make_unique<PlayerCommandSender>(std::move(channel.sender));
    thread = std::thread(player_thread_main, std::move(channel.receiver), status);
    wait_for([](const PlayerStatus& s) { return !s.devices.empty() || s.error; }, 20s);
  }
  ~BenchEngine() {
    sender.reset();
    thread.join();
  }
  BenchEngine(const BenchEngine&) = delete;
  BenchEngine& operator=(const BenchEngine&) = delete;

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

}  // namespace nuvex::player::test
