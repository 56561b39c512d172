#pragma once
// The few keys of a posted now-playing document that the native side reads. Each is looked up by
// name; a key of another type counts as absent. The document itself is stored whole elsewhere.

#include <chrono>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/media_controls/media_controls.hpp"

namespace nuvex::server::api {

// "track" → "id" when it is a JSON integer that fits a signed 64-bit integer (12.0 does not).
std::optional<std::int64_t> read_track_id(const nlohmann::json& document);

// "track" is there and JSON null: nothing is current any more (the player stopped).
bool reports_no_track(const nlohmann::json& document);

// A JSON number of seconds from 0 up to below 2^64, as a duration. Durations past what nanoseconds
// can hold (about 292 years) are held as the largest one.
std::optional<std::chrono::nanoseconds> seconds_as_duration(const nlohmann::json& value);

// Title, album, artist, cover URL ("artUrl") and "duration" of the document, with the track id.
platform::MediaMetadata read_media_metadata(const nlohmann::json& document, std::int64_t track_id);

struct PlaybackReport {
  platform::PlaybackState state = platform::PlaybackState::paused;  // playing only for JSON true
  // "position", held to [0, "duration"]; 0 when the duration is absent or as long as a
  // duration can be at most.
  std::optional<std::chrono::nanoseconds> position;
};

PlaybackReport read_playback(const nlohmann::json& document);

// "volume" when it is a JSON number, held to 0 … 1.
std::optional<double> read_volume(const nlohmann::json& document);

}  // namespace nuvex::server::api
