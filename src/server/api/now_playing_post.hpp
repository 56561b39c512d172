#pragma once
// What an accepted POST of the now-playing state does, in this order: note the track id, push
// metadata and playback state to the system media controls, give the song pop-up its chance on a
// new track, store the document. The reply (204) goes out only after all of it.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "server/api/last_track_id.hpp"
#include "state/app_state.hpp"
#include "state/slots.hpp"

namespace nuvex::server::api {

// Shows the song pop-up when it decides to; the state is stored once it has finished. It waits
// for the windows without blocking the server's thread, and within a bounded time.
using PopupStep = std::function<boost::asio::awaitable<void>(const nlohmann::json& document)>;

// Metadata (only with a track id) and then the playback state, under the slot's mutex; nothing
// while the slot holds no controls.
void push_media_controls(state::MediaControlsSlot& slot, const nlohmann::json& document,
                         std::optional<std::int64_t> track_id);

struct NowPlayingTargets {
  state::ControlState& control_state;
  state::MediaControlsSlot& media_controls;
  LastTrackId& last_track;
  PopupStep consider_popup;
};

boost::asio::awaitable<void> accept_now_playing(const NowPlayingTargets& targets, nlohmann::json document);

}  // namespace nuvex::server::api
