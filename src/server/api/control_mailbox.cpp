/*
 * Stores and reads the records that the control routes share, each under its own mutex. Posts
 * replace a record whole, and readers get their own copy. Commands are different: taking them
 * empties the queue, so each one is handed out once.
 */
#include "server/api/control_mailbox.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace nuvex::server::api {

bool is_stale(SteadyTime arrived, SteadyTime now) {
  // Exactly six seconds is already stale: a state that arrived at 10 s is fresh at 15.9 s and
  // stale at 16 s.
  return arrived <= now && now - arrived >= STATE_STALE_AFTER;
}

void store_control_state(state::ControlState& control_state, nlohmann::json document) {
  const auto arrived = std::chrono::steady_clock::now();
  std::unique_lock lock(control_state.mutex);
  control_state.last = state::ControlState::Posted{std::move(document), arrived};
}

nlohmann::json read_control_state(const state::ControlState& control_state, SteadyTime now) {
  std::shared_lock lock(control_state.mutex);
  if (!control_state.last) return {{"stale", true}};
  const bool stale = is_stale(control_state.last->arrived, now);
  // Setting a key by name on an array or a string would throw.
  if (!control_state.last->document.is_object()) return {{"stale", stale}};
  nlohmann::json reply = control_state.last->document;
  reply["stale"] = stale;
  return reply;
}

void store_library_snapshot(state::SharedLibrarySnapshot& library, nlohmann::json snapshot) {
  std::unique_lock lock(library.mutex);
  library.snapshot = std::move(snapshot);
}

nlohmann::json read_library_snapshot(const state::SharedLibrarySnapshot& library) {
  std::shared_lock lock(library.mutex);
  return library.snapshot.value_or(nullptr);
}

std::optional<nlohmann::json> take_commands(state::CommandQueue& queue) {
  std::deque<nlohmann::json> taken;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.commands.empty()) return std::nullopt;
    // Only the swap happens under the lock, so a push does not wait while the JSON list is built.
    taken.swap(queue.commands);
  }
  nlohmann::json list = nlohmann::json::array();
  for (auto& command : taken) list.push_back(std::move(command));
  return list;
}

}  // namespace nuvex::server::api
