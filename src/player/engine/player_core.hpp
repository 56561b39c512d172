#pragma once
// The player's state machine: what each command does to the output, the gapless step and the
// publishing of the status. Driven by one thread (the player thread, or a test) that owns it and
// everything in it; only the status record and the preload mailbox are shared.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "player/engine/track_opener.hpp"
#include "player/output/backend.hpp"
#include "player/output/output_stream.hpp"
#include "player/output/sink.hpp"
#include "player/player_types.hpp"
#include "player/visual/sample_ring.hpp"

namespace nuvex::player {

// Runs a task away from the calling thread (a detached thread in the program; tests run tasks
// when they choose). The task must be run exactly once, or dropped without running.
using TaskRunner = std::function<void(std::function<void()>)>;

struct PlayerDependencies {
  output::Backend& backend;
  std::shared_ptr<TrackOpener> opener;
  TaskRunner run_preload;
  SpectrumRing& ring;
  // Longest wait for a seek's outcome; a seek waits for the source's own thread, which may itself
  // wait for the download.
  std::chrono::milliseconds seek_timeout{10'000};
};

// Linear factor of a track's gain: non-finite counts as 0 dB, bounded to -40..+20 dB.
float linear_gain(float gain_db);
// The user volume: clamped to 0..1, not-a-number counts as 0.
float clamp_volume(float level);
// A seek target: negative or not-a-number is 0, anything past the largest target we pass on is
// taken as that.
double clamp_seek_target(double position);

class PlayerCore {
 public:
  // Opens the default output and records the device names in the status. On failure the status
  // carries the output layer's text and there is no core.
  static std::unique_ptr<PlayerCore> start(PlayerDependencies deps, SharedPlayerStatus status);

  ~PlayerCore();
  PlayerCore(const PlayerCore&) = delete;
  PlayerCore& operator=(const PlayerCore&) = delete;

  // Carries out a command. False when it was discarded and the loop must not step or publish.
  bool handle(PlayerCommand command);
  // Takes a finished preload, runs the gapless step and publishes the status.
  void step();

  // For tests: what the player thread holds.
  const output::OutputStream& output() const { return *output_; }
  const output::Sink* sink() const { return sink_.get(); }
  bool has_pending_preload() const { return pending_.has_value(); }
  bool next_appended() const { return next_appended_; }
  float volume() const { return volume_; }

 private:
  struct Track {
    std::string url;
    double duration = 0.0;
    float gain = 1.0f;
  };
  struct Prepared {
    Track track;
    std::unique_ptr<output::SampleSource> source;
  };
  // Where a preload worker leaves its result for the player thread; `mutex` guards the fields.
  struct PreloadMailbox {
    std::mutex mutex;
    std::uint64_t generation = 0;  // of the preload the player still wants
    std::optional<Prepared> ready;
  };

  PlayerCore(PlayerDependencies deps, SharedPlayerStatus status,
             std::unique_ptr<output::OutputStream> output);

  void load(const PlayerCommand::Load& command);
  bool preload(const PlayerCommand::Preload& command);
  void seek(double position);
  void switch_device(const std::string& name);
  bool start_track(const Track& track, bool start_paused);
  // Counts, on the audio thread, the seconds of a source that have been played.
  struct PlayedTime {
    std::atomic<std::uint64_t> frames{0};
    std::uint32_t rate = 0;
    double seconds() const { return rate == 0 ? 0.0 : static_cast<double>(frames.load()) / rate; }
  };
  std::shared_ptr<PlayedTime> append(output::Sink& sink, std::unique_ptr<output::SampleSource> source,
                                     float gain);
  void drop_preload();
  void take_finished_preload();
  void gapless_step();
  void publish();
  unsigned next_slot() { return static_cast<unsigned>(++load_counter_ % 4); }

  PlayerDependencies deps_;
  SharedPlayerStatus status_;
  std::unique_ptr<output::OutputStream> output_;
  std::unique_ptr<output::Sink> sink_;
  std::shared_ptr<PreloadMailbox> mailbox_ = std::make_shared<PreloadMailbox>();

  std::uint64_t load_counter_ = 0;
  float volume_ = 1.0f;
  Track current_;
  bool has_current_ = false;
  std::optional<Prepared> pending_;
  bool next_appended_ = false;
  Track queued_next_;
  std::shared_ptr<PlayedTime> queued_played_;  // of the source behind queued_next_
  std::size_t queue_len_mark_ = 0;
  double offset_ = 0.0;  // sink position at which the current track began
};

}  // namespace nuvex::player
