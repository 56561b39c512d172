/*
 * Translates system media-control events into JSON commands for the web application. The callback
 * handles raise itself by showing the window; for other kinds it reads the player's status, lets
 * the mapping choose a command from it, and queues the result if there is one.
 */
#include "main/media_events.hpp"

#include <cmath>
#include <utility>

#include "main/shell_events.hpp"
#include "state/slots.hpp"

namespace nuvex::shell {

using platform::MediaEventKind;

std::optional<nlohmann::json> media_command_for(const platform::MediaEvent& event, bool playing) {
  const nlohmann::json toggle = {{"action", "toggle"}};
  switch (event.kind) {
    case MediaEventKind::toggle:
      return toggle;
    case MediaEventKind::play:
      // A toggle while already playing would pause, so play with `playing` true yields no command.
      if (!playing) return toggle;
      return std::nullopt;
    case MediaEventKind::pause:
    case MediaEventKind::stop:
      if (playing) return toggle;
      return std::nullopt;
    case MediaEventKind::next:
      return nlohmann::json{{"action", "next"}};
    case MediaEventKind::previous:
      return nlohmann::json{{"action", "previous"}};
    case MediaEventKind::set_position: {
      // The count is divided from nanoseconds to seconds: 1500000000 becomes 1.5.
      const double seconds = static_cast<double>(event.position.count()) / 1e9;
      nlohmann::json command = {{"action", "seek"}};
      command["value"] = std::isfinite(seconds) ? nlohmann::json(seconds) : nlohmann::json(nullptr);
      return command;
    }
    case MediaEventKind::seek_by:
    case MediaEventKind::raise:
    case MediaEventKind::quit:
      return std::nullopt;
  }
  return std::nullopt;
}

void on_media_control_event(state::AppState& state, const platform::MediaEvent& event) {
  if (event.kind == MediaEventKind::raise) {
    // Both the slot's pointer and the handle behind it are checked; if either is null, the raise
    // is dropped.
    if (const auto* handle = state::app_handle_slot().get(); handle && *handle) {
      show_and_focus_main(**handle);
    }
    return;
  }
  const bool playing = state.player_status->snapshot().playing;
  if (auto command = media_command_for(event, playing))
    state.command_queue.push(std::move(*command), state.command_notify);
}

}  // namespace nuvex::shell
