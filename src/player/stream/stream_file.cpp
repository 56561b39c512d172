/*
 * Presents a growing file to the decoder as an ordinary byte source. A read waits on the shared
 * StreamProgress until at least one byte past the current position has arrived, then takes what is
 * there without waiting to fill the buffer. Position is kept here rather than in the descriptor,
 * so seeking is free and may go beyond the downloaded part.
 */
#include "player/stream/stream_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nuvex::player {

namespace {
constexpr const char* kReaderClosed = "stream closed";
}  // namespace

StreamFile::StreamFile(int read_fd, std::shared_ptr<StreamProgress> progress)
    : fd_(read_fd), progress_(std::move(progress)) {}

StreamFile::~StreamFile() {
  progress_->cancel();
  if (fd_ >= 0) ::close(fd_);
}

decode::ByteRead StreamFile::read(std::span<std::byte> buffer) {
  if (buffer.empty()) return {};
  if (progress_->cancelled()) return {0, kReaderClosed};  // interrupted: nothing more, not even bytes on disk
  switch (progress_->wait_for_bytes(pos_ + 1, deadline_)) {
    case StreamProgress::Wait::available:
      break;
    case StreamProgress::Wait::end:
      return {};
    case StreamProgress::Wait::cancelled:
      return {0, kReaderClosed};
    case StreamProgress::Wait::failed:
    case StreamProgress::Wait::timed_out:
      return {0, kDownloadFailed};
  }
  // The wait guarantees downloaded() is above pos_, so this cannot wrap. At position 1000 with
  // 1500 bytes down, a 4096-byte buffer gets 500.
  const std::uint64_t available = progress_->downloaded() - pos_;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), available));
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(pos_));
    if (got >= 0) {
      pos_ += static_cast<std::uint64_t>(got);
      return {static_cast<std::size_t>(got), std::nullopt};
    }
    if (errno != EINTR) return {0, std::string(std::strerror(errno))};
  }
}

std::optional<std::string> StreamFile::seek(std::uint64_t position) {
  if (progress_->cancelled()) return kReaderClosed;
  // Reads wait for the bytes; the seek itself never has to.
  pos_ = position;
  return std::nullopt;
}

std::optional<std::uint64_t> StreamFile::size() {
  if (const auto total = progress_->total(); total != 0) return total;
  // done() is asked first: finish() stores the failure before it, so a failed download's partial
  // count is not taken for the size.
  if (progress_->done() && !progress_->failed()) return progress_->downloaded();
  return std::nullopt;
}

bool StreamFile::would_wait_at(std::uint64_t position) {
  // Positions count from zero: with 100 bytes down, byte 99 is there and byte 100 would wait.
  return !progress_->done() && !progress_->cancelled() && progress_->downloaded() <= position;
}

}  // namespace nuvex::player
