// The tray item on the test bed's session bus, read and clicked the way a tray host does.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "command_output.hpp"
#include "platform/webview/application.hpp"
#include "tray_host.hpp"

namespace nuvex::platform {
namespace {

using namespace std::chrono_literals;

// The tray item is queried from a separate client process, as a real host would do, so these
// commands are run on the worker thread while the main thread stays in its event loop.
std::string run(const std::string& command) {
  return test::command_output(command);
}

// Filled by the tray callbacks and read by the worker and the test body, hence the lock. Both
// lists keep the order of arrival, which the last checks compare.
struct Clicks {
  std::mutex mutex;
  std::vector<std::string> menu;
  std::vector<TrayIconEvent> icon;
};

// Gives a short text for comparing, e.g. the right button let go becomes "right-up". The button's
// enum value is the index into the table, so the table has to follow the enum's order.
std::string describe(const TrayIconEvent& e) {
  const char* buttons[] = {"left", "right", "middle"};
  return std::string(buttons[static_cast<int>(e.button)]) +
         (e.state == MouseButtonState::up ? "-up" : "-down");
}

TEST(Tray, HostSeesTheItemAndItsClicksComeBack) {
  // Held by pointer so that the test can end the host half-way and watch the application notice.
  // It is up before the application makes its tray item.
  auto host = std::make_unique<test::TrayHost>();
  ASSERT_TRUE(host->owns_name());
  auto& watcher = *host;
  ApplicationOptions options;
  options.identifier = "com.quillbay.music.tray-test";
  auto app = Application::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  Clicks clicks;
  // 32 * 32 * 4 gives 4096 zero bytes. Only two bytes of the first pixel are set, to different
  // values, so a wrong channel order shows: RGBA 11 00 00 ff has to arrive as ARGB ff 11 00 00.
  RgbaImage icon{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
  icon.pixels[0] = 0x11;  // red of the first pixel
  icon.pixels[3] = 0xff;  // its alpha
  std::thread worker;
  (*app)->set_setup_hook([&](Application& running) {
    TrayConfig tray;
    tray.id = "main";
    tray.tooltip = "Nuvex Music";
    tray.icon = icon;
    tray.menu = {{"show", "Show Nuvex Music"}, {"quit", "Quit"}};
    tray.on_menu = [&](const std::string& id) {
      std::lock_guard lock(clicks.mutex);
      clicks.menu.push_back(id);
    };
    tray.on_icon = [&](const TrayIconEvent& event) {
      std::lock_guard lock(clicks.mutex);
      clicks.icon.push_back(event);
    };
    auto made = running.create_tray(std::move(tray));
    if (!made) return made;
    // The queries wait for answers, so they run beside the loop; `handle` is copied into the
    // thread because the hook returns before the thread is done.
    worker = std::thread([&, handle = running.handle()] {
      std::vector<std::string> names;
      // Waits up to 100 * 100 ms, about 10 s, for the item to register.
      for (int i = 0; i < 100 && names.empty(); ++i) {
        names = watcher.registered();
        std::this_thread::sleep_for(100ms);
      }
      ASSERT_EQ(names.size(), 1u);
      // The name is made of the process id and a counter, e.g. process 4242 gives
      // "org.kde.StatusNotifierItem-4242-1".
      const std::string expected_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
      EXPECT_EQ(names[0], expected_name);
      const std::string item =
          "gdbus call --session --dest " + names[0] + " --object-path /StatusNotifierItem ";
      const std::string get = item +
                              "--method org.freedesktop.DBus.Properties.Get "
                              "org.kde.StatusNotifierItem ";
      EXPECT_EQ(run(get + "Id"), "(<'main'>,)");
      EXPECT_EQ(run(get + "ItemIsMenu"), "(<false>,)");
      EXPECT_NE(run(get + "ToolTip").find("'Nuvex Music'"), std::string::npos);
      // ARGB in network order: the first pixel reads alpha ff, red 11.
      EXPECT_NE(run(get + "IconPixmap").find("[(32, 32, [byte 0xff, 0x11, 0x00, 0x00"), std::string::npos)
          << run(get + "IconPixmap");

      // Each of these two calls has to come back as a press and a release: left for Activate,
      // right for ContextMenu.
      run(item + "--method org.kde.StatusNotifierItem.Activate 10 10");
      run(item + "--method org.kde.StatusNotifierItem.ContextMenu 10 10");

      const std::string menu =
          "gdbus call --session --dest " + names[0] + " --object-path /MenuBar --method ";
      const std::string layout = run(menu + "com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []'");
      const auto show_at = layout.find("'Show Nuvex Music'");
      const auto quit_at = layout.find("'Quit'");
      EXPECT_NE(show_at, std::string::npos) << layout;
      EXPECT_NE(quit_at, std::string::npos) << layout;
      EXPECT_LT(show_at, quit_at);
      // A host clicks an item by the id the layout gives it.
      auto id_of = [&](const std::string& label) {
        // Takes the number in front of the label, e.g. "(2, {'label': <'Quit'>" gives "2". Without
        // a match it gives "0", the id of the menu's root, which is neither item.
        std::smatch match;
        const std::regex pattern("\\((\\d+), \\{'label': <'" + label + "'>");
        return std::regex_search(layout, match, pattern) ? match[1].str() : std::string("0");
      };
      // Clicked against the menu's order, so that the expected {"quit", "show"} can only come from
      // the clicks.
      run(menu + "com.canonical.dbusmenu.Event " + id_of("Quit") + " clicked '<0>' 0");
      run(menu + "com.canonical.dbusmenu.Event " + id_of("Show Nuvex Music") + " clicked '<0>' 0");
      for (int i = 0; i < 50; ++i) {
        {
          // The lock is let go before the sleep, so the callbacks can add their entries meanwhile.
          std::lock_guard lock(clicks.mutex);
          if (clicks.menu.size() >= 2) break;
        }
        std::this_thread::sleep_for(100ms);
      }
      // The application knows that a host shows its tray, and notices when the host goes.
      auto shown = [&] {
        // `call` waits for the main thread, so the reference to `now` holds; if the call fails,
        // `now` stays false.
        bool now = false;
        (void)handle->call([&](WindowOps&) {
          now = running.tray_shown();
          return done();
        });
        return now;
      };
      // Polls for about 5 s, then asks once more and returns what it finds, so a state that never
      // comes fails the check.
      auto settles_at = [&](bool expected) {
        for (int i = 0; i < 50 && shown() != expected; ++i) std::this_thread::sleep_for(100ms);
        return shown();
      };
      EXPECT_TRUE(settles_at(true));
      host.reset();
      EXPECT_FALSE(settles_at(false));
      handle->request_exit(0);
    });
    return done();
  });
  EXPECT_EQ((*app)->run(), 0);
  if (worker.joinable()) worker.join();
  std::lock_guard lock(clicks.mutex);
  EXPECT_EQ(clicks.menu, (std::vector<std::string>{"quit", "show"}));
  std::vector<std::string> icon_clicks;
  for (const auto& e : clicks.icon) icon_clicks.push_back(describe(e));
  EXPECT_EQ(icon_clicks, (std::vector<std::string>{"left-down", "left-up", "right-down", "right-up"}));
}

// No host is made here: creating the tray still has to succeed, and only tray_shown() tells that
// nobody displays it.
TEST(Tray, NoTrayHostIsNotAnError) {
  ApplicationOptions options;
  options.identifier = "com.quillbay.music.tray-test";
  auto app = Application::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  (*app)->set_setup_hook([](Application& running) {
    auto made = running.create_tray(
        {"main", "Nuvex Music", std::nullopt, {{"quit", "Quit"}}, false, nullptr, nullptr});
    if (!made) return made;
    EXPECT_FALSE(running.tray_shown());
    running.handle()->request_exit(0);
    return done();
  });
  EXPECT_EQ((*app)->run(), 0);
}

}  // namespace
}  // namespace nuvex::platform
