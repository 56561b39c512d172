// The tray item on the test bed's session bus, read and clicked the way a tray host does.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "command_output.hpp"
#include "platform/webview/application.hpp"

namespace nuvex::platform {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
  return test::command_output(command);
}

// A stand-in tray host: owns the watcher name on its own connection and records registrations.
class FakeWatcher {
 public:
  FakeWatcher() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "</interface></node>";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~FakeWatcher() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node_);
  }
  std::vector<std::string> registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }

 private:
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    {
      std::lock_guard lock(self->mutex_);
      self->registered_.emplace_back(service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> registered_;
};

struct Clicks {
  std::mutex mutex;
  std::vector<std::string> menu;
  std::vector<TrayIconEvent> icon;
};

std::string describe(const TrayIconEvent& e) {
  const char* buttons[] = {"left", "right", "middle"};
  return std::string(buttons[static_cast<int>(e.button)]) +
         (e.state == MouseButtonState::up ? "-up" : "-down");
}

TEST(Tray, HostSeesTheItemAndItsClicksComeBack) {
  FakeWatcher watcher;
  ApplicationOptions options;
  options.identifier = "com.quillbay.music.tray-test";
  auto app = Application::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  Clicks clicks;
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
    worker = std::thread([&, handle = running.handle()] {
      std::vector<std::string> names;
      for (int i = 0; i < 100 && names.empty(); ++i) {
        names = watcher.registered();
        std::this_thread::sleep_for(100ms);
      }
      ASSERT_EQ(names.size(), 1u);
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
        std::smatch match;
        const std::regex pattern("\\((\\d+), \\{'label': <'" + label + "'>");
        return std::regex_search(layout, match, pattern) ? match[1].str() : std::string("0");
      };
      run(menu + "com.canonical.dbusmenu.Event " + id_of("Quit") + " clicked '<0>' 0");
      run(menu + "com.canonical.dbusmenu.Event " + id_of("Show Nuvex Music") + " clicked '<0>' 0");
      for (int i = 0; i < 50; ++i) {
        {
          std::lock_guard lock(clicks.mutex);
          if (clicks.menu.size() >= 2) break;
        }
        std::this_thread::sleep_for(100ms);
      }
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

TEST(Tray, NoTrayHostIsNotAnError) {
  ApplicationOptions options;
  options.identifier = "com.quillbay.music.tray-test";
  auto app = Application::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  (*app)->set_setup_hook([](Application& running) {
    auto made = running.create_tray(
        {"main", "Nuvex Music", std::nullopt, {{"quit", "Quit"}}, false, nullptr, nullptr});
    if (!made) return made;
    running.handle()->request_exit(0);
    return done();
  });
  EXPECT_EQ((*app)->run(), 0);
}

}  // namespace
}  // namespace nuvex::platform
