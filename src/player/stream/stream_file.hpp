#pragma once
// Reads a stream's file while it is still being downloaded: a read that reaches bytes not there
// yet waits for them. Used by one thread at a time (the opener while the decoder probes, then the
// sink's decode-ahead thread); interrupt() may come from any thread. Closing the reader asks the
// download to stop, since nobody will read its bytes any more.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "player/decode/byte_source.hpp"
#include "player/stream/stream_progress.hpp"

namespace nuvex::player {

inline constexpr const char* kDownloadFailed = "download failed";

class StreamFile final : public decode::ByteSource {
 public:
  // Takes ownership of `read_fd`, a read handle on the file the download writes.
  StreamFile(int read_fd, std::shared_ptr<StreamProgress> progress);
  ~StreamFile() override;
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  // 0 bytes only at the end of a download that finished. Bytes already on disk stay readable
  // after the download failed; past them a failed download reads as the error "download failed".
  decode::ByteRead read(std::span<std::byte> buffer) override;
  std::optional<std::string> seek(std::uint64_t position) override;
  // The declared length, or the final size once the download is complete; never a partial count,
  // which would make the decoder stop short of the real end.
  std::optional<std::uint64_t> size() override;
  // Bytes at `position` have not arrived and the download is still running.
  bool would_wait_at(std::uint64_t position) override;
  void interrupt() override { progress_->cancel(); }

  std::uint64_t position() const { return pos_; }

  // While set, a read that would wait past this instant fails with "download failed" instead:
  // it bounds the player thread's wait while the decoder probes the stream.
  void set_deadline(std::optional<StreamProgress::Clock::time_point> deadline) { deadline_ = deadline; }

 private:
  int fd_;
  std::shared_ptr<StreamProgress> progress_;
  std::uint64_t pos_ = 0;
  std::optional<StreamProgress::Clock::time_point> deadline_;
};

}  // namespace nuvex::player
