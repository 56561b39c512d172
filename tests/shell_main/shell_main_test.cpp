// The shell's callbacks against a recording stand-in for the window layer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/asset_scheme.hpp"
#include "main/media_events.hpp"
#include "main/setup.hpp"
#include "main/shell_events.hpp"
#include "state/constants.hpp"
#include "state/debug_log.hpp"

namespace nuvex::test {
const config::EmbeddedAssetTable& fixture_assets();
}

namespace nuvex::shell {
namespace {

using platform::Done;
using platform::Outcome;

// Records each call that would change a window as text such as "hide main", in call order. Queries
// give fixed answers and leave no record, so a test can compare the whole list and catch extra
// calls as well as missing ones.
class RecordingOps final : public platform::WindowOps {
 public:
  std::vector<std::string> calls;
  // The labels has_window reports, which tests replace to set up a case. create_window only
  // records its call and adds nothing here.
  std::vector<std::string> windows = {"main", "toast", "mini"};

  Outcome<Done> create_window(const platform::WindowConfig& c) override { return note("create " + c.label); }
  [[nodiscard]] bool has_window(std::string_view label) const override {
    return std::find(windows.begin(), windows.end(), label) != windows.end();
  }
  Outcome<Done> show(std::string_view l) override { return note("show", l); }
  Outcome<Done> hide(std::string_view l) override { return note("hide", l); }
  Outcome<Done> unminimize(std::string_view l) override { return note("unminimize", l); }
  Outcome<Done> set_focus(std::string_view l) override { return note("set_focus", l); }
  Outcome<bool> is_visible(std::string_view) override { return true; }
  Outcome<bool> is_foreground(std::string_view) override { return false; }
  Outcome<platform::PhysicalPosition> outer_position(std::string_view) override {
    return platform::PhysicalPosition{};
  }
  Outcome<platform::PhysicalSize> outer_size(std::string_view) override { return platform::PhysicalSize{}; }
  Outcome<double> scale_factor(std::string_view) override { return 1.0; }
  Outcome<std::optional<platform::MonitorInfo>> primary_monitor(std::string_view) override {
    return std::optional<platform::MonitorInfo>{};
  }
  Outcome<Done> set_position(std::string_view l, platform::PhysicalPosition) override {
    return note("set_position", l);
  }
  Outcome<Done> set_always_on_top(std::string_view l, bool) override { return note("set_always_on_top", l); }
  // Recorded under "click_through", not the method's name, so expectations must use that word.
  Outcome<Done> set_ignore_cursor_events(std::string_view l, bool) override {
    return note("click_through", l);
  }
  Outcome<Done> close(std::string_view l) override { return note("close", l); }
  Outcome<Done> evaluate_script(std::string_view l, std::string) override { return note("evaluate", l); }

 private:
  // With no label the text is stored as it is, which lets create_window pass a finished string.
  // The result is a success in every case, so callers never see a failed window call from this
  // class.
  Outcome<Done> note(std::string what, std::string_view label = {}) {
    calls.push_back(label.empty() ? what : what + " " + std::string(label));
    return platform::done();
  }
};

// Runs posted tasks at once on the calling thread, so everything a callback does is already
// recorded when it returns and the tests need no waiting.
class RecordingHandle final : public platform::AppHandle {
 public:
  RecordingOps ops;
  std::vector<int> exits;
  bool loop_gone = false;

  bool post(std::function<void(platform::WindowOps&)> task) override {
    task(ops);
    return true;
  }
  [[nodiscard]] bool on_main_thread() const override { return true; }
  bool request_exit(int code) override {
    exits.push_back(code);
    return !loop_gone;
  }
  // Answers false immediately, so no test hangs on a dialog waiting for a user.
  void show_message_dialog(platform::MessageDialog, std::function<void(bool)> done) override { done(false); }

 protected:
  void run_here(const std::function<void(platform::WindowOps&)>& task) override { task(ops); }
};

// The order counts, since whole lists are compared: the window is shown before it is given focus.
const std::vector<std::string> kShowAndFocus = {"show main", "set_focus main"};

// The final argument of on_window_event says whether a tray is shown. With one, closing any of the
// three windows hides just that window and requests no exit.
TEST(ShellEvents, CloseRequestHidesEveryWindowWhileATrayIsShown) {
  for (const char* label : {"main", "toast", "mini"}) {
    RecordingHandle handle;
    EXPECT_TRUE(
        on_window_event(handle, handle.ops, {label, platform::WindowEventKind::close_requested}, true));
    EXPECT_EQ(handle.ops.calls, std::vector<std::string>{std::string("hide ") + label});
    EXPECT_TRUE(handle.exits.empty());
  }
  // One handle serves all four kinds because none of them may record anything. The result is false
  // here, in contrast to the true returned for a close request.
  RecordingHandle handle;
  for (auto kind : {platform::WindowEventKind::focused, platform::WindowEventKind::unfocused,
                    platform::WindowEventKind::shown, platform::WindowEventKind::hidden}) {
    EXPECT_FALSE(on_window_event(handle, handle.ops, {"main", kind}, false));
  }
  EXPECT_TRUE(handle.ops.calls.empty());
}

// With no tray there would be no icon to bring a hidden main window back, so its close asks for
// exit code 0 and hides nothing. The companions are still only hidden.
TEST(ShellEvents, WithoutATrayClosingMainQuitsAndTheCompanionsStillHide) {
  RecordingHandle main;
  EXPECT_TRUE(on_window_event(main, main.ops, {"main", platform::WindowEventKind::close_requested}, false));
  EXPECT_EQ(main.exits, std::vector<int>{0});
  EXPECT_TRUE(main.ops.calls.empty());
  for (const char* label : {"toast", "mini"}) {
    RecordingHandle handle;
    EXPECT_TRUE(
        on_window_event(handle, handle.ops, {label, platform::WindowEventKind::close_requested}, false));
    EXPECT_EQ(handle.ops.calls, std::vector<std::string>{std::string("hide ") + label});
    EXPECT_TRUE(handle.exits.empty());
  }
}

TEST(ShellEvents, TheMainPageLoadBringsTheMissingCompanionsOnce) {
  // The window whose page loaded, the windows that exist at that moment, and the calls expected in
  // order.
  struct Case {
    const char* loaded;
    std::vector<std::string> existing;
    std::vector<std::string> created;
  };
  // Only main's load creates anything, and only what has_window reports missing: with main and
  // toast present, just mini is created. With all three present a further load of main creates
  // nothing, so reloading the page makes no duplicates. In the last row mini is missing, but
  // toast's load leaves it so.
  const std::vector<Case> cases = {
      {"main", {"main"}, {"create toast", "create mini"}},
      {"main", {"main", "toast"}, {"create mini"}},
      {"main", {"main", "toast", "mini"}, {}},
      {"toast", {"main", "toast"}, {}},
  };
  for (const auto& c : cases) {
    RecordingHandle handle;
    handle.ops.windows = c.existing;
    EXPECT_FALSE(
        on_window_event(handle, handle.ops, {c.loaded, platform::WindowEventKind::page_loaded}, true));
    EXPECT_EQ(handle.ops.calls, c.created) << c.loaded << " with " << c.existing.size() << " windows";
  }
}

// A page that failed to load or lost its web process is noted in the diagnostics log, with
// WebKit's reason; nothing else is done here (the window loads its page again by itself).
TEST(ShellEvents, LoadTroubleIsLogged) {
  RecordingHandle handle;
  EXPECT_FALSE(on_window_event(handle, handle.ops,
                               {"toast", platform::WindowEventKind::load_failed, "Could not connect"}, true));
  EXPECT_FALSE(on_window_event(handle, handle.ops,
                               {"mini", platform::WindowEventKind::web_process_ended, "crashed"}, true));
  EXPECT_TRUE(handle.ops.calls.empty());
  // The log belongs to the whole process and may already hold lines from other tests, so only the
  // last two are examined. The size assertion must come first, because size() - 2 would wrap
  // around on a shorter log.
  const auto lines = state::process_debug_log().lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "toast page load failed: Could not connect");
  EXPECT_EQ(lines.back(), "mini web process crashed");
}

TEST(ShellEvents, TrayMenuItems) {
  RecordingHandle show;
  on_tray_menu_event(show, "show");
  EXPECT_EQ(show.ops.calls, kShowAndFocus);  // never unminimise
  EXPECT_TRUE(show.exits.empty());

  RecordingHandle quit;
  on_tray_menu_event(quit, "quit");
  EXPECT_EQ(quit.exits, std::vector<int>{0});
  EXPECT_TRUE(quit.ops.calls.empty());

  // An id that is neither "show" nor "quit" is ignored.
  RecordingHandle other;
  on_tray_menu_event(other, "settings");
  EXPECT_TRUE(other.ops.calls.empty());
  EXPECT_TRUE(other.exits.empty());
}

TEST(ShellEvents, OnlyALeftButtonReleaseOnTheIconShowsMain) {
  using K = platform::TrayIconEventKind;
  using B = platform::MouseButton;
  using S = platform::MouseButtonState;
  // The click must be single, left and released. Testing the press as well matters because one
  // physical click can deliver both states, and acting on both would show the window twice.
  const std::vector<std::pair<platform::TrayIconEvent, bool>> cases = {
      {{K::click, B::left, S::up}, true},         {{K::click, B::left, S::down}, false},
      {{K::click, B::right, S::up}, false},       {{K::click, B::middle, S::up}, false},
      {{K::double_click, B::left, S::up}, false}, {{K::enter, B::left, S::up}, false},
      {{K::move, B::left, S::up}, false},         {{K::leave, B::left, S::up}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A new handle for each case keeps an earlier case's calls out of the comparison.
    RecordingHandle handle;
    on_tray_icon_event(handle, cases[i].first);
    EXPECT_EQ(handle.ops.calls, cases[i].second ? kShowAndFocus : std::vector<std::string>{}) << "case " << i;
  }
}

TEST(ShellEvents, SecondLaunchShowsAndFocusesMainOnly) {
  RecordingHandle handle;
  // The second launch's arguments and working directory have no effect on what is recorded.
  on_second_instance(handle, {{"nuvex-music", "--anything"}, "/elsewhere"});
  EXPECT_EQ(handle.ops.calls, kShowAndFocus);
  RecordingHandle without_main;
  // With no main window, not even show is attempted, and the toast that does exist is not used in
  // its place.
  without_main.ops.windows = {"toast"};
  on_second_instance(without_main, {});
  EXPECT_TRUE(without_main.ops.calls.empty());
}

// One media key press, the engine state it meets and the command it should give; an empty command
// means nothing is sent.
struct MediaCase {
  platform::MediaEventKind kind;
  bool playing;
  std::optional<nlohmann::json> command;
};

TEST(MediaEvents, CommandsFollowTheEngineState) {
  using K = platform::MediaEventKind;
  // Play, pause and stop all have to be expressed as this one toggle, so it may be sent only when
  // it would move the engine the way the key asks. Play during playback would otherwise pause it.
  // An explicit toggle is sent in either state.
  const nlohmann::json toggle = {{"action", "toggle"}};
  const std::vector<MediaCase> cases = {
      {K::toggle, false, toggle},
      {K::toggle, true, toggle},
      {K::play, false, toggle},
      {K::play, true, std::nullopt},  // already playing
      {K::pause, true, toggle},
      {K::pause, false, std::nullopt},  // paused already: a blind Pause must not start playback
      {K::stop, true, toggle},
      {K::stop, false, std::nullopt},
      {K::next, false, nlohmann::json{{"action", "next"}}},
      {K::previous, true, nlohmann::json{{"action", "previous"}}},
      {K::seek_by, true, std::nullopt},
      {K::raise, true, std::nullopt},
      {K::quit, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_command_for({c.kind, {}, {}}, c.playing), c.command)
        << static_cast<int>(c.kind) << " playing=" << c.playing;
  }
  // The position becomes seconds with a fraction: 83 s plus 250 ms gives 83.25, which binary
  // floating point holds exactly, so comparing the text is reliable. The player is paused here, so
  // a seek does not depend on playback.
  const auto seek = media_command_for(
      {K::set_position, std::chrono::seconds(83) + std::chrono::milliseconds(250), {}}, false);
  ASSERT_TRUE(seek);
  EXPECT_EQ(seek->dump(), R"({"action":"seek","value":83.25})");
}

TEST(MediaEvents, PushCommandKeepsAFullQueueAndStillWakes) {
  auto channel = player::make_player_channel();
  state::AppState app_state({}, nullptr, std::make_shared<player::PlayerStatusRecord>(),
                            std::move(channel.sender));
  app_state.command_queue.push({{"action", "next"}}, app_state.command_notify);
  EXPECT_EQ(app_state.command_queue.commands.size(), 1u);
  EXPECT_TRUE(app_state.command_notify.has_permit());

  std::deque<nlohmann::json> before;
  // Each command carries its own index, so a lost, replaced or reordered entry would show up in
  // the comparison below.
  for (size_t i = 0; i < state::COMMAND_QUEUE_MAX; ++i) before.push_back({{"action", "seek"}, {"value", i}});
  state::AppState fresh({}, nullptr, std::make_shared<player::PlayerStatusRecord>(),
                        player::make_player_channel().sender);
  // Filled directly instead of through push, so no wake-up permit is left by the setup and the one
  // checked below can come only from the refused push.
  fresh.command_queue.commands = before;
  fresh.command_queue.push({{"action", "previous"}}, fresh.command_notify);
  EXPECT_EQ(fresh.command_queue.commands, before);  // dropped, the 64 stay as they were
  EXPECT_TRUE(fresh.command_notify.has_permit());   // the wake-up still happens
}

TEST(MediaEvents, BlindPauseOfAPausedPlayerQueuesNothing) {
  state::AppState app_state({}, nullptr, std::make_shared<player::PlayerStatusRecord>(),
                            player::make_player_channel().sender);
  on_media_control_event(app_state, {platform::MediaEventKind::pause, {}, {}});
  EXPECT_TRUE(app_state.command_queue.commands.empty());
  // The same pause event is sent before and after this line, so the flag alone decides between an
  // empty queue and one command.
  app_state.player_status->status.playing = true;
  on_media_control_event(app_state, {platform::MediaEventKind::pause, {}, {}});
  EXPECT_EQ(app_state.command_queue.commands.size(), 1u);
}

TEST(AssetScheme, AnswersWithTheFileAndItsType) {
  const auto serve = asset_scheme_handler(test::fixture_assets());
  // The type follows the file served, not the path asked for: "/library/artists" has no extension,
  // yet it gets the HTML type because the main page answers it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "text/html; charset=utf-8"},
      {"/library/artists", "text/html; charset=utf-8"},  // a view name: the page
      {"/ghost.png", "image/png"},
      {"/assets/big.js", "text/javascript; charset=utf-8"},
      {"/empty.txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [path, type] : cases) {
    auto reply = serve(path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->mime_type, type) << path;
  }
  // These two paths hold identical files, so their replies must have the same length.
  EXPECT_EQ(serve("/ghost.png")->bytes.size(), serve("/edge/resources/ghost.png")->bytes.size());
}

}  // namespace
}  // namespace nuvex::shell
