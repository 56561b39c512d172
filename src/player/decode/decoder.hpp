#pragma once
// Decodes one audio track from a byte source with FFmpeg: MPEG audio (layers 1-3), AAC, ALAC,
// FLAC, Vorbis, PCM and ADPCM in MP4, Matroska, Ogg, WAV, AIFF and CAF, and plain FLAC and MPEG
// audio streams. Other containers are refused, and no nested resource (a playlist entry, another
// file) is ever opened: every byte comes from the given source.
//
// Output: interleaved 32-bit float at the track's own rate and channel count, with the encoder's
// leading and trailing filler removed where the format records it, so consecutive tracks join
// without a gap. Seeks are sample-accurate.
//
// Used by one thread at a time (the opener, then the sink's decode-ahead thread); interrupt() may
// come from any thread.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"
#include "player/decode/byte_source.hpp"
#include "player/output/sample_source.hpp"

namespace nuvex::decode {

class Decoder;

// The decoder, or why the data cannot be decoded.
using DecoderOpen = Result<std::unique_ptr<Decoder>>;

class Decoder final : public output::SampleSource {
 public:
  // Probes the container from the bytes and picks the first audio track it can decode.
  static DecoderOpen open(std::unique_ptr<ByteSource> source);

  ~Decoder() override;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  output::SampleFormat format() const override;

  // Length in seconds as the container records it, if it does.
  std::optional<double> duration() const;

  output::PullResult pull(std::span<float> out) override;
  std::optional<std::string> seek(double position) override;
  void interrupt() override;

  struct Impl;

 private:
  explicit Decoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvex::decode
