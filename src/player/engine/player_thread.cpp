/*
 * Runs the player's command loop on the calling thread and supplies its real dependencies.
 * player_thread_main() builds the backend and the dependencies, then run_player_loop() makes the
 * core and alternates between waiting and stepping. Opens run on detached threads, which can
 * outlive the loop.
 */
#include "player/engine/player_thread.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "player/output/system_backend.hpp"
#include "player/stream/open_stream.hpp"
#include "state/debug_log.hpp"

namespace nuvex::player {

namespace {
constexpr auto kCommandWait = std::chrono::milliseconds(200);

void set_error(const SharedPlayerStatus& status, std::string text) {
  std::lock_guard lock(status->mutex);
  status->status.error = std::move(text);
}
}  // namespace

void run_on_detached_thread(std::function<void()> task) {
  try {
    // The catch sits inside the thread because an exception leaving a thread's function would
    // terminate the program.
    std::thread([task = std::move(task)] {
      try {
        task();
      } catch (...) {
        // The task's outcome is only what it leaves behind; nothing escapes the thread.
      }
    }).detach();
  } catch (const std::exception&) {
    // No thread: the open simply does not happen.
  }
}

void run_player_loop(PlayerCommandReceiver& receiver, const SharedPlayerStatus& status,
                     PlayerDependencies deps) {
  try {
    if (!deps.wake) deps.wake = receiver.waker();
    auto core = PlayerCore::start(std::move(deps), status);
    if (!core) return;
    for (;;) {
      // When the wait ends without a command, the core still steps, so idle closing, retries and
      // seek timeouts go on.
      auto received = receiver.receive_until(std::chrono::steady_clock::now() + kCommandWait);
      using Kind = PlayerCommandReceiver::Received::Kind;
      if (received.kind == Kind::closed) return;
      // A discarded command, such as a Preload once the next track is appended, goes straight back
      // to waiting.
      if (received.kind == Kind::command && !core->handle(std::move(*received.command))) continue;
      core->step();
    }
  } catch (const std::exception& e) {
    set_error(status, e.what());
  } catch (...) {
    set_error(status, "player stopped");
  }
}

void player_thread_main(PlayerCommandReceiver receiver, SharedPlayerStatus status) {
  try {
    // Declared before `deps`, which only refers to it, so it is destroyed after them.
    auto backend = output::make_system_backend();
    PlayerDependencies deps{*backend, make_stream_opener(), run_on_detached_thread, spectrum_ring()};
    run_on_detached_thread([opener = deps.opener] { opener->warm_up(); });
    // Left empty, loads would open on this thread and hold up commands.
    deps.run_load = run_on_detached_thread;
    deps.log = state::debug_log_string;
    run_player_loop(receiver, status, std::move(deps));
  } catch (const std::exception& e) {
    set_error(status, e.what());
  }
}

}  // namespace nuvex::player
