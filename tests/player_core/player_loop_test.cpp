/*
 * Tests the command channel on its own, then the player loop that reads from it. The channel tests
 * send through one or two senders and check what kind of result the receiver gets. The loop tests
 * run the loop on a second thread, with a null output and scripted tracks; commands go in through
 * the channel, and results are read back by polling the shared status record. Each loop test ends
 * by destroying its last sender, which closes the channel and must make the loop return.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "player/engine/player_thread.hpp"
#include "player/output/null_backend.hpp"
#include "player_core/scripted_opener.hpp"

namespace nuvex::player {
namespace {

using namespace std::chrono_literals;
using Cmd = PlayerCommand;
using Kind = PlayerCommandReceiver::Received::Kind;

TEST(CommandChannel, DeliversInOrderThenReportsClosedOnceEverySenderIsGone) {
  auto channel = make_player_channel();
  // A copy counts as a sender of its own. It sits on the heap so that the test can destroy it at a
  // chosen moment with reset().
  auto second = std::make_unique<PlayerCommandSender>(channel.sender);
  EXPECT_TRUE(channel.sender.send({Cmd::Play{}}));
  EXPECT_TRUE(second->send({Cmd::Seek{3.0}}));
  const auto soon = [] { return std::chrono::steady_clock::now() + 50ms; };
  auto got = channel.receiver.receive_until(soon());
  ASSERT_EQ(got.kind, Kind::command);
  EXPECT_TRUE(std::holds_alternative<Cmd::Play>(got.command->value));
  { auto dropped = std::move(channel.sender); }
  // The first sender is gone by now, but the Seek queued by the second must still arrive.
  got = channel.receiver.receive_until(soon());
  ASSERT_EQ(got.kind, Kind::command);
  EXPECT_EQ(std::get<Cmd::Seek>(got.command->value).position, 3.0);
  EXPECT_EQ(channel.receiver.receive_until(soon()).kind, Kind::timeout);  // one sender is left
  second.reset();
  // The deadline is over ten seconds off, so a receiver that misses the close would report a
  // timeout instead.
  EXPECT_EQ(channel.receiver.receive_until(soon() + 10s).kind, Kind::closed);
}

TEST(CommandChannel, SendFailsOnceTheReceiverIsGone) {
  auto channel = make_player_channel();
  { auto gone = std::move(channel.receiver); }
  EXPECT_FALSE(channel.sender.send({Cmd::Play{}}));
}

TEST(CommandChannel, WaitingReceiverWakesForACommandFromAnotherThread) {
  auto channel = make_player_channel();
  // The thread has its own copy, and channel.sender stays alive, so the channel cannot close
  // during the wait.
  std::thread sender([tx = channel.sender] {
    std::this_thread::sleep_for(50ms);
    tx.send({Cmd::Pause{}});
  });
  const auto got = channel.receiver.receive_until(std::chrono::steady_clock::now() + 20s);
  sender.join();
  EXPECT_EQ(got.kind, Kind::command);
}

// An opener whose "slow" track takes until the test lets it go.
class GatedOpener final : public TrackOpener {
 public:
  explicit GatedOpener(std::shared_ptr<test::ScriptedOpener> inner) : inner_(std::move(inner)) {}
  OpenedTrack open(const std::string& url, unsigned slot, std::stop_token cancel) override {
    if (url == "slow") {
      std::unique_lock lock(mutex_);
      // The limit keeps a failed test from hanging. It is longer than the 20 s that eventually()
      // polls, so a loop stuck in this open is noticed before the gate gives way.
      released_.wait_for(lock, 30s, [&] { return open_; });
    }
    return inner_->open(url, slot, cancel);
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so the change cannot slip in between the waiter's check and its
      // sleep.
      open_ = true;
    }
    released_.notify_all();
  }

 private:
  std::shared_ptr<test::ScriptedOpener> inner_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

template <class Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look, in case the deadline passed during the sleep.
  return predicate();
}

TEST(PlayerLoop, SlowPreloadNeverHoldsUpTheOtherCommands) {
  output::NullBackend backend;
  auto scripted = std::make_shared<test::ScriptedOpener>();
  scripted->script("a", {.seconds = 60.0});
  scripted->script("slow", {});
  auto opener = std::make_shared<GatedOpener>(scripted);
  SpectrumRing ring;
  auto status = std::make_shared<PlayerStatusRecord>();
  auto channel = make_player_channel();
  // The future waits for its thread when destroyed. It is declared after the locals captured by
  // reference, so they outlive the loop.
  auto loop = std::async(std::launch::async, [&, rx = std::move(channel.receiver)]() mutable {
    run_player_loop(rx, status, {backend, opener, run_on_detached_thread, ring});
  });
  channel.sender.send({Cmd::Load{"a", 60.0, 0.0f}});
  ASSERT_TRUE(eventually([&] { return status->snapshot().playing; }));
  channel.sender.send({Cmd::Preload{"slow", 30.0, 0.0f}});
  // The slow open is still held here, so seeing the pause take effect shows that the loop did not
  // wait for it.
  channel.sender.send({Cmd::Pause{}});
  EXPECT_TRUE(eventually([&] { return !status->snapshot().playing; }));
  channel.sender.send({Cmd::Play{}});
  EXPECT_TRUE(eventually([&] { return status->snapshot().playing; }));
  opener->release();
  { auto last = std::move(channel.sender); }
  EXPECT_EQ(loop.wait_for(20s), std::future_status::ready);
}

TEST(PlayerLoop, WithoutSoundServerStaysAndPlaysOnceTheServerComes) {
  output::NullBackend backend;
  backend.set_server_down(true);
  auto scripted = std::make_shared<test::ScriptedOpener>();
  scripted->script("a", {.seconds = 60.0});
  SpectrumRing ring;
  auto status = std::make_shared<PlayerStatusRecord>();
  auto channel = make_player_channel();
  auto loop = std::async(std::launch::async, [&, rx = std::move(channel.receiver)]() mutable {
    run_player_loop(rx, status, {backend, scripted, run_on_detached_thread, ring});
  });
  ASSERT_TRUE(eventually([&] { return status->snapshot().error == "no sound server"; }));
  ASSERT_TRUE(channel.sender.send({Cmd::Load{"a", 60.0, 0.0f}}));
  // The track gets opened even without an output, while playing stays false.
  ASSERT_TRUE(eventually([&] { return scripted->slots().size() == 1; }));
  EXPECT_FALSE(status->snapshot().playing);
  // No command follows, so the loop has to find the server again by itself.
  backend.set_server_down(false);
  EXPECT_TRUE(eventually([&] { return status->snapshot().playing; }));
  EXPECT_FALSE(status->snapshot().error.has_value());
  { auto last = std::move(channel.sender); }
  EXPECT_EQ(loop.wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace nuvex::player
