/*
 * Turns the JSON bodies of player requests into typed values. A field that is missing or of the
 * wrong type counts as absent. Track and device requests then fall back to defaults, while a
 * command without what it needs is no command at all.
 */
#include "server/api/player_requests.hpp"

#include <cmath>
#include <limits>

#include "server/api/json_fields.hpp"

namespace nuvex::server::api {
namespace {

std::optional<double> number_at(const nlohmann::json& body, const char* key) {
  const auto* value = json_member(body, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> text_at(const nlohmann::json& body, const char* key) {
  const auto* value = json_member(body, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Narrowing a double beyond the float range is undefined; such values become infinities, as they
// would under IEEE rounding.
float to_float(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Infinities and NaN skip this branch, as the plain cast keeps them. 1e39 is finite but above
  // the float maximum of about 3.4e38, so it becomes infinity.
  if (std::isfinite(value) && std::fabs(value) > kMax) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    return value > 0 ? kInfinity : -kInfinity;
  }
  return static_cast<float>(value);
}

}  // namespace

// Cannot report a bad body: {} yields an empty URL, duration 0 and gain 0, so the caller has to
// check the URL.
TrackRequest read_track_request(const nlohmann::json& body) {
  return TrackRequest{
      .url = text_at(body, "url").value_or(""),
      .duration = number_at(body, "duration").value_or(0.0),
      .gain_db = to_float(number_at(body, "gain_db").value_or(0.0)),
  };
}

std::optional<player::PlayerCommand> read_player_cmd(const nlohmann::json& body) {
  using player::PlayerCommand;
  const auto action = text_at(body, "action");
  if (!action) return std::nullopt;
  if (*action == "play") return PlayerCommand{PlayerCommand::Play{}};
  if (*action == "pause") return PlayerCommand{PlayerCommand::Pause{}};
  // Read only after play and pause, which need no value; seek and volume without a number give
  // none, just like an unknown action.
  const auto value = number_at(body, "value");
  if (!value) return std::nullopt;
  if (*action == "seek") return PlayerCommand{PlayerCommand::Seek{.position = *value}};
  if (*action == "volume") return PlayerCommand{PlayerCommand::Volume{.level = to_float(*value)}};
  return std::nullopt;
}

// A missing name, or one that is not a string, cannot be told apart from an empty one.
std::string read_device_name(const nlohmann::json& body) {
  return text_at(body, "name").value_or("");
}

}  // namespace nuvex::server::api
