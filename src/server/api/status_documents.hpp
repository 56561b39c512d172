#pragma once
// The JSON texts of "/player/status" and "/player/devices" (GET), keys in sorted order. Written as
// text rather than through nlohmann so the positions come out in their shortest round-trip form.

#include <string>

#include "player/player_types.hpp"

namespace nuvex::server::api {

// {"duration":…,"ended":…,"error":…,"loading":…,"playing":…,"position":…,"trackGen":…}
std::string status_document(const player::PlayerStatus& status);

// {"current":…,"devices":[…]}
std::string devices_document(const player::PlayerStatus& status);

}  // namespace nuvex::server::api
