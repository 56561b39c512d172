#pragma once
// Starts the player thread once the main window's first page load is over. The player first loads
// the audio libraries, holding the dynamic linker's lock for tens of milliseconds; the window's
// start, which loads modules of its own, would wait for it. Commands sent before then queue.

#include <optional>

#include "platform/webview/application.hpp"
#include "player/player_types.hpp"

namespace nuvex::shell {

// Main thread only.
class PlayerStart {
 public:
  PlayerStart(player::PlayerCommandReceiver receiver, player::SharedPlayerStatus status);

  // Starts the thread on the first event that ends the main window's load (loaded, failed, or its
  // web process gone); every later call does nothing.
  void on_main_window_event(platform::WindowEventKind kind);
  void start();
  [[nodiscard]] bool started() const { return !receiver_.has_value(); }

 private:
  std::optional<player::PlayerCommandReceiver> receiver_;
  player::SharedPlayerStatus status_;
};

}  // namespace nuvex::shell
