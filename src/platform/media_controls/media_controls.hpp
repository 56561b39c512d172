#pragma once
// The system media controls (media keys, the desktop's media overlay): the program pushes what
// is playing, and receives the user's transport requests through one event callback.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace nuvex::platform {

struct MediaMetadata {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> cover_url;
  std::optional<std::chrono::nanoseconds> duration;
  // The track's id; requests to move to a position name it and are ignored for another track.
  std::optional<int64_t> track_id;
};

enum class PlaybackState { playing, paused };

enum class MediaEventKind {
  play,
  pause,
  toggle,
  stop,
  next,
  previous,
  seek_by,       // offset: relative move (may be negative)
  set_position,  // position: from the start of the track
  raise,
  quit,
};

struct MediaEvent {
  MediaEventKind kind = MediaEventKind::toggle;
  std::chrono::nanoseconds position{0};  // set_position
  std::chrono::nanoseconds offset{0};    // seek_by
};

using MediaEventCallback = std::function<void(const MediaEvent&)>;

// Thread-safe: setters may be called from any thread. The callback runs on the controls' own
// thread, one event at a time; it must not block for long.
class MediaControls {
 public:
  virtual ~MediaControls() = default;

  // Replaces the callback (the controls start with none: events are dropped).
  virtual void set_event_callback(MediaEventCallback callback) = 0;
  virtual void set_metadata(const MediaMetadata& metadata) = 0;
  virtual void set_playback(PlaybackState state, std::optional<std::chrono::nanoseconds> position) = 0;
  // The player's volume, 0 to 1.
  virtual void set_volume(double level) = 0;
};

}  // namespace nuvex::platform
