/*
 * Carries one posted document to the system media controls, the song pop-up and the stored control
 * state. The track id is read once and serves both the new-track test and the metadata push.
 */
#include "server/api/now_playing_post.hpp"

#include <utility>

#include "platform/media_controls/media_controls.hpp"
#include "server/api/control_mailbox.hpp"
#include "server/api/now_playing.hpp"

namespace nuvex::server::api {

void push_media_controls(state::MediaControlsSlot& slot, const nlohmann::json& document,
                         std::optional<std::int64_t> track_id) {
  slot.with_controls([&](platform::MediaControls& controls) {
    // A track without a usable id, or no "track" key, leaves the metadata as it was; the playback
    // state is still set.
    if (track_id) {
      controls.set_metadata(read_media_metadata(document, *track_id));
    } else if (reports_no_track(document)) {
      // No track left: the overlay must not go on naming the last one.
      controls.set_metadata({});
    }
    const auto playback = read_playback(document);
    controls.set_playback(playback.state, playback.position);
    if (const auto volume = read_volume(document)) controls.set_volume(*volume);
  });
}

boost::asio::awaitable<void> accept_now_playing(const NowPlayingTargets& targets, nlohmann::json document) {
  const auto track_id = read_track_id(document);
  // Noted before the pop-up can suspend this coroutine, so a second post of the same track
  // arriving meanwhile does not count as new.
  const bool new_track = targets.last_track.note(track_id);
  push_media_controls(targets.media_controls, document, track_id);
  if (new_track && targets.consider_popup) co_await targets.consider_popup(document);
  // Moved only here, because the steps above still read the document.
  store_control_state(targets.control_state, std::move(document));
}

}  // namespace nuvex::server::api
