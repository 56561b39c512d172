#pragma once
// A queue of sources playing one after another into an output stream's mixer, with its own
// pause, volume, seek and position.
//
// Each appended source is decoded ahead into a bounded buffer on a thread of its own; the audio
// callback only takes ready samples and plays silence when a source has none yet. So everything
// observable here is counted at the output: the position advances by frames really played, len()
// falls when a source's last frame has been played, and on_played sees the samples as they are
// heard. The next source's first frame follows the previous one's last frame with no gap.
//
// A Sink is used by one thread (the player thread). The audio callback never waits for it, and
// none of its methods waits for the callback; a seek is carried out by the source's decode-ahead
// thread while the owner goes on.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "player/output/output_stream.hpp"
#include "player/output/sample_source.hpp"

namespace nuvex::output {

class Mixer;
class SinkCore;

struct SeekOutcome {
  std::optional<std::string> error;  // none: the seek was carried out
};

struct SourceOptions {
  // Linear factor for this source alone, on top of the sink's volume; it applies from the
  // source's first frame on, so a track that follows another plays at its own gain at once.
  float gain = 1.0F;
  // Called on the audio thread with each run of the source's samples as they are played, in the
  // source's own format. Must not block or allocate.
  std::function<void(std::span<const float> samples, SampleFormat format)> on_played{};
  // Seconds into the source at which it stands when appended (it was sought there before): the
  // position counts from here.
  double starts_at = 0.0;
};

class Sink {
 public:
  // An empty sink, unpaused, at volume 1, playing into `stream`'s mixer.
  explicit Sink(const OutputStream& stream);
  ~Sink();  // stop()
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Queues a source behind those already queued; len() grows by one.
  void append(std::unique_ptr<SampleSource> source, SourceOptions options = {});

  // Sources queued that have not finished playing.
  std::size_t len() const;

  void set_paused(bool paused);
  bool is_paused() const;

  // Linear factor on everything the sink plays (non-finite counts as 0).
  void set_volume(float factor);
  float volume() const;

  // Seconds played: carries on across the queued sources; once a seek has been carried out it
  // reads the target.
  double position() const;

  // Asks the source now playing to seek, without waiting; a seek asked for earlier that has not
  // begun is dropped. Fails at once with "nothing is playing". Works while paused.
  std::optional<std::string> start_seek(double position);
  // The outcome of the last seek started, waiting up to `wait` for it; no value while it is under
  // way (or when there is none to report). Reported once.
  std::optional<SeekOutcome> seek_outcome(std::chrono::milliseconds wait = {});
  // Gives up on the last seek started: if it has not begun, it never happens.
  void abandon_seek();

  // The error a source ended with (it broke off instead of reaching its end), once.
  std::optional<std::string> take_error();

  // Stops playing and drops every queued source; the sink stays empty from then on.
  void stop();

 private:
  void sound_changed() const;

  std::shared_ptr<SinkCore> core_;
  std::weak_ptr<Mixer> mixer_;  // the sink may outlive its stream's mixer
};

}  // namespace nuvex::output
