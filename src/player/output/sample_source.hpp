#pragma once
// What a sink plays: a pull source of interleaved 32-bit float samples in a fixed format.
// A sink pulls each source on a decode-ahead thread of its own, so pull() and seek() may block
// (on a download, a decoder); they are never called from the audio callback.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace nuvex::output {

struct SampleFormat {
  std::uint32_t sample_rate = 0;  // Hz
  std::uint16_t channels = 0;     // samples per frame, interleaved
  bool operator==(const SampleFormat&) const = default;
};

struct PullResult {
  std::size_t samples = 0;           // samples written; 0 with no error = the end of the source
  std::optional<std::string> error;  // the source broke off; what was written before still plays
};

class SampleSource {
 public:
  virtual ~SampleSource() = default;

  // Fixed for the life of the source.
  virtual SampleFormat format() const = 0;

  // Writes up to out.size() samples, whole frames only.
  virtual PullResult pull(std::span<float> out) = 0;

  // Moves so that the next pulled frame is the one at `position` seconds from the start.
  // No value on success, else the error text.
  virtual std::optional<std::string> seek(double position) = 0;

  // Makes a pull or seek that is blocked, and every later one, return promptly. Called from
  // another thread when the sink drops the source.
  virtual void interrupt() {}
};

}  // namespace nuvex::output
