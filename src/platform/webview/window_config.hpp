#pragma once
// What a window is built from: the settings a web-view window builder takes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nuvex::platform {

struct Rgba {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;
};

struct LogicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// An image in 8-bit RGBA, rows top to bottom, no padding.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes
};

struct WindowConfig {
  std::string label;
  // "nuvex://localhost/…" for the embedded web application, or an http URL.
  std::string url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_size;
  Rgba background{255, 255, 255, 255};
  std::optional<RgbaImage> icon;  // none: the application's default icon
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;  // window and web view
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focused = true;  // takes the focus when shown
  // A pop-up the window manager leaves alone (override-redirect, like a notification daemon's):
  // it maps at once where it is placed, is never focused, and is raised when kept on top. Title
  // bar, task bar and focus settings do not apply to it.
  bool popup = false;
  // Marks the page with the desktop-host object before its scripts run, and keeps the window on
  // its own origin (other links go to the system browser).
  bool desktop_host = false;
  // The label of an existing window whose web process this one's page shares (its settings
  // stay its own); empty or no such window: a web process of its own.
  std::string share_process_with;
  // A load that has neither committed nor failed after this long has stalled (no document came,
  // or its web process never answered): that process is ended, which loads the page again in a
  // new one.
  std::chrono::milliseconds load_stall_limit{20000};
};

}  // namespace nuvex::platform
