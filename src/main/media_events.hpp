#pragma once
// The system media controls' events turned into commands for the web application.

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/media_controls/media_controls.hpp"
#include "state/app_state.hpp"

namespace nuvex::shell {

// The command a media event asks for, judged against the engine's own "playing": play, pause
// and stop toggle only when that moves the player to the state asked for. None for raise and
// for every event that asks for nothing.
std::optional<nlohmann::json> media_command_for(const platform::MediaEvent& event, bool playing);

// The media-controls callback. Raise shows and focuses the window "main".
void on_media_control_event(state::AppState& state, const platform::MediaEvent& event);

}  // namespace nuvex::shell
