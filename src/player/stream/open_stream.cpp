#include "player/stream/open_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <thread>

#include "platform/http/http_client.hpp"
#include "platform/http/system_roots.hpp"
#include "player/decode/decoder.hpp"
#include "player/decode/warm_up.hpp"
#include "player/stream/stream_file.hpp"
#include "player/stream/stream_files.hpp"

namespace nuvex::player {

namespace {

constexpr std::uint64_t kFirstBytes = 65536;
constexpr const char* kCancelled = "cancelled";

bool starts_with_nocase(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool is_http_url(const std::string& url) {
  return starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://");
}

class StreamOpener final : public TrackOpener {
 public:
  OpenedTrack open(const std::string& url, unsigned slot, std::stop_token cancel) override {
    auto folder = stream_folder();
    if (!folder) return OpenedTrack::failure(folder.error());
    make_client();
    if (!client_) return OpenedTrack::failure(kDownloadFailed);
    StreamOptions options;
    options.folder = folder.value();
    options.client = client_;
    return open_stream(url, slot, options, std::move(cancel));
  }

  void warm_up() override {
    make_client();
    // The first download's requests run on the client's I/O thread: it starts here rather than
    // on the way to the first track's bytes.
    if (client_) client_->start_blocking_thread();
    decode::warm_up_decoding();
  }

 private:
  void make_client() {
    std::call_once(client_once_, [this] {
      platform::http::ClientConfig config;
      config.system_roots = roots_;
      if (auto created = platform::http::Client::create(std::move(config))) client_ = created.value();
    });
  }

  // Read while the player starts, so that the first load does not wait for them (a loopback
  // load never does: it is plain HTTP).
  std::shared_ptr<const platform::http::SystemRoots> roots_ = platform::http::SystemRoots::start_loading();
  std::once_flag client_once_;
  std::shared_ptr<platform::http::Client> client_;  // set once under client_once_
};

}  // namespace

OpenedTrack open_stream(const std::string& url, unsigned slot, const StreamOptions& options,
                        std::stop_token cancel) {
  if (!is_http_url(url)) return OpenedTrack::failure(kDownloadFailed);
  if (cancel.stop_requested()) return OpenedTrack::failure(kCancelled);
  auto created = create_slot_file(slot_path(options.folder, slot));
  if (!created) return OpenedTrack::failure(created.error());
  const SlotFile files = created.value();

  auto progress = std::make_shared<StreamProgress>();
  // The reader owns its handle from here on; dropping it stops the download.
  auto file = std::make_unique<StreamFile>(files.read_fd, progress);
  try {
    std::thread(stream_download_worker, files.write_fd, url, progress, options.client, options.limits)
        .detach();
  } catch (const std::exception& e) {
    ::close(files.write_fd);
    return OpenedTrack::failure(e.what());
  }

  // A stop request ends every wait below, as a closed reader does, and the download with it.
  const std::stop_callback on_cancel(cancel, [&progress] { progress->cancel(); });
  // Everything waited for here, probing included, shares one limit.
  const auto deadline = StreamProgress::Clock::now() + options.first_bytes_limit;
  if (progress->wait_for_bytes(kFirstBytes, deadline) == StreamProgress::Wait::timed_out)
    return OpenedTrack::failure(kDownloadFailed);
  if (cancel.stop_requested()) return OpenedTrack::failure(kCancelled);
  if (progress->failed()) return OpenedTrack::failure(kDownloadFailed);

  StreamFile* reader = file.get();  // owned by the decoder once it opens
  reader->set_deadline(deadline);
  auto opened = decode::Decoder::open(std::move(file));
  if (!opened) {
    if (cancel.stop_requested()) return OpenedTrack::failure(kCancelled);
    // Bytes that never came are a download failure, not a format the decoder does not know.
    if (progress->failed() || StreamProgress::Clock::now() >= deadline)
      return OpenedTrack::failure(kDownloadFailed);
    return OpenedTrack::failure("decode: " + opened.error());
  }
  // From here the decoder's own thread reads at the download's pace.
  reader->set_deadline(std::nullopt);
  return OpenedTrack::success(std::move(opened).value());
}

std::shared_ptr<TrackOpener> make_stream_opener() {
  return std::make_shared<StreamOpener>();
}

}  // namespace nuvex::player
