// The song pop-up and the mini player against a scripted window layer, no display.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "scripted_windows.hpp"
#include "server/api/now_playing_post.hpp"
#include "server/companions/mini_player.hpp"
#include "server/companions/placement.hpp"
#include "server/companions/popup.hpp"
#include "state/app_state.hpp"

namespace nuvex::server::companions {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;
using test::ScriptedHandle;

// Runs the pop-up, placement, watchdog and mini player code directly, with a scripted window layer
// and clocks that move when a test moves them. A Rig holds one set of companions with its handle,
// log and clocks. Tests change the scripted answers, drive a coroutine to its end through run_on
// or run, and compare the recorded window calls, log lines and pop-up payload. The order of those
// calls is part of what is checked. Since the log and the pop-up number build up within a Rig,
// most tests take a fresh one for each case.
template <class T>
T run_on(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  // A context that has run out of work stays stopped, and run() would return at once. Rig uses one
  // context for several pop-ups, so it is restarted first.
  io.restart();
  auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  // An exception thrown inside the coroutine comes out here and fails the test.
  return done.get();
}

// The context ends with this call, so this suits work whose main thread tasks are all answered;
// Rig::popup uses the longer-lived Rig::io instead.
template <class T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  return run_on(io, std::move(work));
}

// The companions over a scripted handle (or none) and clocks the test sets.
struct Rig {
  // The lambdas capture this and read the members at each call, so a test moves time by assigning
  // to them. For the same reason a Rig has to stay where it was built.
  explicit Rig(bool with_handle = true)
      : handle(with_handle ? std::make_shared<ScriptedHandle>() : nullptr),
        companions([this] { return std::shared_ptr<platform::AppHandle>(handle); }, log, last_track,
                   Clocks{[this] { return wall_ms; }, [this] { return steady; }}) {
    // Keeps the tests that run into the timeout short.
    companions.main_thread_timeout = 200ms;
  }
  // Needs a Rig built with a handle; without one this would dereference null.
  ScriptedHandle& windows() { return *handle; }
  Lines lines() const { return log.lines(); }
  void popup(const Json& state) { run_on(io, consider_popup(companions, state)); }

  // Outlives the handle: tasks the scripted main thread never answered hold channels on it.
  boost::asio::io_context io;
  std::shared_ptr<ScriptedHandle> handle;
  state::DebugLog log;
  // Each Rig has its own record, so pop-ups in one test do not affect another.
  api::LastTrackId last_track;
  // Milliseconds since the epoch. The payload's deadline_ms is this plus 4800, while the watchdog
  // goes by steady.
  std::int64_t wall_ms = 1'700'000'000'000;
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
  Companions companions;
};

// Passes every check that leads to a pop-up, so a test changes just the key it is about. Its
// accent and notifyClickable differ from the defaults, which shows that posted values are used.
const Json kNewTrack = Json::parse(
    R"({"track":{"id":5,"title":"Song","artist":"Band"},"artUrl":"http://127.0.0.1/a.jpg",
        "accent":"#00ff00","notifyPopups":true,"notifyClickable":false})");

TEST(Popup, DecidesInOrderAndLogsEachRefusal) {
  struct Row {
    const char* name;
    Json state;
    bool handle;
    bool toast_window;
    bool main_in_front;
    Lines lines;
  };
  auto with = [](const char* key, Json value) {
    Json state = kNewTrack;
    state[key] = std::move(value);
    return state;
  };
  // Only the JSON value true turns pop-ups on: the text "true" and the number 1 are refused like a
  // missing key. A disabled pop-up is logged as such even when main is in front.
  const Row rows[] = {
      {"popups missing",
       Json::parse(R"({"track":{"id":5}})"),
       true,
       true,
       false,
       {"suppressed: popups disabled"}},
      {"popups false", with("notifyPopups", false), true, true, false, {"suppressed: popups disabled"}},
      {"popups a text", with("notifyPopups", "true"), true, true, false, {"suppressed: popups disabled"}},
      {"popups a number", with("notifyPopups", 1), true, true, false, {"suppressed: popups disabled"}},
      {"popups off wins over main in front",
       with("notifyPopups", false),
       true,
       true,
       true,
       {"suppressed: popups disabled"}},
      {"main in front", kNewTrack, true, true, true, {"suppressed: app in foreground"}},
      {"no handle", kNewTrack, false, true, false, {"no app handle"}},
      {"no window", kNewTrack, true, false, false, {"toast window missing"}},
      {"shown", kNewTrack, true, true, false, {"toast 1 shown", "toast 1 content pushed"}},
  };
  for (const auto& row : rows) {
    Rig rig(row.handle);
    if (row.handle) {
      rig.windows().ops.main_in_front = row.main_in_front;
      if (!row.toast_window) rig.windows().ops.windows.erase("toast");
    }
    rig.popup(row.state);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    // A refused pop-up must leave no trace but its log line: the number stays 0 and no payload is
    // stored.
    const bool built = row.lines.back() == "toast 1 content pushed";
    EXPECT_EQ(rig.companions.toast_seq.load(), built ? 1u : 0u) << row.name;
    EXPECT_EQ(rig.companions.current_toast.payload().has_value(), built) << row.name;
  }
}

TEST(Popup, ShowsInOrderWithThePayloadPushedAsJson) {
  Rig rig;
  rig.popup(kNewTrack);
  // The window is placed and made click-through before it is shown, and the content is pushed
  // last.
  EXPECT_EQ(rig.windows().ops.calls, (Lines{"is_foreground main", "primary_monitor toast",
                                            "set_position toast 1522,920", "click_through toast true",
                                            "show toast", "set_always_on_top toast true", "evaluate toast"}));
  const auto payload = rig.companions.current_toast.payload();
  ASSERT_TRUE(payload);
  // Keys come out sorted. The deadline is 1700000000000 + 4800.
  EXPECT_EQ(payload->dump(),
            R"({"accent":"#00ff00","art":"http://127.0.0.1/a.jpg","artist":"Band","clickable":false,)"
            R"("deadline_ms":1700000004800,"seq":1,"title":"Song"})");
  // The && guard makes the script do nothing while the page has not yet defined __setToast.
  EXPECT_EQ(rig.windows().ops.last_script,
            "window.__setToast && window.__setToast(" + payload->dump() + ");");
}

TEST(Popup, MarkupInTheStateStaysInsideTheJsonText) {
  Rig rig;
  Json state = kNewTrack;
  // Tries to end the string and the call early. JSON escapes the quotes, so the text remains one
  // string value; the angle brackets pass through unchanged.
  state["track"]["title"] = "\");alert(1);(\"</script><b>";
  rig.popup(state);
  const std::string& script = rig.windows().ops.last_script;
  EXPECT_NE(script.find(R"("title":"\");alert(1);(\"</script><b>")"), std::string::npos) << script;
  // Cuts the JSON out of the call: the text up to and including the opening bracket is 39
  // characters, and the closing ");" makes it 41.
  EXPECT_EQ(Json::parse(script.substr(39, script.size() - 41))["title"], state["track"]["title"]);
}

TEST(Popup, PayloadDefaultsForMissingOrWrongTypes) {
  struct Row {
    const char* state;
    const char* payload;
  };
  // A missing key or a wrong type gives the default, but an empty text has the right type and is
  // kept: accent "" does not become "#ffb1cf".
  const Row rows[] = {
      {R"({"notifyPopups":true,"track":{"id":1}})",
       R"({"accent":"#ffb1cf","art":null,"artist":"","clickable":true,"deadline_ms":4800,"seq":1,"title":""})"},
      {R"({"notifyPopups":true,"track":{"id":1,"title":7,"artist":null},"accent":3,"artUrl":false,
           "notifyClickable":"no"})",
       R"({"accent":"#ffb1cf","art":null,"artist":"","clickable":true,"deadline_ms":4800,"seq":1,"title":""})"},
      {R"({"notifyPopups":true,"track":{"id":1},"accent":"","artUrl":"","notifyClickable":false})",
       R"({"accent":"","art":"","artist":"","clickable":false,"deadline_ms":4800,"seq":1,"title":""})"},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.wall_ms = -5;  // a clock before the epoch counts as 0
    rig.popup(Json::parse(row.state));
    // With no payload this yields the text "null", so the row fails on the comparison instead of
    // throwing.
    EXPECT_EQ(rig.companions.current_toast.payload().value_or(nullptr).dump(), row.payload) << row.state;
  }
}

TEST(Popup, FailedStepsAreLoggedAndTheRestStillRuns) {
  Rig rig;
  // Failures in placing and click-through leave no log line; only showing and pushing the content
  // report theirs.
  rig.windows().ops.failing = {{"show", "no display"}, {"set_position", "x"}, {"click_through", "y"}};
  rig.popup(kNewTrack);
  EXPECT_EQ(rig.lines(), (Lines{"toast 1 show FAILED: no display", "toast 1 content pushed"}));
  EXPECT_EQ(rig.windows().ops.calls.back(), "evaluate toast");

  Rig eval;
  eval.windows().ops.failing = {{"evaluate", "no view"}};
  eval.popup(kNewTrack);
  EXPECT_EQ(eval.lines(), (Lines{"toast 1 shown", "toast 1 eval FAILED: no view"}));
}

TEST(Popup, AMainThreadThatStopsAnsweringCostsATimeoutAndIsLogged) {
  Rig rig;
  rig.windows().answers = 2;  // the foreground test and the window lookup; the showing hangs
  rig.popup(kNewTrack);
  EXPECT_EQ(rig.lines(), (Lines{"toast 1 show FAILED: timed out waiting for the main thread",
                                "toast 1 eval FAILED: timed out waiting for the main thread"}));
  // With no answers at all, the window lookup times out and reads as a missing window, before a
  // pop-up number is taken.
  Rig silent;
  silent.windows().answers = 0;
  silent.popup(kNewTrack);
  EXPECT_EQ(silent.lines(), Lines{"toast window missing"});
  EXPECT_EQ(silent.companions.toast_seq.load(), 0u);
}

TEST(Popup, OnceForEachChangeOfTheTrackId) {
  Rig rig;
  state::ControlState control_state;
  state::MediaControlsSlot no_controls;
  const api::NowPlayingTargets targets{control_state, no_controls, rig.last_track, [&rig](const Json& state) {
                                         return consider_popup(rig.companions, state);
                                       }};
  auto post = [&](const char* track) {
    Json state = kNewTrack;
    state["track"] = Json::parse(track);
    run(api::accept_now_playing(targets, std::move(state)));
  };
  // The first 5 is new and the second is a repeat. The null track clears the record, so the last 5
  // counts as new again: two pop-ups from four posts.
  for (const char* track : {R"({"id":5})", R"({"id":5})", "null", R"({"id":5})"}) post(track);
  EXPECT_EQ(rig.companions.toast_seq.load(), 2u);
  EXPECT_EQ(rig.lines(),
            (Lines{"toast 1 shown", "toast 1 content pushed", "toast 2 shown", "toast 2 content pushed"}));
}

TEST(Placement, LowerRightOfThePrimaryMonitor) {
  struct Row {
    platform::MonitorInfo monitor;
    Offset offset;
    platform::PhysicalPosition at;
  };
  // Each coordinate is origin + size - offset * scale, rounded. The toast offset is 398,160, so
  // scale 1.5 gives 1920 - 597 = 1323 and 1080 - 240 = 840. The mini offset is 444,218. A NaN
  // result becomes 0, and one beyond the 32-bit range is held at its limit.
  const Row rows[] = {
      {{{1920, 1080}, 1.0, {}}, TOAST_OFFSET, {1522, 920}},
      {{{1920, 1080}, 1.5, {}}, TOAST_OFFSET, {1323, 840}},
      {{{2560, 1440}, 1.25, {}}, TOAST_OFFSET, {2063, 1240}},  // 2062.5 rounds away from zero
      {{{1920, 1080}, 1.0, {}}, MINI_OFFSET, {1476, 862}},
      {{{1920, 1080}, 1.5, {}}, MINI_OFFSET, {1254, 753}},
      {{{1920, 1080}, 1.0, {1920, 0}}, TOAST_OFFSET, {3442, 920}},  // a primary right of another
      {{{1600, 1000}, 1.0, {-1600, 200}}, MINI_OFFSET, {-444, 982}},
      {{{1920, 1080}, std::nan(""), {}}, TOAST_OFFSET, {0, 0}},
      {{{4'000'000'000u, 10}, -1e9, {}},
       TOAST_OFFSET,
       {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()}},
      {{{10, 10}, 1e9, {}},
       TOAST_OFFSET,
       {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(lower_right(row.monitor, row.offset), row.at)
        << row.monitor.size.width << "x" << row.monitor.size.height << " @" << row.monitor.scale;
  }
  // Halves round away from zero on both sides, which matters for monitors left of or above the
  // origin.
  EXPECT_EQ(physical_coordinate(-2.5), -3);
  EXPECT_EQ(physical_coordinate(2.5), 3);
}

TEST(Watchdog, HidesStrictlyAfterTheDeadlineOnTheMonotonicClock) {
  Rig rig;
  // Clears the record first, so the result holds the calls of this one pass.
  auto pass = [&rig] {
    rig.windows().ops.calls.clear();
    toast_watchdog_pass(rig.companions, rig.windows());
    return rig.windows().ops.calls;
  };
  EXPECT_EQ(pass(), Lines{});  // nothing built yet: not even a query
  EXPECT_EQ(rig.windows().posted, 0);

  rig.popup(kNewTrack);
  const auto built = rig.steady;
  rig.wall_ms -= 3'600'000;  // the wall clock is stepped back an hour
  // Exactly 4800 ms after the build the pop-up stays; one millisecond later it goes. Had the
  // stepped-back wall clock counted, it would have stayed an hour longer.
  rig.steady = built + 4800ms;
  EXPECT_EQ(pass(), Lines{});  // at the deadline: not yet
  rig.steady = built + 4801ms;
  EXPECT_EQ(pass(), (Lines{"is_visible toast", "hide toast"}));
  EXPECT_EQ(pass(), Lines{"is_visible toast"});  // hidden already; asked again every pass

  // A newer pop-up moves the deadline.
  rig.popup(Json::parse(R"({"notifyPopups":true,"track":{"id":6}})"));
  EXPECT_EQ(pass(), Lines{});
  rig.steady += 4801ms;
  EXPECT_EQ(pass(), (Lines{"is_visible toast", "hide toast"}));

  // A pop-up shown on the main thread after the watchdog found the old deadline passed, but
  // before its task ran there, stays up.
  rig.windows().before_next = [&rig] { rig.popup(Json::parse(R"({"notifyPopups":true,"track":{"id":7}})")); };
  const Lines raced = pass();
  ASSERT_FALSE(raced.empty());
  // The new pop-up's last step is also the last call: no hide follows it, so the deadline is
  // judged again inside the main thread task.
  EXPECT_EQ(raced.back(), "evaluate toast");
  EXPECT_EQ(rig.windows().ops.visible.count("toast"), 1u);
  rig.steady += 4801ms;

  rig.windows().ops.windows.erase("toast");
  EXPECT_EQ(pass(), Lines{"is_visible toast"});  // no window: nothing to hide
}

TEST(MiniPlayer, ToggleOpensAtTheLowerRightAndCloses) {
  Rig rig;
  auto& ops = rig.windows().ops;
  // At scale 1.5 the place is 1920 - 444 * 1.5 = 1254 and 1080 - 218 * 1.5 = 753.
  ops.monitor = platform::MonitorInfo{{1920, 1080}, 1.5, {}};
  run(toggle_mini(rig.companions, rig.windows()));
  EXPECT_EQ(ops.calls, (Lines{"is_visible mini", "primary_monitor mini", "set_position mini 1254,753",
                              "show mini", "set_always_on_top mini true"}));
  ops.calls.clear();
  run(toggle_mini(rig.companions, rig.windows()));
  EXPECT_EQ(ops.calls, (Lines{"is_visible mini", "hide mini"}));

  ops.calls.clear();
  // A failed visibility query counts as hidden, so the toggle opens the window. Without a monitor
  // the placing is skipped and the window is shown where it is.
  ops.failing = {{"is_visible", "lost"}};
  ops.monitor.reset();
  run(toggle_mini(rig.companions, rig.windows()));
  EXPECT_EQ(ops.calls,
            (Lines{"is_visible mini", "primary_monitor mini", "show mini", "set_always_on_top mini true"}));

  Rig no_window;
  no_window.windows().ops.windows.erase("mini");
  run(toggle_mini(no_window.companions, no_window.windows()));
  EXPECT_EQ(no_window.windows().ops.calls, Lines{});
}

TEST(MiniPlayer, DragMovesByTheDeltaTimesTheScale) {
  struct Row {
    double dx, dy;
    std::optional<platform::PhysicalPosition> to;  // none: not moved
  };
  // Deltas are multiplied by the scale of 1.25 and the sum is rounded: 103.75 becomes 104, 96.25
  // becomes 96 and 197.5 becomes 198.
  const Row rows[] = {
      {3, 0, platform::PhysicalPosition{104, 200}},   // 100 + 3.75
      {-3, -2, platform::PhysicalPosition{96, 198}},  // 100 - 3.75, 200 - 2.5
      {0, 0, std::nullopt},
  };
  for (const auto& row : rows) {
    Rig rig;
    auto& ops = rig.windows().ops;
    ops.scale = 1.25;
    ops.positions["mini"] = {100, 200};
    run(drag_mini(rig.companions, rig.windows(), row.dx, row.dy));
    EXPECT_EQ(ops.positions["mini"], row.to.value_or(platform::PhysicalPosition{100, 200})) << row.dx;
    // The position alone cannot tell an unmoved window from one set to the same place, so the
    // calls are counted: a zero delta must make none.
    EXPECT_EQ(std::count_if(ops.calls.begin(), ops.calls.end(),
                            [](const std::string& c) { return c.starts_with("set_position"); }),
              row.to ? 1 : 0);
  }
  for (const char* failing : {"outer_position", "scale_factor"}) {
    Rig rig;
    rig.windows().ops.failing = {{failing, "lost"}};
    run(drag_mini(rig.companions, rig.windows(), 5, 5));
    // A move would have created the "mini" entry, so its absence shows that a failed position or
    // scale reading stops the drag.
    EXPECT_FALSE(rig.windows().ops.positions.count("mini")) << failing;
  }
}

TEST(MiniPlayer, ABurstOfDragsAddsUpWhateverTheWindowReports) {
  Rig rig;
  auto& ops = rig.windows().ops;
  ops.scale = 1.25;
  ops.positions["mini"] = {100, 100};
  ops.failing = {};
  // The window manager has not applied any move yet: the window still reports (100, 100).
  for (int i = 0; i < 4; ++i) {
    run(drag_mini(rig.companions, rig.windows(), 1, 2));
    ops.positions["mini"] = {100, 100};
    rig.steady += 16ms;
  }
  // Four drags add 4 * 1.25 = 5 and 4 * 2.5 = 10 to the start. Fractions are carried between
  // drags: rounding at each step would end at 104,112.
  EXPECT_EQ(ops.calls.back(), "set_position mini 105,110");
  // After a pause the window's own position counts again; a toggle starts afresh at once.
  rig.steady += 2s;
  run(drag_mini(rig.companions, rig.windows(), 1, 0));
  EXPECT_EQ(ops.calls.back(), "set_position mini 101,100");
  // The clock does not move between here and the next drag, so it is the toggle that drops the
  // remembered position: 500 + 4 * 1.25 = 505.
  run(toggle_mini(rig.companions, rig.windows()));
  ops.positions["mini"] = {500, 500};
  run(drag_mini(rig.companions, rig.windows(), 4, 0));
  EXPECT_EQ(ops.calls.back(), "set_position mini 505,500");
}

}  // namespace
}  // namespace nuvex::server::companions
