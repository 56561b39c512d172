// The process-wide records: the diagnostics log, the once-set slots and the update trigger.

#include <gtest/gtest.h>

#include <thread>

#include "state/debug_log.hpp"
#include "state/once_cell.hpp"
#include "state/slots.hpp"
#include "state/update_check_trigger.hpp"

namespace nuvex::state {
namespace {

TEST(DebugLog, KeepsTheLast41Lines) {
  DebugLog log;
  for (int i = 1; i <= 45; ++i) log.append("line " + std::to_string(i));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines.front(), "line 5");
  EXPECT_EQ(lines.back(), "line 45");
}

// The order of 8000 interleaved appends is not fixed, so only the number of lines kept is checked.
TEST(DebugLog, LosesNothingButTheOldestUnderConcurrentAppends) {
  DebugLog log;
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 1000; ++i) log.append(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(log.lines().size(), 41u);
}

TEST(DebugLog, ProcessLogTakesBorrowedAndOwnedLines) {
  debug_log("toast window created");
  debug_log_string(std::string("suppressed: app in foreground"));
  const auto lines = process_debug_log().lines();
  ASSERT_GE(lines.size(), 2u);
  // The process-wide log may already hold lines from elsewhere in this process, so only the last
  // two are compared.
  EXPECT_EQ(lines[lines.size() - 2], "toast window created");
  EXPECT_EQ(lines.back(), "suppressed: app in foreground");
}

TEST(OnceCell, ReadsEmptyUntilSetAndKeepsTheFirstValue) {
  OnceCell<std::shared_ptr<int>> cell;
  EXPECT_EQ(cell.get(), nullptr);
  // set() returns nothing when it stored the value and hands the value back when the cell was
  // already full.
  EXPECT_FALSE(cell.set(std::make_shared<int>(1)));
  auto second = std::make_shared<int>(2);
  auto given_back = cell.set(second);
  ASSERT_TRUE(given_back);
  EXPECT_EQ(*given_back, second);
  ASSERT_NE(cell.get(), nullptr);
  // get() points at the stored shared_ptr, hence two dereferences to reach the number.
  EXPECT_EQ(**cell.get(), 1);
}

TEST(OnceCell, OneOfManyRacingSettersWins) {
  OnceCell<int> cell;
  std::atomic<int> winners{0};
  std::vector<std::thread> setters;
  for (int i = 0; i < 8; ++i) {
    setters.emplace_back([&, i] {
      // An empty result means this thread's value was stored, so exactly one of the eight may
      // count itself.
      if (!cell.set(i)) ++winners;
    });
  }
  for (auto& s : setters) s.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_NE(cell.get(), nullptr);
}

// Holds only while nothing else in this test process has filled the slots, since they are shared
// by the whole process.
TEST(Slots, AreEmptyBeforeTheSetupHook) {
  EXPECT_EQ(app_handle_slot().get(), nullptr);
  EXPECT_EQ(update_check_slot().get(), nullptr);
  EXPECT_FALSE(media_controls_slot().with_controls([](platform::MediaControls&) {}));
}

TEST(UpdateCheckTrigger, HasRoomForFourAndDropsWhenFullOrClosed) {
  auto trigger = make_update_check_trigger();
  // Four offers fill the queue and the fifth is refused; taking one out makes room for exactly one
  // more.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(trigger.sender.offer()) << i;
  EXPECT_FALSE(trigger.sender.offer());
  EXPECT_TRUE(trigger.receiver.try_receive());
  EXPECT_TRUE(trigger.sender.offer());
  { auto gone = std::move(trigger.receiver); }
  EXPECT_FALSE(trigger.sender.offer());
}

}  // namespace
}  // namespace nuvex::state
