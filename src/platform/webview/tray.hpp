#pragma once
// The tray icon: an icon with a tooltip, a context menu and click events.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview/window_config.hpp"

namespace nuvex::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

enum class TrayIconEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class MouseButtonState { up, down };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::click;
  MouseButton button = MouseButton::left;
  MouseButtonState state = MouseButtonState::up;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::optional<RgbaImage> icon;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  // Both run on the main thread.
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

}  // namespace nuvex::platform
