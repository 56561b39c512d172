#pragma once
// The mailbox between the main window and the companion pages: the now-playing state with its
// "stale" flag, the library snapshot, and the command queue that the long poll drains. Each record
// is locked only for one copy, one replacement, or one append or drain.

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "state/app_state.hpp"

namespace nuvex::server::api {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds STATE_STALE_AFTER{6};

// Stale once STATE_STALE_AFTER has passed since the arrival; an arrival after `now` is fresh.
bool is_stale(SteadyTime arrived, SteadyTime now);

// Replaces the stored state whole, stamped with the monotonic clock read just before.
void store_control_state(state::ControlState& control_state, nlohmann::json document);

// The stored document with "stale" set (or only {"stale":…} when it is not an object);
// {"stale":true} while nothing was ever posted.
nlohmann::json read_control_state(const state::ControlState& control_state, SteadyTime now);

void store_library_snapshot(state::SharedLibrarySnapshot& library, nlohmann::json snapshot);
// The stored snapshot, or null while nothing was ever posted.
nlohmann::json read_library_snapshot(const state::SharedLibrarySnapshot& library);

// Every waiting command, oldest first, leaving the queue empty; none when nothing waits.
std::optional<nlohmann::json> take_commands(state::CommandQueue& queue);

}  // namespace nuvex::server::api
