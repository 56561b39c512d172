#pragma once
// Plays a track from an HTTP URL while it downloads: a download thread writes the body into the
// slot's file and a decoder reads the same file, waiting for bytes that have not arrived yet.

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "player/engine/track_opener.hpp"
#include "player/stream/stream_download.hpp"

namespace nuvex::platform::http {
class Client;
}

namespace nuvex::player {

struct StreamOptions {
  std::filesystem::path folder;  // where the slot files live
  std::shared_ptr<platform::http::Client> client;
  DownloadLimits limits;
  // Longest wait for the bytes the decoder needs to open, then "download failed".
  std::chrono::milliseconds first_bytes_limit{20'000};
};

// Only http and https URLs are opened. Returns once the decoder could open on what has arrived:
// the declared length is known with the first bytes, and the decoder keeps away from an end that
// has not come yet. Errors: "download failed", "decode: " and the decoder's text, the system's
// text when the slot file cannot be made, or "cancelled" after a stop request on `cancel`.
OpenedTrack open_stream(const std::string& url, unsigned slot, const StreamOptions& options,
                        std::stop_token cancel = {});

// The opener the program uses: the per-user stream folder and one HTTP client. A folder that
// cannot be made shows up as the error of every open.
std::shared_ptr<TrackOpener> make_stream_opener();

}  // namespace nuvex::player
