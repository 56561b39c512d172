/*
 * Decides when the audio device is opened, closed or tried again, around a stream object that is
 * present from construction. keep() is the periodic entry: it closes a lost device, times idleness
 * on an open one, and otherwise opens or reconnects no sooner than next_try_. switch_to() builds a
 * new stream instead. Both can fall back on connect(), which closes the stream before it reaches
 * the backend again.
 */
#include "player/engine/output_keeper.hpp"

#include <algorithm>

namespace nuvex::player {

namespace {

// Also false when the devices could not be listed, so a caller that must tell the two apart checks
// `names` first.
bool listed(const std::optional<std::vector<std::string>>& names, const std::string& name) {
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

}  // namespace

OutputKeeper::OutputKeeper(output::Backend& backend, OutputTimings timings,
                           std::function<Clock::time_point()> clock)
    : backend_(backend), timings_(timings), clock_(std::move(clock)) {
  // A failure does not stop construction: it stays in error_, which makes an idle keep() try
  // again.
  error_ = backend_.connect();
}

std::optional<std::string> OutputKeeper::connect() {
  stream_->close();
  error_ = backend_.connect();
  return error_;
}

std::optional<std::string> OutputKeeper::switch_to(const std::string& name) {
  if (stream_->lost()) stream_->close();
  const auto open_named = [&]() -> output::OutputStreamOpen {
    if (!name.empty()) {
      const auto names = backend_.device_names();
      if (names && !listed(names, name)) {
        return output::OutputStreamOpen::failure("no output device named \"" + name + "\"");
      }
    }
    return output::open_output_stream(backend_, name);
  };
  auto opened = open_named();
  // With nothing of the sound system in use it may have gone and come back since it was last
  // reached (its list is then stale), or have come at last.
  if (!opened && !stream_->is_open()) {
    if (auto failure = connect()) return failure;
    opened = open_named();
  }
  if (!opened) return opened.error();
  // Replaced only after the open succeeded; the old stream object dies here, so references taken
  // from stream() end with it.
  stream_ = std::move(opened).value();
  preferred_ = stream_->device_name();
  error_.reset();
  idle_since_.reset();
  return std::nullopt;
}

void OutputKeeper::open_device() {
  const auto attempt = [&]() -> std::optional<std::string> {
    // reopen() returns an error text, so `!` means it opened; a refusal falls through to the
    // default.
    if (!preferred_.empty() && listed(backend_.device_names(), preferred_) &&
        !stream_->reopen(backend_, preferred_)) {
      return std::nullopt;
    }
    return stream_->reopen(backend_, "");
  };
  auto failure = attempt();
  if (failure && !connect()) failure = attempt();
  error_ = failure;
  if (!failure) preferred_ = stream_->device_name();
}

void OutputKeeper::keep(bool wanted) {
  const auto now = clock_();
  if (stream_->lost()) {
    stream_->close();
    // The clock's epoch lies in the past, so this same call may already reopen.
    next_try_ = {};
  }
  if (stream_->is_open()) {
    if (wanted) {
      idle_since_.reset();
    } else if (!idle_since_) {
      // With idle_close at 5 s, idleness first seen at 100 s closes the device at the first step
      // from 105 s on; a wanted step between starts the count afresh.
      idle_since_ = now;
    } else if (now - *idle_since_ >= timings_.idle_close) {
      stream_->close();
      idle_since_.reset();
    }
    return;
  }
  idle_since_.reset();
  if (now < next_try_) return;
  if (wanted) {
    open_device();
    if (!stream_->is_open()) next_try_ = now + timings_.retry_wanted;
  } else if (error_) {
    // Nothing to be heard: only look for a sound system, for the device list and the status.
    connect();
    next_try_ = now + timings_.retry_idle;
  }
}

const std::string& OutputKeeper::current() const {
  return preferred_;
}

std::vector<std::string> OutputKeeper::device_names() {
  return output::output_device_names(backend_);
}

}  // namespace nuvex::player
