// The wake-one notification of the long poll, and the gate of the first LAN probe.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "state/command_notify.hpp"
#include "state/lan_probe_gate.hpp"

namespace nuvex::state {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// woken stays empty until the waiter ends, so a test can tell "still waiting" from false, which
// means the budget ran out.
struct Outcome {
  std::optional<bool> woken;
  Clock::duration took{};
};

// Starts a waiter with the given budget; the outcome is filled when it ends.
void spawn_waiter(asio::io_context& io, CommandNotify& notify, Clock::duration budget, Outcome& out) {
  // The coroutine holds references to notify and out, so both must outlive the run; budget is
  // copied. Its clock starts when the body first runs on io, not at the spawn.
  asio::co_spawn(
      io,
      [&notify, budget, &out]() -> asio::awaitable<void> {
        const auto start = Clock::now();
        out.woken = co_await notify.wait_until(start + budget);
        out.took = Clock::now() - start;
      },
      asio::detached);
}

void run_for(asio::io_context& io, Clock::duration d) {
  // A context that ran out of work counts as stopped, and run_for would return at once without
  // this restart.
  io.restart();
  io.run_for(d);
}

// Two notifications before any waiter leave one permit: the first waiter ends well inside its 10s
// budget, the second finds nothing and times out after 300ms.
TEST(CommandNotify, AStoredPermitIsTakenAtOnceAndPermitsDoNotAddUp) {
  asio::io_context io;
  CommandNotify notify;
  notify.notify_one();
  notify.notify_one();
  Outcome first, second;
  spawn_waiter(io, notify, 10s, first);
  run_for(io, 200ms);
  ASSERT_TRUE(first.woken);
  EXPECT_TRUE(*first.woken);
  EXPECT_LT(first.took, 1s);
  spawn_waiter(io, notify, 300ms, second);
  run_for(io, 5s);
  ASSERT_TRUE(second.woken);
  EXPECT_FALSE(*second.woken);
}

TEST(CommandNotify, WakesOneWaiterOfTwo) {
  asio::io_context io;
  CommandNotify notify;
  Outcome a, b;
  spawn_waiter(io, notify, 2s, a);
  spawn_waiter(io, notify, 2s, b);
  // Both waiters must already be waiting here, or the notification would be stored as a permit
  // instead of waking one of them.
  run_for(io, 50ms);
  notify.notify_one();
  // Five seconds outlast the 2s budgets, so the waiter that was not woken ends too and its outcome
  // is filled.
  run_for(io, 5s);
  ASSERT_TRUE(a.woken && b.woken);
  EXPECT_TRUE(*a.woken) << "the longest waiting goes first";
  EXPECT_FALSE(*b.woken);
  EXPECT_LT(a.took, 1s);
  EXPECT_FALSE(notify.has_permit()) << "a wake-up that found a waiter leaves no permit";
}

TEST(CommandNotify, WakesAWaiterFromAnotherThread) {
  asio::io_context io;
  CommandNotify notify;
  Outcome out;
  spawn_waiter(io, notify, 20s, out);
  std::thread poster([&] {
    std::this_thread::sleep_for(100ms);
    notify.notify_one();
  });
  // Returns as soon as the waiter ends, because io then has no work left; the full 25s pass only
  // if the wake-up is lost.
  run_for(io, 25s);
  poster.join();
  ASSERT_TRUE(out.woken);
  EXPECT_TRUE(*out.woken);
  EXPECT_LT(out.took, 10s);
}

TEST(LanProbeGate, HoldsWaitersUntilOpenedThenLetsEveryoneThrough) {
  asio::io_context io;
  LanProbeGate gate;
  int passed = 0;
  auto pass_the_gate = [&] {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await gate.wait();
          ++passed;
        },
        asio::detached);
  };
  for (int i = 0; i < 3; ++i) pass_the_gate();
  run_for(io, 100ms);
  EXPECT_EQ(passed, 0);
  gate.open();
  run_for(io, 1s);
  EXPECT_EQ(passed, 3);
  // A waiter that comes after open() passes without a second call, so the gate stays open.
  pass_the_gate();
  run_for(io, 1s);
  EXPECT_EQ(passed, 4);
}

}  // namespace
}  // namespace nuvex::state
