#pragma once
// An open output device with the mixer that plays every sink made on it.
//
// Owned by one thread (the player thread); the device's audio thread only mixes. Sinks keep the
// mixer alive, so a sink may outlive its stream: it then plays into nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/output/backend.hpp"
#include "player/output/sample_source.hpp"

namespace nuvex::output {

class Mixer;

class OutputStream {
 public:
  // Made by open_output_stream().
  OutputStream(std::shared_ptr<Mixer> mixer, std::unique_ptr<Device> device, std::string device_name);
  ~OutputStream();  // closes the device: whatever plays into it goes silent
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // The mixer's format: every sink's sources are converted to it.
  SampleFormat format() const;

  // The device's name as asked for ("" when the default was opened).
  const std::string& device_name() const { return device_name_; }

  const std::shared_ptr<Mixer>& mixer() const { return mixer_; }

  // Blocks played in which a source had run out of samples before its end, since the stream opened.
  std::uint64_t short_blocks() const;

 private:
  std::shared_ptr<Mixer> mixer_;
  std::unique_ptr<Device> device_;  // destroyed first, so callbacks stop before the mixer can go
  std::string device_name_;
};

struct OutputStreamOpen {
  std::unique_ptr<OutputStream> stream;  // set on success
  std::string error;                     // set on failure
};

// "" opens the system default. Any other name opens the first device whose name equals it
// exactly; when none does, or the devices cannot be listed, the default is opened. A device that
// was found but fails to open is an error, with no fallback.
OutputStreamOpen open_output_stream(Backend& backend, const std::string& name);

// Names of all output devices in the system's order; empty when they cannot be listed.
std::vector<std::string> output_device_names(Backend& backend);

}  // namespace nuvex::output
