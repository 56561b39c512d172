#pragma once
// The tray as a StatusNotifierItem on the session bus, with its menu over dbusmenu. Without a
// session bus or a tray host the item exists but nobody shows it. Main thread only.

#include <memory>

#include "platform/outcome.hpp"
#include "platform/webview/tray.hpp"

namespace nuvex::platform {

class StatusNotifierTray {
 public:
  static Outcome<std::unique_ptr<StatusNotifierTray>> create(TrayConfig config);
  ~StatusNotifierTray();

  // A tray host shows the item: the watcher took its registration and reports a host. Follows
  // hosts that come and go; false until the watcher has answered.
  [[nodiscard]] bool shown() const;
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  struct Impl;

 private:
  explicit StatusNotifierTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvex::platform
