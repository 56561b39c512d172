#include "player/output/output_stream.hpp"

#include <algorithm>

#include "player/output/mixer.hpp"

namespace nuvex::output {
OutputStream::OutputStream(std::shared_ptr<Mixer> mixer, std::unique_ptr<Device> device,
                           std::string device_name)
    : mixer_(std::move(mixer)), device_(std::move(device)), device_name_(std::move(device_name)) {}

OutputStream::~OutputStream() {
  device_.reset();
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
  auto mixer = std::make_shared<Mixer>(kOutputFormat);
  DeviceOpen opened = backend.open(chosen, *mixer);
  if (!opened.device) return {nullptr, opened.error.empty() ? "cannot open the output device" : opened.error};
  if (!(opened.device->format() == kOutputFormat)) {
    return {nullptr, "the output device does not take 48 kHz stereo float samples"};
  }
  return {std::make_unique<OutputStream>(std::move(mixer), std::move(opened.device), chosen), {}};
}

std::vector<std::string> output_device_names(Backend& backend) {
  return backend.device_names().value_or(std::vector<std::string>{});
}

}  // namespace nuvex::output
