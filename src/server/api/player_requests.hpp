#pragma once
// Request documents of the player routes, read into player commands. Every key has a default: a
// key that is missing or of another type (a number in quotes included) takes it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "player/player_types.hpp"

namespace nuvex::server::api {

// The body of "/player/load" and "/player/preload".
struct TrackRequest {
  std::string url;        // "" when missing
  double duration = 0.0;  // seconds
  float gain_db = 0.0f;
};

TrackRequest read_track_request(const nlohmann::json& body);

// "/player/cmd": Play, Pause, Seek or Volume; none for a bad action.
std::optional<player::PlayerCommand> read_player_cmd(const nlohmann::json& body);

// "/player/devices" POST: the device name, "" for the system default.
std::string read_device_name(const nlohmann::json& body);

}  // namespace nuvex::server::api
