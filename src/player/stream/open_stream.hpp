#pragma once
// Plays a track from an HTTP URL while it downloads: a download thread writes the body into the
// slot's file and a decoder reads the same file, waiting for bytes that have not arrived yet.

#include <chrono>
#include <filesystem>
#include <memory>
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
  // Longest wait for the first bytes the decoder needs, then "download failed".
  std::chrono::milliseconds first_bytes_limit{20'000};
  // Longest wait, after those, for a declared length or the end of the download.
  std::chrono::milliseconds length_wait{1'000};
};

// Only http and https URLs are opened. Errors: "download failed", "decode: " and the decoder's
// text, or the system's text when the slot file cannot be made.
OpenedTrack open_stream(const std::string& url, unsigned slot, const StreamOptions& options);

// The opener the program uses: the per-user stream folder and one HTTP client. A folder that
// cannot be made shows up as the error of every open.
std::shared_ptr<TrackOpener> make_stream_opener();

}  // namespace nuvex::player
