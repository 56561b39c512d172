/*
 * Fetches one URL and appends its body to a file that another thread is reading. Each chunk is
 * written to disk first and then counted in the shared StreamProgress, which wakes the reader. The
 * worker turns every outcome of the exchange, exceptions included, into one call of finish(), so a
 * waiting reader is always released.
 */
#include "player/stream/stream_download.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "platform/http/http_client.hpp"

namespace nuvex::player {

namespace {

namespace http = platform::http;

constexpr std::size_t kChunk = 65536;

// write() may take less than it was given: if 40000 of 65536 bytes go out, the loop continues with
// the remaining 25536.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// With a transfer-encoding the body's framing, not content-length, decides where it ends, so no
// length is reported. The number must fill the whole field: "123abc" counts as undeclared.
std::optional<std::uint64_t> declared_length(const http::BlockingResponse& response) {
  if (response.header("transfer-encoding")) return std::nullopt;
  const auto text = response.header("content-length");
  if (!text) return std::nullopt;
  std::uint64_t length = 0;
  const auto* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, length);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return length;
}

// The whole exchange; true when the body arrived complete. Bytes are visible to the reader as
// soon as write() returns, which is all "flushed" has to mean here.
bool download(int fd, const std::string& url, StreamProgress& progress, http::Client& client,
              const DownloadLimits& limits) {
  auto cancel = std::make_shared<http::CancelHandle>();
  // A cancel that came before this point runs the hook at once, so the request starts out already
  // cancelled.
  progress.set_cancel_hook([cancel] { cancel->cancel(); });
  http::Request request;
  request.url = url;
  request.limits.connect = limits.connect;
  request.limits.response_head = limits.idle;
  request.limits.body_idle = limits.idle;
  request.cancel = cancel;
  auto response = client.send_blocking(std::move(request));
  if (!response) return false;
  if (response->status() < 200 || response->status() > 299) return false;
  // Set before any byte is counted, so a reader woken by the first chunk already sees the size.
  if (const auto length = declared_length(response.value())) progress.set_total(*length);
  std::array<char, kChunk> buffer{};
  for (;;) {
    if (progress.cancelled()) return false;
    const auto read = response->read_some(buffer);
    // Bytes are stored before error and done are looked at, since one read may bring both.
    if (read.size > 0) {
      if (!write_all(fd, buffer.data(), read.size)) return false;
      progress.add_downloaded(read.size);
    }
    if (read.error) return false;
    if (read.done) return true;
  }
}

}  // namespace

void stream_download_worker(int write_fd, std::string url, std::shared_ptr<StreamProgress> progress,
                            std::shared_ptr<platform::http::Client> client, DownloadLimits limits) {
  bool complete = false;
  // An exception leaving a thread's function would end the process.
  try {
    complete = download(write_fd, url, *progress, *client, limits);
  } catch (...) {
    complete = false;
  }
  progress->set_cancel_hook({});
  ::close(write_fd);
  progress->finish(!complete);
}

}  // namespace nuvex::player
