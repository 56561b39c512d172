// Waking coroutines: stored wake-ups, order, deadlines, closing, cancellation, and waits that
// outlive their signal or their executor.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wake/wake_signal.hpp"

namespace nuvex::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough that a wait which ends before it was ended by something else.
constexpr auto kForever = 60s;

// Runs `io` until `done` holds, for at most `limit`.
void run_until(asio::io_context& io, const std::function<bool()>& done, Clock::duration limit = 10s) {
  // Reaching the limit is not reported, so callers check their condition again afterwards.
  const auto give_up = Clock::now() + limit;
  while (!done() && Clock::now() < give_up) {
    // A context that ran out of work stays stopped, and run_for would return at once without this.
    // The 10 ms slices let the condition be checked in between, also when another thread changes
    // it.
    io.restart();
    io.run_for(10ms);
  }
}

// Starts a coroutine that waits until `budget` from now; `out` is set when it ends.
void spawn_waiter(asio::io_context& io, WakeSignal& signal, Clock::duration budget,
                  std::optional<bool>& out) {
  asio::co_spawn(
      io,
      [&signal, budget, &out]() -> asio::awaitable<void> {
        // The budget counts from the moment the coroutine first runs, not from the spawn. The
        // signal and the result are held by reference and must outlive the coroutine if it is to
        // be resumed.
        out = co_await signal.wait_until(Clock::now() + budget);
      },
      asio::detached);
}

// One scenario for a fresh signal: before runs, the waiters queue up one by one, parked runs, and
// then each waiter's result and the stored count are compared.
struct Case {
  std::string name;
  std::size_t room;
  std::function<void(WakeSignal&)> before;  // before anyone waits
  Clock::duration budget;                   // of every waiter
  std::function<void(WakeSignal&)> parked;  // once every waiter is parked or done
  std::vector<bool> woken;                  // how each waiter ended, in the order they came
  std::size_t stored_after;
};

void nothing(WakeSignal&) {}
void close(WakeSignal& s) {
  s.close();
}
// Makes an action that calls notify_one the given number of times and ignores whether each was
// accepted.
auto notify(int times) {
  return [times](WakeSignal& s) {
    for (int i = 0; i < times; ++i) s.notify_one();
  };
}

TEST(WakeSignal, Cases) {
  // The counts follow from the room. With room 2 and three early wake-ups the third is dropped, so
  // two waiters end woken and the third stays until the close. With one waiter and four wake-ups,
  // one is delivered, two are stored and the last is dropped.
  const std::vector<Case> cases = {
      {"a wake-up before the wait is kept for it", 1, notify(1), kForever, nothing, {true}, 0},
      {"stored wake-ups do not add up beyond the room",
       2,
       notify(3),
       kForever,
       close,
       {true, true, false},
       0},
      {"one wake-up reaches the longest waiting only",
       1,
       nothing,
       kForever,
       [](WakeSignal& s) {
         // Nothing runs the context between these two calls, so the first waiter has been chosen
         // but not yet resumed when the signal closes. It must still count as woken.
         s.notify_one();
         s.close();
       },
       {true, false, false},
       0},
      {"as many wake-ups as waiters wake every one", 1, nothing, kForever, notify(3), {true, true, true}, 0},
      {"wake-ups beyond the waiters are stored up to the room", 2, nothing, kForever, notify(4), {true}, 2},
      {"the deadline ends the wait unwoken", 1, nothing, 100ms, nothing, {false}, 0},
      {"closing ends every wait unwoken", 1, nothing, kForever, close, {false, false, false}, 0},
      {"a closed signal ends waits at once and drops wake-ups",
       1,
       [](WakeSignal& s) {
         s.close();
         // The false result tells the caller that the wake-up was neither delivered nor stored.
         EXPECT_FALSE(s.notify_one());
       },
       kForever,
       nothing,
       {false},
       0},
      {"closing discards stored wake-ups",
       1,
       [](WakeSignal& s) {
         s.notify_one();
         s.close();
       },
       kForever,
       nothing,
       {false},
       0},
      {"a stored wake-up taken without waiting is gone",
       1,
       [](WakeSignal& s) {
         EXPECT_FALSE(s.try_take());
         EXPECT_TRUE(s.notify_one());
         // The room of 1 is already taken, so the second wake-up is refused and one successful
         // take empties the signal. The waiter that follows then finds nothing and stays until the
         // close.
         EXPECT_FALSE(s.notify_one());
         EXPECT_TRUE(s.try_take());
         EXPECT_FALSE(s.try_take());
       },
       kForever,
       close,
       {false},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    WakeSignal signal(c.room);
    c.before(signal);
    // Sized once and never grown, because the coroutines hold references to its elements. An empty
    // element means that its waiter has not ended.
    std::vector<std::optional<bool>> ended(c.woken.size());
    auto done = [&] {
      std::size_t n = 0;
      for (const auto& e : ended) n += e.has_value();
      return n;
    };
    // One at a time, so that they queue in this order.
    for (std::size_t i = 0; i < ended.size(); ++i) {
      spawn_waiter(io, signal, c.budget, ended[i]);
      // A waiter is either parked or done, so the sum reaches i + 1 when this one has settled. It
      // also holds for a waiter that took a stored wake-up and never parked.
      run_until(io, [&] { return signal.waiting() + done() == i + 1; });
    }
    c.parked(signal);
    run_until(io, [&] { return done() == ended.size(); });
    for (std::size_t i = 0; i < ended.size(); ++i) {
      ASSERT_TRUE(ended[i].has_value()) << "waiter " << i << " never ended";
      EXPECT_EQ(*ended[i], c.woken[i]) << "waiter " << i;
    }
    EXPECT_EQ(signal.stored(), c.stored_after);
    // Ended waits must also have left the queue, whichever way they ended.
    EXPECT_EQ(signal.waiting(), 0u);
  }
}

TEST(WakeSignal, ACancelledWaitEndsUnwokenAndLeavesTheWakeUpForTheNext) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  WakeSignal signal;
  std::optional<std::size_t> winner;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
        // The operator ends when either side does and cancels the other. The result is a variant
        // whose index 1 stands for the timer.
        auto first = co_await (signal.wait() || timer.async_wait(asio::use_awaitable));
        winner = first.index();
      },
      asio::detached);
  run_until(io, [&] { return winner.has_value(); });
  ASSERT_EQ(winner, 1u);
  EXPECT_EQ(signal.waiting(), 0u);
  // True here means stored, as nobody waits any more.
  EXPECT_TRUE(signal.notify_one());
  EXPECT_EQ(signal.stored(), 1u) << "the cancelled waiter must not swallow the wake-up";
}

TEST(WakeSignal, AWaiterDestroyedWithItsExecutorLeavesTheQueue) {
  WakeSignal signal;
  {
    // Its destructor at the end of the block destroys the suspended coroutine without resuming it,
    // so the waiter has to leave the queue during that destruction.
    asio::io_context gone;
    std::optional<bool> never;
    spawn_waiter(gone, signal, kForever, never);
    run_until(gone, [&] { return signal.waiting() == 1; });
    ASSERT_EQ(signal.waiting(), 1u);
  }
  EXPECT_EQ(signal.waiting(), 0u);
  // If the dead waiter were still queued, this wake-up would go to it and the next waiter would
  // get none.
  EXPECT_TRUE(signal.notify_one());
  asio::io_context io;
  std::optional<bool> next;
  spawn_waiter(io, signal, kForever, next);
  run_until(io, [&] { return next.has_value(); });
  EXPECT_EQ(next, true) << "the wake-up went to the next waiter";
}

TEST(WakeSignal, WaitersEndUnwokenWhenTheSignalGoesAway) {
  asio::io_context io;
  // On the heap, so that it can be destroyed while both coroutines are still parked on it.
  auto signal = std::make_unique<WakeSignal>();
  std::optional<bool> a, b;
  spawn_waiter(io, *signal, kForever, a);
  spawn_waiter(io, *signal, kForever, b);
  run_until(io, [&] { return signal->waiting() == 2; });
  ASSERT_EQ(signal->waiting(), 2u);
  signal.reset();
  // The waiters resume only now, after the signal is gone, so their way out must not touch it.
  run_until(io, [&] { return a && b; });
  EXPECT_EQ(a, false);
  EXPECT_EQ(b, false);
}

TEST(WakeSignal, AWakeUpRacingTheDeadlineIsDeliveredOrStoredNeverBoth) {
  // Which side wins varies with timing, so many rounds are needed to meet both outcomes.
  for (int round = 0; round < 200; ++round) {
    asio::io_context io;
    WakeSignal signal;
    std::optional<bool> woken;
    // Fixed once for both sides, so that the notifier and the timer aim at the same instant.
    const auto deadline = Clock::now() + 2ms;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { woken = co_await signal.wait_until(deadline); }, asio::detached);
    std::thread notifier([&] {
      std::this_thread::sleep_until(deadline);
      signal.notify_one();
    });
    // Returns when the coroutine has ended and no work is left. The join after it makes sure that
    // the wake-up has been given before the count is read.
    io.run();
    notifier.join();
    ASSERT_TRUE(woken.has_value());
    // Woken with none stored and unwoken with one stored both add up to 1. A lost wake-up would
    // give 0, and one both delivered and stored would give 2.
    ASSERT_EQ((*woken ? 1u : 0u) + signal.stored(), 1u) << "round " << round;
  }
}

TEST(WakeSignal, WakeUpsFromSeveralThreadsReachEveryWaiterOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 3;
  asio::io_context io;
  WakeSignal signal;
  std::vector<std::optional<bool>> ended(kThreads * kEach);
  for (auto& out : ended) spawn_waiter(io, signal, kForever, out);
  // All 12 waiters must be parked before the threads start; otherwise a wake-up could find nobody
  // and be stored or dropped.
  run_until(io, [&] { return signal.waiting() == ended.size(); });
  ASSERT_EQ(signal.waiting(), ended.size());
  std::vector<std::thread> notifiers;
  for (int t = 0; t < kThreads; ++t) {
    notifiers.emplace_back([&] {
      // The context is not running while the threads notify, so each call has to claim a different
      // waiter from the queue. Twelve calls for twelve waiters leave none refused.
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(signal.notify_one());
    });
  }
  for (auto& t : notifiers) t.join();
  run_until(io, [&] {
    for (const auto& e : ended)
      if (!e) return false;
    return true;
  });
  for (const auto& e : ended) EXPECT_EQ(e, true);
  // Together with every waiter woken, this shows that no wake-up was left over.
  EXPECT_EQ(signal.stored(), 0u);
}

TEST(WakeValue, HandsTheFirstValueGivenEvenBeforeTheWait) {
  asio::io_context io;
  WakeValue<std::string> value;
  value.give("first");
  // The second value must not replace the first, even though nobody has read it yet.
  value.give("second");
  // The wait yields only whether a value came; the value itself is read from the object
  // afterwards.
  std::optional<bool> given;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { given = co_await value.wait(); }, asio::detached);
  run_until(io, [&] { return given.has_value(); });
  ASSERT_EQ(given, true);
  EXPECT_EQ(value.value(), "first");

  // The other outcome: no value within 50 ms ends the wait with false.
  WakeValue<std::string> late;
  std::optional<bool> in_time;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { in_time = co_await late.wait_until(Clock::now() + 50ms); },
      asio::detached);
  run_until(io, [&] { return in_time.has_value(); });
  EXPECT_EQ(in_time, false);
  late.give("too late");  // nobody reads it; nothing breaks
}

}  // namespace
}  // namespace nuvex::platform
