#pragma once
// The api routes in front of the real player thread, which plays on the test bed's sound server.

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "api_player/api_server_fixture.hpp"
#include "player/engine/player_thread.hpp"

namespace nuvex::test {

class EngineApiFixture : public ApiServerFixture {
 protected:
  void SetUp() override {
    start_api();
    player_ = std::thread(player::player_thread_main, std::move(channel_.receiver), app_->player_status);
  }
  void TearDown() override {
    // Stop serving, then close the channel so the player thread ends.
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    channel_.sender = player::PlayerCommandSender(nullptr);
    {
      std::lock_guard lock(app_->player_tx.mutex);
      app_->player_tx.sender = player::PlayerCommandSender(nullptr);
    }
    player_.join();
  }

  static bool poll_until(const std::function<bool()>& done, std::chrono::seconds limit,
                         std::chrono::milliseconds period) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(period);
    }
    return true;
  }

  std::thread player_;
};

}  // namespace nuvex::test
