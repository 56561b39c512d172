#pragma once
// Internal: decodes one queued source ahead of the output into a bounded ring of blocks.
//
// Producer: the feeder's own thread (pulls the source, converts to the mixer's format, carries
// out seeks). Consumer: the audio callback (or a test rendering on demand), one render at a time.
// The ring is single-producer single-consumer and lock-free; the feeder's mutex only guards seek
// requests and the end error, and the audio thread never takes it. The owner (the player thread)
// asks for seeks and reads the position through atomics.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "player/output/sample_source.hpp"
#include "player/output/sink.hpp"

namespace nuvex::decode {
class FormatConverter;
}

namespace nuvex::output {

class SourceFeeder : public std::enable_shared_from_this<SourceFeeder> {
 public:
  // Source frames per block (about 21 ms at 48 kHz), and how much is decoded ahead.
  static constexpr std::size_t kBlockFrames = 1024;
  static constexpr double kAheadSeconds = 2.0;

  SourceFeeder(std::unique_ptr<SampleSource> source, SourceOptions options, SampleFormat mixer_format);
  ~SourceFeeder();

  // Player thread, before start(): a source that follows one of the same format takes over
  // that one's resampler (at its end, or at once when it has ended), so the join is resampled
  // like one continuous stream.
  void continue_from(SourceFeeder& previous);
  // Starts the decode-ahead thread; it holds a share of the feeder until it ends.
  void start();
  // Ends the thread as soon as the source returns; the feeder is never fed again.
  void stop();
  // Has the thread top the ring up now rather than when a quarter of it has been played: for
  // outputs that render on demand, faster than real time. Never called on the audio thread.
  void top_up();

  SampleFormat source_format() const { return source_format_; }
  float gain() const { return gain_; }

  // Owner: asks the thread to seek; a request it has not begun yet is replaced. Returns the
  // request's id.
  std::uint64_t request_seek(double position);
  // Owner: the outcome of request `id`, waiting up to `wait` for it; no value while under way.
  std::optional<SeekOutcome> seek_outcome(std::uint64_t id, std::chrono::milliseconds wait);
  // Owner: drops request `id` if the thread has not begun it; it then never happens.
  void abandon_seek(std::uint64_t id);
  // Owner: the target of a seek carried out that the audio thread has not taken up yet.
  std::optional<double> unheard_seek() const;
  // The error the source broke off with, if it did.
  std::optional<std::string> end_error() const;

  // --- consumer side (audio thread) ---
  // Takes up a seek carried out since the last call: played_seconds() then reads its target.
  // Returns whether there was one.
  bool observe_seek() noexcept;
  // Whether a block has been played since the start or the last seek taken up; before that an
  // empty ring is the source getting ready, not running short.
  bool primed() const noexcept { return primed_; }
  // Adds up to out.size() / channels frames into `out`, scaled by `factor`; returns the frames
  // mixed. Sets finished() when the end of the source has been played.
  std::size_t mix_into(std::span<float> out, float factor) noexcept;
  // Drops blocks made before the latest seek (while the sink is paused).
  void drop_stale() noexcept;
  // Output frames ready to play now, counting up to `enough`; `ended` tells whether the end
  // lies within them.
  std::size_t ready_frames(std::size_t enough, bool& ended) const noexcept;
  bool finished() const { return finished_; }
  // Seconds into the source of the next frame to be played (any thread).
  double played_seconds() const;

 private:
  struct Block {
    std::vector<float> src;  // source format
    std::vector<float> out;  // mixer format, when that is not the source's (else empty)
    std::size_t src_frames = 0;
    std::size_t out_frames = 0;
    std::int64_t first_frame = 0;  // index in the source of src[0]
    std::uint32_t generation = 0;
    bool end = false;
    // The out_frames frames to play, in the mixer's format.
    const float* samples() const { return out.empty() ? src.data() : out.data(); }
  };

  void run() noexcept;
  bool offer_successor(const std::shared_ptr<SourceFeeder>& next,
                       std::unique_ptr<decode::FormatConverter>& taken);
  void receive_converter(std::unique_ptr<decode::FormatConverter> converter);
  void convert_block(Block& block);
  std::size_t ring_room() const;
  bool front_is_stale() const;
  std::chrono::nanoseconds play_time(std::size_t blocks) const;
  void fill_block(Block& block);
  void carry_out_seek();
  bool skip_stale_front() noexcept;

  std::unique_ptr<SampleSource> source_;  // used by the feeder thread only (interrupt() aside)
  std::function<void(std::span<const float>, SampleFormat)> on_played_;
  float gain_;
  SampleFormat source_format_;
  SampleFormat mixer_format_;
  bool needs_conversion_ = false;  // the source's format is not the mixer's
  std::size_t out_capacity_ = 0;   // frames of each block's `out`, when converting
  // Owned by the feeder thread, except while awaiting_converter_ (then handed in under mutex_).
  std::unique_ptr<decode::FormatConverter> converter_;
  std::vector<float> convert_scratch_;

  std::vector<Block> ring_;
  std::atomic<std::size_t> written_{0};             // blocks published by the producer
  std::atomic<std::size_t> read_{0};                // blocks released by the consumer
  std::atomic<std::uint32_t> generation_{0};        // grows with each seek carried out
  std::atomic<std::int64_t> seek_frame_{0};         // where the last seek carried out went
  std::atomic<std::uint32_t> heard_generation_{0};  // the generation the consumer has taken up

  // Producer-only state.
  std::int64_t next_frame_ = 0;
  bool end_queued_ = false;
  bool topping_up_ = true;  // filling the ring until it is full

  // Consumer-only state; played_frame_ and finished_ are read by the owner too.
  std::size_t front_offset_ = 0;  // output frames of the front block already played
  bool primed_ = false;
  std::atomic<std::int64_t> played_frame_{0};
  std::atomic<bool> finished_{false};

  mutable std::mutex mutex_;  // guards the fields below; never taken by the audio thread
  std::condition_variable wake_;
  bool stopping_ = false;
  struct SeekRequest {
    double position;
    std::uint64_t id;
  };
  std::optional<SeekRequest> seek_request_;
  std::uint64_t next_seek_id_ = 1;
  std::uint64_t done_seek_id_ = 0;
  std::optional<std::string> seek_error_;
  std::optional<std::string> end_error_;
  std::weak_ptr<SourceFeeder> successor_;  // takes the resampler over at the end
  bool converter_done_ = false;            // the end has gone through the resampler
  bool awaiting_converter_ = false;        // the previous source's resampler is still coming
  bool top_up_asked_ = false;              // top_up() was called since the ring was last full
};

}  // namespace nuvex::output
