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
// A Sink is used by one thread (the player thread). Its methods share one short lock with the
// audio callback (which only ever tries it), so they wait at most for one mix; try_seek also
// waits for the source's decode-ahead thread, up to its timeout.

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

class SinkCore;

struct SourceOptions {
  // Linear factor for this source alone, on top of the sink's volume; it applies from the
  // source's first frame on, so a track that follows another plays at its own gain at once.
  float gain = 1.0F;
  // Called on the audio thread with each run of the source's samples as they are played, in the
  // source's own format. Must not block or allocate.
  std::function<void(std::span<const float> samples, SampleFormat format)> on_played{};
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

  // Seconds played: carries on across the queued sources; after a successful seek it reads the
  // target.
  double position() const;

  // Seeks the source now playing. Returns once its decode-ahead thread has carried the seek out
  // (no value), or with the error text: the source's own, "nothing is playing", or "timed out"
  // after `timeout`. Works while paused.
  std::optional<std::string> try_seek(double position,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The error a source ended with (it broke off instead of reaching its end), once.
  std::optional<std::string> take_error();

  // Stops playing and drops every queued source; the sink stays empty from then on.
  void stop();

 private:
  std::shared_ptr<SinkCore> core_;
};

}  // namespace nuvex::output
