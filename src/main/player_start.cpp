/*
 * Holds the command receiver until the main window's load ends, then moves it into a detached
 * player thread. The emptied optional doubles as the started flag, so a second start does nothing.
 */
#include "main/player_start.hpp"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "player/engine/player_thread.hpp"

namespace nuvex::shell {

PlayerStart::PlayerStart(player::PlayerCommandReceiver receiver, player::SharedPlayerStatus status)
    : receiver_(std::move(receiver)), status_(std::move(status)) {}

void PlayerStart::on_main_window_event(platform::WindowEventKind kind) {
  using Kind = platform::WindowEventKind;
  if (kind == Kind::page_loaded || kind == Kind::load_failed || kind == Kind::web_process_ended) start();
}

void PlayerStart::start() {
  if (started()) return;
  auto receiver = std::move(*receiver_);
  // Moving from an optional's value leaves it engaged; without this reset, started() would stay
  // false.
  receiver_.reset();
  // The player thread owns the engine; it runs until the process ends, so nothing joins it.
  try {
    std::thread(player::player_thread_main, std::move(receiver), status_).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(status_->mutex);
    status_->status.error = std::string("player not started: ") + e.what();
  }
}

}  // namespace nuvex::shell
