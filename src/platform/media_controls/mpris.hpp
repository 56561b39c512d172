#pragma once
// The media controls as an MPRIS 2 player on the session bus. GDBus serves it on the main
// context, so the event callback runs on the main thread (one event at a time).

#include <memory>
#include <string>

#include "nuvex/identity.hpp"
#include "platform/media_controls/media_controls.hpp"
#include "platform/outcome.hpp"

namespace nuvex::platform {

struct MprisOptions {
  std::string bus_name_suffix = "nuvexmusic";  // org.mpris.MediaPlayer2.<suffix>
  std::string identity = "Nuvex Music";
  std::string desktop_entry = identity::kApplicationId;
};

// Fails without a session bus. Call on the main thread.
Outcome<std::shared_ptr<MediaControls>> create_mpris_controls(const MprisOptions& options);

// The object path of a track id, as mpris:trackid carries it.
std::string mpris_track_path(int64_t track_id);

}  // namespace nuvex::platform
