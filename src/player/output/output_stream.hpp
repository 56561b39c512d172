#pragma once
// An output device with the mixer that plays every sink made on it.
//
// Owned by one thread (the player thread); the device's audio thread only mixes. Sinks keep the
// mixer alive, so a sink may outlive its stream: it then plays into nothing. The device can be
// closed and opened again under the same mixer: while none is open the sinks stand still, so
// they go on from the same sample on the next device.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "player/output/backend.hpp"
#include "player/output/sample_source.hpp"

namespace nuvex::output {

class Mixer;

class OutputStream {
 public:
  // A mixer in the output format with no device open yet.
  OutputStream();
  ~OutputStream();  // closes the device: whatever plays into it goes silent
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // The mixer's format: every sink's sources are converted to it.
  SampleFormat format() const;

  // The device's name as asked for ("" when the default was opened).
  const std::string& device_name() const { return device_name_; }

  bool is_open() const { return device_ != nullptr; }
  // The open device stopped playing for good (see Device::lost).
  bool lost() const { return device_ && device_->lost(); }
  // Closes the device; the mixer and its sinks stay as they are.
  void close();
  // Closes the device, then opens the one with exactly this name ("" = the system default) for
  // the same mixer. Returns the error when it does not open (the stream is then closed).
  std::optional<std::string> reopen(Backend& backend, const std::string& name);

  const std::shared_ptr<Mixer>& mixer() const { return mixer_; }

  // Blocks played in which a source had run out of samples before its end, since the stream opened.
  std::uint64_t short_blocks() const;

 private:
  std::shared_ptr<Mixer> mixer_;
  std::unique_ptr<Device> device_;  // destroyed first, so callbacks stop before the mixer can go
  std::string device_name_;
};

using OutputStreamOpen = Result<std::unique_ptr<OutputStream>>;

// "" opens the system default. Any other name opens the first device whose name equals it
// exactly; when none does, or the devices cannot be listed, the default is opened. A device that
// was found but fails to open is an error, with no fallback.
OutputStreamOpen open_output_stream(Backend& backend, const std::string& name);

// Names of all output devices in the system's order; empty when they cannot be listed.
std::vector<std::string> output_device_names(Backend& backend);

}  // namespace nuvex::output
