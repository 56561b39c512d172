#pragma once
// The player's state machine: what each command does to the output, the gapless step and the
// publishing of the status. Driven by one thread (the player thread, or a test) that owns it and
// everything in it; only the status record and the open mailboxes are shared.
//
// Nothing here waits on the network: tracks are opened on tasks of their own (a Load, the restart
// after a device switch, a Preload), whose results come back through mailboxes, and a seek is
// asked for and its outcome collected later. A newer Load, Device or Seek replaces one still
// under way, which is then dropped (and its open asked to stop).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "player/engine/open_mailbox.hpp"
#include "player/engine/output_keeper.hpp"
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
  // Runs the opens of preloads.
  TaskRunner run_preload;
  SpectrumRing& ring;
  // Longest wait for a seek's outcome; a seek waits for the source's own thread, which may itself
  // wait for the download.
  std::chrono::milliseconds seek_timeout{10'000};
  // Runs the opens of tracks to play now (Load, and the restart after a device switch); when
  // empty, they run at once on the calling thread.
  TaskRunner run_load{};
  // Called by an open task once its result is in the mailbox, so the loop takes it at once; may
  // be called from any thread, also after the core is gone.
  std::function<void()> wake{};
  // One line of diagnostics (the debug log in the program).
  std::function<void(std::string)> log{};
  OutputTimings output_timings{};
  std::function<Clock::time_point()> clock = &Clock::now;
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
  // Reaches the sound system and records the device names in the status, or why there is no
  // sound output; no device opens before there is something to hear.
  static std::unique_ptr<PlayerCore> start(PlayerDependencies deps, SharedPlayerStatus status);

  ~PlayerCore();
  PlayerCore(const PlayerCore&) = delete;
  PlayerCore& operator=(const PlayerCore&) = delete;

  // Carries out a command. False when it was discarded and the loop must not step or publish.
  bool handle(PlayerCommand command);
  // Takes what finished meanwhile (an open, a seek), runs the gapless step, keeps the output and
  // publishes.
  void step();

  // For tests: what the player thread holds.
  const output::OutputStream& output() const { return output_.stream(); }
  const output::Sink* sink() const { return sink_.get(); }
  bool has_pending_preload() const { return pending_.has_value(); }
  bool next_appended() const { return next_appended_; }
  float volume() const { return volume_; }
  bool is_loading() const { return starting_.has_value(); }
  bool is_seeking() const { return seeking_.has_value(); }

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
  // A track being opened to play now.
  struct Start {
    Track track;
    double position = 0.0;       // where it begins: the kept position after a device switch
    bool paused = false;         // Play and Pause while it opens change this
    bool restart = false;        // after a device switch: a failure keeps the track current
    std::optional<double> seek;  // a Seek while it opens, carried out once it plays
  };
  struct Placed {
    std::unique_ptr<output::SampleSource> source;
    double position = 0.0;  // where the source stands
  };
  using Opened = Result<Placed>;
  struct Seeking {
    double target;
    Clock::time_point since;
  };

  PlayerCore(PlayerDependencies deps, SharedPlayerStatus status);

  void load(const PlayerCommand::Load& command);
  bool preload(const PlayerCommand::Preload& command);
  void set_paused(bool paused);
  void seek(double position);
  void switch_device(const std::string& name);
  void start_track(Start start);
  void take_started_track();
  void take_seek_outcome();
  // Counts, on the audio thread, the seconds of a source that have been played.
  struct PlayedTime {
    std::atomic<std::uint64_t> frames{0};
    std::uint32_t rate = 0;
    double seconds() const { return rate == 0 ? 0.0 : static_cast<double>(frames.load()) / rate; }
  };
  std::shared_ptr<PlayedTime> append(output::Sink& sink, std::unique_ptr<output::SampleSource> source,
                                     float gain, double starts_at = 0.0);
  void drop_preload();
  void take_finished_preload();
  void gapless_step();
  void publish();
  // A line in the diagnostics when blocks ran short since the last one; `final` skips the limit
  // on how often.
  void log_short_blocks(bool final = false);
  unsigned next_slot() { return static_cast<unsigned>(++load_counter_ % 4); }

  PlayerDependencies deps_;
  SharedPlayerStatus status_;
  OutputKeeper output_;
  std::unique_ptr<output::Sink> sink_;
  std::shared_ptr<OpenMailbox<Opened>> started_ = std::make_shared<OpenMailbox<Opened>>();
  std::shared_ptr<OpenMailbox<Prepared>> prepared_ = std::make_shared<OpenMailbox<Prepared>>();

  std::uint64_t load_counter_ = 0;
  float volume_ = 1.0f;
  Track current_;
  bool has_current_ = false;
  std::optional<Start> starting_;    // the track being opened to play now
  std::optional<Seeking> seeking_;   // a seek of the sink not yet carried out
  std::optional<Prepared> pending_;  // the next track, opened, not yet appended
  bool next_appended_ = false;
  Track queued_next_;
  std::shared_ptr<PlayedTime> queued_played_;  // of the source behind queued_next_
  std::size_t queue_len_mark_ = 0;
  double offset_ = 0.0;                            // sink position at which the current track began
  std::optional<std::string> shown_output_error_;  // the output's error as last put in the status

  std::uint64_t short_blocks_logged_ = 0;  // of the current output
  Clock::time_point short_blocks_logged_at_{};
};

}  // namespace nuvex::player
