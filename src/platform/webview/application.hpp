#pragma once
// The web-view application: the GTK event loop on the main thread, windows by label, the
// close-request hook, the tray and dialogs. Nothing GTK-specific is visible here.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/outcome.hpp"
#include "platform/webview/app_handle.hpp"
#include "platform/webview/tray.hpp"
#include "platform/webview/window_config.hpp"

namespace nuvex::platform {

// What the application's own scheme answers for a path.
struct SchemeReply {
  std::vector<uint8_t> bytes;
  std::string mime_type;
};
using SchemeHandler = std::function<std::optional<SchemeReply>(std::string_view path)>;

// `page_loaded`: the window's page finished loading without an error (each time it does).
// A failed load and an ended web process are told too (with what WebKit said), so that a window
// that stays blank can be explained; the window loads its page again by itself either way.
enum class WindowEventKind {
  close_requested,
  focused,
  unfocused,
  shown,
  hidden,
  page_loaded,
  load_failed,
  web_process_ended
};

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::close_requested;
  std::string detail = {};
};

// Returns true to prevent the default action (for a close request: the window stays).
using WindowEventHook = std::function<bool(WindowOps& ops, const WindowEvent& event)>;

struct ApplicationOptions {
  std::string identifier;  // names the data folder: $XDG_DATA_HOME/<identifier>
  // The scheme whose origin "<scheme>://localhost" serves `scheme_handler`'s files.
  std::string scheme = "nuvex";
  SchemeHandler scheme_handler;
  std::optional<RgbaImage> default_icon;
  // Created by open_windows, or else when the loop is ready, before the setup hook.
  std::vector<WindowConfig> windows;
  // Native parts of the windows (the lists a select opens, dialogs) in the theme's dark variant.
  bool dark_theme = false;
  // Where links that leave a desktop-host window go; empty: the system's browser.
  std::function<void(const std::string& uri)> open_external;
};

class Application;
// Runs once on the main thread after the configured windows exist. An error is fatal.
using SetupHook = std::function<Outcome<Done>(Application& app)>;

class Application {
 public:
  // Connects to the display (X11). Fails when there is none. Main thread only.
  static Outcome<std::unique_ptr<Application>> create(ApplicationOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  [[nodiscard]] std::shared_ptr<AppHandle> handle() const;
  // Main-thread window operations, for the setup hook and callbacks.
  WindowOps& ops();
  [[nodiscard]] const std::optional<RgbaImage>& default_icon() const;

  void set_window_event_hook(WindowEventHook hook);
  void set_setup_hook(SetupHook hook);

  // Builds the tray. No tray host on the session bus (or no bus) is not an error: the icon is
  // then simply not shown. Main thread only; the tray lives as long as the application.
  Outcome<Done> create_tray(TrayConfig config);
  // Some tray host shows a tray of this application now. Main thread only.
  [[nodiscard]] bool tray_shown() const;

  // Creates the configured windows now, so that their pages load while the caller goes on
  // starting; run() then creates none. The error reads "error while running <title>: window
  // "<label>": <why>". Main thread only, once.
  Outcome<Done> open_windows();

  // Runs the event loop until an exit request; returns its code. A failed setup hook prints
  // "Failed to setup app: " and the error, and returns 101.
  int run();

  struct Impl;

 private:
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvex::platform
