#pragma once
// A backend without sound hardware: devices whose names the caller chooses, opens that can be
// made to fail, and rendering into memory on demand, so tests see exact output samples.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "player/output/backend.hpp"

namespace nuvex::output {

// One opened device. render() runs the mixer on the calling thread.
class NullDevice {
 public:
  NullDevice(std::string name, RenderTarget* target) : name_(std::move(name)), target_(target) {}

  // The name it was opened with ("" = the default).
  const std::string& name() const { return name_; }
  SampleFormat format() const { return kOutputFormat; }
  bool is_open() const;
  // A lost device renders nothing more, as a real one whose sound server went away.
  bool lost() const;
  void lose();

  // Renders `frames` frames (zeros once closed). With wait_for_data, first waits (up to 5 s)
  // until every playing source has that much decoded ahead, so the result does not depend on
  // thread timing; without it an underrun plays as silence, as on a real device.
  std::vector<float> render(std::size_t frames, bool wait_for_data = true);

  void close();  // called by the device handle

 private:
  mutable std::mutex mutex_;  // guards target_ and serialises renders against close()
  std::string name_;
  RenderTarget* target_;
  bool lost_ = false;
};

class NullBackend final : public Backend {
 public:
  explicit NullBackend(std::vector<std::string> names = {"Null Output"}) : names_(std::move(names)) {}

  // Listing fails (device_names() has no value) while set.
  void set_listing_fails(bool fails);
  // Opening the device of this name ("" = the default) fails with `error`.
  void fail_open(const std::string& name, std::string error);
  // A device plugged in, or taken away (an open device of that name is lost).
  void plug(const std::string& name);
  void unplug(const std::string& name);
  // The sound server goes (every open device is lost; nothing lists, opens or connects) or comes
  // back (a connect() then reaches it again, as after a real server's restart).
  void set_server_down(bool down);

  // The most recently opened device, how many opens succeeded, how many connects were made.
  std::shared_ptr<NullDevice> last_device() const;
  std::size_t open_count() const;
  std::size_t connect_count() const;

  // Connected from the start.
  std::optional<std::string> connect() override;
  std::optional<std::vector<std::string>> device_names() override;
  DeviceOpen open(const std::string& name, RenderTarget& target) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  bool listing_fails_ = false;
  bool server_down_ = false;
  bool connected_ = true;
  std::map<std::string, std::string> open_failures_;
  std::vector<std::weak_ptr<NullDevice>> opened_;
  std::shared_ptr<NullDevice> last_;
  std::size_t opens_ = 0;
  std::size_t connects_ = 0;
};

}  // namespace nuvex::output
