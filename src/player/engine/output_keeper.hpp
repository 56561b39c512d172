#pragma once
// The player's output: follows the system's devices. The device opens when something is to be
// heard and closes after a short idle time; when it is lost (unplugged, or its sound server went
// away) the same device opens again if it is there, else the system default, under the same
// mixer, so every sink goes on from the sample it stood at. Without any sound system it keeps
// trying, soon while something waits to be heard and now and then otherwise.
//
// Owned and used by the player thread alone, like the backend it drives.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/output/backend.hpp"
#include "player/output/output_stream.hpp"

namespace nuvex::player {

using Clock = std::chrono::steady_clock;

struct OutputTimings {
  // Paused, ended or nothing loaded this long: the device closes, so the system can let it sleep.
  std::chrono::milliseconds idle_close{5'000};
  // Between two tries to open while something waits to be heard, and while nothing does.
  std::chrono::milliseconds retry_wanted{250};
  std::chrono::milliseconds retry_idle{3'000};
};

class OutputKeeper {
 public:
  // Connects the backend; no device opens yet.
  OutputKeeper(output::Backend& backend, OutputTimings timings, std::function<Clock::time_point()> clock);

  // The stream new sinks play into; there is always one, its device open or not.
  output::OutputStream& stream() { return *stream_; }
  const output::OutputStream& stream() const { return *stream_; }

  // Opens the device of this name ("" = the default) on a new stream that replaces the current
  // one (whose sinks go silent). A name no device has is an error, unless the devices cannot be
  // listed (the default stands in). The current stream is unchanged on failure.
  std::optional<std::string> switch_to(const std::string& name);

  // Once per step of the player loop. `wanted`: a sink has something to play and is not paused.
  // Reopens a lost device, opens a closed one that is wanted, closes one idle too long.
  void keep(bool wanted);
  // The next keep() tries to open at once, whatever the last try was (a new track to be heard).
  void try_now() { next_try_ = {}; }

  // The device playing (""= the default), or the one to open again while closed.
  const std::string& current() const;
  // Why nothing can be heard: no sound system, or no device would open. None once one opens.
  const std::optional<std::string>& error() const { return error_; }
  // The output devices as the system lists them now; empty when they cannot be listed.
  std::vector<std::string> device_names();

 private:
  // Opens `preferred_` if it is listed, else the default; connects the backend again when
  // neither opens and nothing of it is in use.
  void open_device();
  std::optional<std::string> connect();

  output::Backend& backend_;
  OutputTimings timings_;
  std::function<Clock::time_point()> clock_;
  std::unique_ptr<output::OutputStream> stream_ = std::make_unique<output::OutputStream>();
  std::string preferred_;  // the device last opened
  std::optional<std::string> error_;
  std::optional<Clock::time_point> idle_since_;
  Clock::time_point next_try_{};
};

}  // namespace nuvex::player
