#pragma once
// The download thread's body: GETs a URL and appends the body to a stream file, telling the
// reader about every chunk through the StreamProgress.

#include <chrono>
#include <memory>
#include <string>

#include "player/stream/stream_progress.hpp"

namespace nuvex::platform::http {
class Client;
}

namespace nuvex::player {

struct DownloadLimits {
  std::chrono::milliseconds connect{10'000};
  // Longest wait for the response head or for the next body bytes. There is no limit on the
  // whole download, so long tracks and audiobooks are not cut.
  std::chrono::milliseconds idle{30'000};
};

// Takes ownership of `write_fd`. Ends with progress.finish(); stops early (as a failure) once the
// reader has cancelled. Never throws.
void stream_download_worker(int write_fd, std::string url, std::shared_ptr<StreamProgress> progress,
                            std::shared_ptr<platform::http::Client> client, DownloadLimits limits);

}  // namespace nuvex::player
