/*
 * Picks single values out of a posted now-playing document and converts them for the media
 * controls. Lookups yield a null pointer for a missing key and the readers turn that, or a wrong
 * type, into an empty optional, so a malformed field does not affect the others. Both the track
 * length and the position go through the same conversion from seconds.
 */
#include "server/api/now_playing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "server/api/json_fields.hpp"

namespace nuvex::server::api {
namespace {

using Json = nlohmann::json;

// A "track" that is null or not an object has no members, so it ends up like a missing key.
const Json* track_json_member(const Json& document, const char* key) {
  const Json* track = json_member(document, "track");
  return track == nullptr ? nullptr : json_member(*track, key);
}

std::optional<std::string> as_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::chrono::nanoseconds> duration_at(const Json* value) {
  return value == nullptr ? std::nullopt : seconds_as_duration(*value);
}

}  // namespace

std::optional<std::int64_t> read_track_id(const Json& document) {
  const Json* id = track_json_member(document, "id");
  if (id == nullptr) return std::nullopt;
  // The library's integer test is also true for unsigned values, and its parser stores
  // non-negative integers as unsigned. So -5 is read here and 42 in the branch below.
  if (id->is_number_integer() && !id->is_number_unsigned()) return id->get<std::int64_t>();
  if (id->is_number_unsigned()) {
    const auto value = id->get<std::uint64_t>();
    // 9223372036854775808 is one too large and is refused; the cast would make it negative.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return std::nullopt;
}

std::optional<std::chrono::nanoseconds> seconds_as_duration(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double seconds = value.get<double>();
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(seconds >= 0.0) || seconds >= kTwoTo64) return std::nullopt;
  using std::chrono::nanoseconds;
  constexpr double kLargestSeconds = static_cast<double>(nanoseconds::max().count() / 1'000'000'000);
  // The limit is 9223372036 whole seconds. Nanoseconds run out about 0.85 s later, so stopping
  // here keeps the sum below from overflowing.
  if (seconds >= kLargestSeconds) return nanoseconds::max();
  // Whole seconds and fraction are converted apart: 2.5 becomes 2 s plus 500000000 ns.
  const double whole = std::floor(seconds);
  const auto nanos = static_cast<nanoseconds::rep>(std::floor((seconds - whole) * 1e9));
  return std::chrono::seconds(static_cast<std::int64_t>(whole)) + nanoseconds(nanos);
}

// {"track": null} is true but {} is false: a document that leaves the key out does not say that
// playback ended.
bool reports_no_track(const Json& document) {
  const Json* track = json_member(document, "track");
  return track != nullptr && track->is_null();
}

platform::MediaMetadata read_media_metadata(const Json& document, std::int64_t track_id) {
  return platform::MediaMetadata{
      .title = as_text(track_json_member(document, "title")),
      .artist = as_text(track_json_member(document, "artist")),
      .album = as_text(track_json_member(document, "album")),
      .cover_url = as_text(json_member(document, "artUrl")),
      .duration = duration_at(json_member(document, "duration")),
      .track_id = track_id,
  };
}

std::optional<double> read_volume(const Json& document) {
  const Json* volume = json_member(document, "volume");
  if (volume == nullptr || !volume->is_number()) return std::nullopt;
  const double level = volume->get<double>();
  // Clamping would let NaN through and turn an infinity into a limit.
  if (!std::isfinite(level)) return std::nullopt;
  return std::clamp(level, 0.0, 1.0);
}

PlaybackReport read_playback(const Json& document) {
  const Json* playing = json_member(document, "playing");
  const bool is_playing = playing != nullptr && playing->is_boolean() && playing->get<bool>();
  auto position = duration_at(json_member(document, "position"));
  if (position) {
    // Inside the track: a position past its end, or with no length to hold it to, says nothing
    // the media controls could show.
    const auto duration = duration_at(json_member(document, "duration"));
    // The largest duration is what seconds_as_duration gives for lengths it cannot hold, so it is
    // no real length. With a length of 180 s, a position of 200 s becomes 180 s.
    const bool sane = duration && *duration != std::chrono::nanoseconds::max();
    position = sane ? std::min(*position, *duration) : std::chrono::nanoseconds(0);
  }
  return PlaybackReport{
      .state = is_playing ? platform::PlaybackState::playing : platform::PlaybackState::paused,
      .position = position,
  };
}

}  // namespace nuvex::server::api
