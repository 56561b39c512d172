#pragma once
// The contract between the output layer and a sound device driver (PulseAudio, SDL, or the null
// backend).
// A device calls its RenderTarget from its own audio thread for every block it plays.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "player/output/sample_source.hpp"

namespace nuvex::output {

// Every device is opened in this format; the mixer renders it and the device converts as it must.
inline constexpr SampleFormat kOutputFormat{48000, 2};

class RenderTarget {
 public:
  // Fills `out` (interleaved frames in the device's format); returns whether any source played
  // into it (if not, it is silence). Audio thread: never blocks, never allocates.
  virtual bool render(std::span<float> out) noexcept = 0;

  enum class Sound {
    none,           // no source is playing (none queued, or all paused)
    getting_ready,  // a playing source has fewer than the frames asked for ready, and more to come
    ready,          // a source is playing and every playing one has the frames ready or ends within them
  };
  // How ready the sound is for the next `frames` output frames. A device that keeps silence
  // queued ahead may replace it with a sound that is ready, rather than play it after that
  // silence, and hold back one that is getting ready for a moment. Audio thread, like render().
  virtual Sound sound_ready(std::size_t frames) noexcept = 0;

  // Such a device may also ask to be told when a sink may have begun to sound (a source queued,
  // a pause lifted), rather than look at its next request. `wake` is called on the thread that
  // made the change, never on the audio thread; an empty one stops it. Not on the audio thread.
  virtual void on_sound_changed(std::function<void()> wake) = 0;

  // For devices that render on demand (tests): waits up to `timeout` until every playing
  // source has `frames` output frames ready or has ended. Real devices never call it.
  virtual void wait_ready(std::size_t frames, std::chrono::milliseconds timeout) = 0;

 protected:
  ~RenderTarget() = default;
};

// An open device. Destroying it stops the callbacks before it returns.
class Device {
 public:
  virtual ~Device() = default;
  virtual SampleFormat format() const = 0;
  // True once the device has stopped playing for good (unplugged, or its sound server went
  // away). From then on it renders nothing, so what plays into it stays where it was.
  virtual bool lost() const = 0;
};

using DeviceOpen = Result<std::unique_ptr<Device>>;

class Backend {
 public:
  virtual ~Backend() = default;

  // Connects to the sound system, or again after it went away or was not there yet; while not
  // connected nothing is listed and nothing opens. No device of this backend may be open.
  // Returns why no sound system could be reached.
  virtual std::optional<std::string> connect() = 0;

  // Names of the output devices in the system's order; no value when they cannot be listed.
  virtual std::optional<std::vector<std::string>> device_names() = 0;

  // Opens the device with this exact name, or the system default when `name` is empty.
  // `target` must outlive the device.
  virtual DeviceOpen open(const std::string& name, RenderTarget& target) = 0;
};

}  // namespace nuvex::output
