/*
 * Pairs one lasting mixer with a replaceable device. open_output_stream() settles the requested
 * name against the device list, then goes through the same reopen() that later changes of device
 * use.
 */
#include "player/output/output_stream.hpp"

#include <algorithm>

#include "player/output/mixer.hpp"

namespace nuvex::output {

OutputStream::OutputStream() : mixer_(std::make_shared<Mixer>(kOutputFormat)) {}

OutputStream::~OutputStream() {
  device_.reset();
}

void OutputStream::close() {
  device_.reset();
}

std::optional<std::string> OutputStream::reopen(Backend& backend, const std::string& name) {
  // The old device goes first, so two devices never pull from the mixer at once. If a step below
  // fails, device_name_ still holds the last name that opened.
  device_.reset();
  DeviceOpen opened = backend.open(name, *mixer_);
  if (!opened) return opened.error().empty() ? "cannot open the output device" : opened.error();
  // On a mismatch the new device is destroyed with `opened` on return, and device_ stays null.
  if (!(opened.value()->format() == kOutputFormat)) {
    return "the output device does not take 48 kHz stereo float samples";
  }
  device_ = std::move(opened).value();
  device_name_ = name;
  return std::nullopt;
}

SampleFormat OutputStream::format() const {
  return mixer_->format();
}

std::uint64_t OutputStream::short_blocks() const {
  return mixer_->short_blocks();
}

OutputStreamOpen open_output_stream(Backend& backend, const std::string& name) {
  std::string chosen;
  if (!name.empty()) {
    const auto names = backend.device_names();
    if (names && std::find(names->begin(), names->end(), name) != names->end()) chosen = name;
  }
  auto stream = std::make_unique<OutputStream>();
  if (auto error = stream->reopen(backend, chosen)) return OutputStreamOpen::failure(std::move(*error));
  return stream;
}

std::vector<std::string> output_device_names(Backend& backend) {
  return backend.device_names().value_or(std::vector<std::string>{});
}

}  // namespace nuvex::output
