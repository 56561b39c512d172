#pragma once
// Converts interleaved float samples from one rate and channel count to another (libswresample),
// for the output layer's decode-ahead threads. Not for the audio callback: it may allocate.

#include <cstddef>
#include <memory>
#include <span>

#include "player/output/sample_source.hpp"

namespace nuvex::decode {

class FormatConverter {
 public:
  // No value when the conversion cannot be set up.
  static std::unique_ptr<FormatConverter> make(output::SampleFormat from, output::SampleFormat to);
  ~FormatConverter();
  FormatConverter(const FormatConverter&) = delete;
  FormatConverter& operator=(const FormatConverter&) = delete;

  // Room `out` needs, in frames, for converting `in_frames` frames (plus what is buffered).
  std::size_t max_out_frames(std::size_t in_frames) const;

  // Converts whole frames of `in`; returns the frames written to `out`. An empty `in` drains
  // what the resampler still holds (at the end of a source).
  std::size_t convert(std::span<const float> in, std::span<float> out);

  // Forgets buffered samples (after a seek).
  void reset();

  struct Impl;

 private:
  explicit FormatConverter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvex::decode
