/*
 * Pulls a response body through one reused 256 KiB buffer into a sink, so the buffer does not grow
 * with the body.
 */
#include "updater/body_reader.hpp"

#include <memory>
#include <string>

namespace nuvex::updater {

using platform::Done;
using platform::Outcome;

boost::asio::awaitable<Outcome<Done>> read_body(platform::http::Response& response, std::size_t max_bytes,
                                                const std::string& too_large, const BodyPieceSink& sink) {
  constexpr std::size_t kPiece = 256 * 1024;
  const auto buffer = std::make_unique<char[]>(kPiece);
  std::size_t total = 0;
  while (true) {
    const auto read = co_await response.read_some({buffer.get(), kPiece});
    if (read.error) co_return Outcome<Done>::failure(read.error->message);
    total += read.size;
    // Checked before the sink sees the piece: with a limit of 100, pieces of 60 and 50 deliver the
    // first 60 bytes and then fail at 110. After a failure the sink may thus hold part of a body.
    if (total > max_bytes) co_return Outcome<Done>::failure(too_large);
    // Handled before `done`, so bytes that arrive together with the end are still delivered.
    if (read.size > 0) {
      auto taken = sink({reinterpret_cast<const unsigned char*>(buffer.get()), read.size});
      if (!taken) co_return taken;
    }
    if (read.done) co_return platform::done();
  }
}

}  // namespace nuvex::updater
