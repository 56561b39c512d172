/*
 * Plays the part of a sound system in memory. Opening gives the caller a handle, while the device
 * behind it is shared, so last_device() can fetch it and pull blocks from the mixer by hand. The
 * backend also keeps weak references to opened devices, through which unplugging or a server
 * failure marks them lost. The backend's mutex is taken before a device's, and the device code
 * never takes them the other way round.
 */
#include "player/output/null_backend.hpp"

#include <algorithm>

namespace nuvex::output {
namespace {

// The handle the output stream owns; closing it detaches the device from the mixer.
class NullDeviceHandle final : public Device {
 public:
  explicit NullDeviceHandle(std::shared_ptr<NullDevice> device) : device_(std::move(device)) {}
  // The device object may live on in last_ or with a caller, so it is cut off from the mixer here.
  // close() waits for a render in progress.
  ~NullDeviceHandle() override { device_->close(); }
  SampleFormat format() const override { return device_->format(); }
  bool lost() const override { return device_->lost(); }

 private:
  std::shared_ptr<NullDevice> device_;
};

}  // namespace

bool NullDevice::is_open() const {
  std::lock_guard lock(mutex_);
  return target_ != nullptr;
}

bool NullDevice::lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

void NullDevice::lose() {
  std::lock_guard lock(mutex_);
  lost_ = true;
}

std::vector<float> NullDevice::render(std::size_t frames, bool wait_for_data) {
  // Zeroed at full length, so a closed or lost device still returns a whole block: 480 stereo
  // frames give 960 floats.
  std::vector<float> out(frames * format().channels, 0.0F);
  std::lock_guard lock(mutex_);
  if (!target_ || lost_) return out;
  // The mutex stays held through the wait and the render, so close(), lose() and the state queries
  // block until both are done.
  if (wait_for_data) target_->wait_ready(frames, std::chrono::seconds(5));
  target_->render(out);
  return out;
}

void NullDevice::close() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
}

void NullBackend::set_listing_fails(bool fails) {
  std::lock_guard lock(mutex_);
  listing_fails_ = fails;
}

void NullBackend::fail_open(const std::string& name, std::string error) {
  std::lock_guard lock(mutex_);
  open_failures_[name] = std::move(error);
}

void NullBackend::plug(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.push_back(name);
}

void NullBackend::unplug(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Drops every entry of that name, even one plugged twice. A device opened as the default has the
  // name "", so unplugging a named device does not lose it.
  std::erase(names_, name);
  for (const auto& weak : opened_) {
    if (auto device = weak.lock(); device && device->name() == name) device->lose();
  }
}

void NullBackend::set_server_down(bool down) {
  std::lock_guard lock(mutex_);
  server_down_ = down;
  // Coming back only clears the flag: connected_ stays false until connect() is called, and lost
  // devices stay lost.
  if (!down) return;
  connected_ = false;
  for (const auto& weak : opened_) {
    if (auto device = weak.lock()) device->lose();
  }
}

std::size_t NullBackend::connect_count() const {
  std::lock_guard lock(mutex_);
  return connects_;
}

std::optional<std::string> NullBackend::connect() {
  std::lock_guard lock(mutex_);
  // Failed attempts count too.
  ++connects_;
  connected_ = !server_down_;
  if (!connected_) return "no sound server";
  return std::nullopt;
}

std::shared_ptr<NullDevice> NullBackend::last_device() const {
  std::lock_guard lock(mutex_);
  return last_;
}

std::size_t NullBackend::open_count() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

std::optional<std::vector<std::string>> NullBackend::device_names() {
  std::lock_guard lock(mutex_);
  if (listing_fails_ || !connected_) return std::nullopt;
  return names_;
}

DeviceOpen NullBackend::open(const std::string& name, RenderTarget& target) {
  std::lock_guard lock(mutex_);
  if (!connected_) return DeviceOpen::failure("no sound server");
  // Looked up before the name list, so a failure can be set for "" or for a name that is not
  // listed.
  if (auto failure = open_failures_.find(name); failure != open_failures_.end())
    return DeviceOpen::failure(failure->second);
  if (!name.empty() && std::find(names_.begin(), names_.end(), name) == names_.end()) {
    return DeviceOpen::failure("no output device named " + name);
  }
  last_ = std::make_shared<NullDevice>(name, &target);
  // Done after last_ is replaced, since that may have freed the previous device and left its entry
  // expired.
  std::erase_if(opened_, [](const auto& weak) { return weak.expired(); });
  opened_.push_back(last_);
  ++opens_;
  return DeviceOpen::success(std::make_unique<NullDeviceHandle>(last_));
}

}  // namespace nuvex::output
