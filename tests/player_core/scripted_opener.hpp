#pragma once
// Test doubles for the player core: sources of a constant value, an opener that serves them by
// URL and records every (url, slot), and a task runner that runs preload work when told to.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "player/engine/player_core.hpp"

namespace nuvex::player::test {

struct TrackScript {
  output::SampleFormat format{48000, 2};
  double seconds = 30.0;
  float value = 0.1f;
  std::optional<std::string> open_error = std::nullopt;  // the open fails with this text
  std::optional<std::string> cut_error = std::nullopt;   // the source breaks off with this instead of ending
  std::optional<std::string> seek_error = std::nullopt;  // every seek fails with this
  bool seek_hangs = false;                               // a seek waits until interrupted
  std::chrono::milliseconds seek_delay{0};               // each seek takes this long
  bool open_blocks = false;  // the open waits until the opener is released or the open cancelled
};

// What happened to the sources of one URL (shared with the sources, which live on other threads).
struct SourceLog {
  std::mutex mutex;
  std::vector<double> seeks;
};

class ConstantSource final : public output::SampleSource {
 public:
  ConstantSource(TrackScript script, std::shared_ptr<SourceLog> log)
      : script_(std::move(script)),
        log_(std::move(log)),
        frames_(static_cast<std::uint64_t>(script_.seconds * script_.format.sample_rate)) {}

  output::SampleFormat format() const override { return script_.format; }

  output::PullResult pull(std::span<float> out) override {
    const std::uint64_t frames = std::min<std::uint64_t>(out.size() / script_.format.channels, frames_ - at_);
    if (frames == 0) return {0, script_.cut_error};
    const std::size_t samples = frames * script_.format.channels;
    std::fill_n(out.begin(), samples, script_.value);
    at_ += frames;
    return {samples, std::nullopt};
  }

  void interrupt() override {
    {
      std::lock_guard lock(interrupt_mutex_);
      interrupted_flag_ = true;
    }
    interrupted_.notify_all();
  }

  std::optional<std::string> seek(double position) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->seeks.push_back(position);
    }
    if (script_.seek_error) return script_.seek_error;
    if (script_.seek_delay.count() > 0) std::this_thread::sleep_for(script_.seek_delay);
    if (script_.seek_hangs) {
      std::unique_lock lock(interrupt_mutex_);
      interrupted_.wait_for(lock, std::chrono::seconds(30), [&] { return interrupted_flag_; });
      return std::string("interrupted");
    }
    at_ = std::min<std::uint64_t>(frames_, static_cast<std::uint64_t>(position * script_.format.sample_rate));
    return std::nullopt;
  }

 private:
  TrackScript script_;
  std::shared_ptr<SourceLog> log_;
  std::uint64_t frames_;
  std::uint64_t at_ = 0;
  std::mutex interrupt_mutex_;  // guards interrupted_flag_; interrupt() comes from another thread
  std::condition_variable interrupted_;
  bool interrupted_flag_ = false;
};

class ScriptedOpener final : public TrackOpener {
 public:
  void script(const std::string& url, TrackScript script) {
    std::lock_guard lock(mutex_);
    scripts_[url] = std::move(script);
    logs_[url] = std::make_shared<SourceLog>();
  }

  OpenedTrack open(const std::string& url, unsigned slot, std::stop_token cancel) override {
    std::unique_lock lock(mutex_);
    opens_.emplace_back(url, slot);
    const auto found = scripts_.find(url);
    if (found == scripts_.end()) return OpenedTrack::failure("no such track");
    const TrackScript script = found->second;
    if (script.open_blocks) {
      released_.wait(lock, cancel, [&] { return released_flag_; });
      if (cancel.stop_requested()) {
        ++cancelled_;
        return OpenedTrack::failure("cancelled");
      }
    }
    if (script.open_error) return OpenedTrack::failure(*script.open_error);
    return OpenedTrack::success(std::make_unique<ConstantSource>(script, logs_[url]));
  }

  // Lets every blocked open (and every later one) go on.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_flag_ = true;
    }
    released_.notify_all();
  }
  std::size_t cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  std::vector<std::pair<std::string, unsigned>> opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  std::vector<unsigned> slots() const {
    std::vector<unsigned> result;
    for (const auto& [url, slot] : opens()) result.push_back(slot);
    return result;
  }
  std::vector<double> seeks(const std::string& url) {
    std::shared_ptr<SourceLog> log;
    {
      std::lock_guard lock(mutex_);
      log = logs_.at(url);
    }
    std::lock_guard lock(log->mutex);
    return log->seeks;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any released_;
  bool released_flag_ = false;
  std::size_t cancelled_ = 0;
  std::map<std::string, TrackScript> scripts_;
  std::map<std::string, std::shared_ptr<SourceLog>> logs_;
  std::vector<std::pair<std::string, unsigned>> opens_;
};

// Runs each task on a thread of its own, joined when the runner goes.
class ThreadRunner {
 public:
  ~ThreadRunner() {
    std::lock_guard lock(mutex_);
    threads_.clear();  // joins
  }
  TaskRunner runner() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(task));
    };
  }

 private:
  std::mutex mutex_;
  std::vector<std::jthread> threads_;
};

// Holds open work until the test runs it, so the order of events is the test's to choose.
class ManualRunner {
 public:
  TaskRunner runner() {
    return [this](std::function<void()> task) { tasks_.push_back(std::move(task)); };
  }
  std::size_t waiting() const { return tasks_.size(); }
  void run_next() {
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
  }
  void run_last() {
    auto task = std::move(tasks_.back());
    tasks_.pop_back();
    task();
  }
  void run_all() {
    while (!tasks_.empty()) run_next();
  }

 private:
  std::deque<std::function<void()>> tasks_;
};

}  // namespace nuvex::player::test
