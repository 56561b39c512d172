#include "player/output/source_feeder.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "player/decode/format_converter.hpp"

namespace nuvex::output {

SourceFeeder::SourceFeeder(std::unique_ptr<SampleSource> source, SourceOptions options,
                           SampleFormat mixer_format)
    : source_(std::move(source)),
      on_played_(std::move(options.on_played)),
      gain_(std::isfinite(options.gain) ? options.gain : 0.0F),
      source_format_(source_->format()),
      mixer_format_(mixer_format) {
  if (source_format_.channels == 0 || source_format_.sample_rate == 0) source_format_ = mixer_format_;
  const double starts_at = std::isfinite(options.starts_at) ? std::max(0.0, options.starts_at) : 0.0;
  next_frame_ = std::llround(starts_at * source_format_.sample_rate);
  played_frame_.store(next_frame_);
  needs_conversion_ = !(source_format_ == mixer_format_);
  if (needs_conversion_) {
    converter_ = decode::FormatConverter::make(source_format_, mixer_format_);
    // Room for a block plus the previous source's last frames, which a taken-over resampler
    // still holds.
    out_capacity_ = kBlockFrames * mixer_format_.sample_rate / source_format_.sample_rate + 256;
  }
  const auto blocks = static_cast<std::size_t>(
      std::ceil(kAheadSeconds * source_format_.sample_rate / static_cast<double>(kBlockFrames)));
  // The blocks' samples are allocated by the feeder thread as it first fills each block
  // (fill_block), not here on the owner's thread: two seconds of blocks are over a megabyte of
  // fresh pages, several milliseconds between a track's open and its first sound.
  ring_.resize(std::max<std::size_t>(blocks, 4));
}

SourceFeeder::~SourceFeeder() = default;

void SourceFeeder::start() {
  std::thread([self = shared_from_this()] { self->run(); }).detach();
}

void SourceFeeder::stop() {
  std::shared_ptr<SourceFeeder> next;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    converter_done_ = true;
    next = successor_.lock();
    successor_.reset();
  }
  wake_.notify_all();
  source_->interrupt();
  if (next) next->receive_converter(nullptr);
}

void SourceFeeder::continue_from(SourceFeeder& previous) {
  if (!needs_conversion_ || !(previous.source_format_ == source_format_)) return;
  std::unique_ptr<decode::FormatConverter> taken;
  const bool awaiting = previous.offer_successor(shared_from_this(), taken);
  std::lock_guard lock(mutex_);
  if (awaiting) {
    converter_.reset();
    awaiting_converter_ = true;
  } else if (taken) {
    converter_ = std::move(taken);
  }
}

// True when `next` is to wait for the resampler (this source has not reached its end yet);
// otherwise hands it over at once, if this source still has it.
bool SourceFeeder::offer_successor(const std::shared_ptr<SourceFeeder>& next,
                                   std::unique_ptr<decode::FormatConverter>& taken) {
  std::lock_guard lock(mutex_);
  if (stopping_ || !needs_conversion_) return false;
  if (converter_done_) {
    taken = std::move(converter_);
    return false;
  }
  successor_ = next;
  return true;
}

// Takes over the previous source's resampler with the tail it still holds, or makes a fresh
// one when that source was stopped first.
void SourceFeeder::receive_converter(std::unique_ptr<decode::FormatConverter> converter) {
  if (!converter) converter = decode::FormatConverter::make(source_format_, mixer_format_);
  {
    std::lock_guard lock(mutex_);
    converter_ = std::move(converter);
    awaiting_converter_ = false;
  }
  wake_.notify_all();
}

std::size_t SourceFeeder::ring_room() const {
  const std::size_t used = written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire);
  return used >= ring_.size() ? 0 : ring_.size() - used;
}

std::chrono::nanoseconds SourceFeeder::play_time(std::size_t blocks) const {
  const double seconds = static_cast<double>(blocks * kBlockFrames) / source_format_.sample_rate;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

// Producer side: the block the consumer plays next was made before the latest seek.
bool SourceFeeder::front_is_stale() const {
  const std::size_t read = read_.load(std::memory_order_acquire);
  return read != written_.load(std::memory_order_relaxed) &&
         ring_[read % ring_.size()].generation != generation_.load(std::memory_order_relaxed);
}

void SourceFeeder::top_up() {
  {
    std::lock_guard lock(mutex_);
    top_up_asked_ = true;
  }
  wake_.notify_all();
}

void SourceFeeder::run() noexcept {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (awaiting_converter_) {
      wake_.wait(lock);  // until the previous source hands its resampler on, or stop
      continue;
    }
    if (seek_request_) {
      carry_out_seek();
      continue;
    }
    if (end_queued_) {
      wake_.wait(lock);  // until a seek or stop
      continue;
    }
    // The audio thread frees blocks without telling anyone (it must not), so a full ring is
    // looked at again after the time it takes to play a quarter of it, and then filled up in one
    // go: a few wake-ups a second, with seconds still ahead.
    const std::size_t room = ring_room();
    const std::size_t refill = std::max<std::size_t>(ring_.size() / 4, 1);
    if (room == 0) {
      topping_up_ = false;
    } else if (room >= refill || top_up_asked_) {
      topping_up_ = true;
    }
    top_up_asked_ = false;
    if (!topping_up_) {
      // Blocks from before a seek go at the consumer's next render; the new ones follow at once.
      const auto wait = front_is_stale() ? std::chrono::nanoseconds(std::chrono::milliseconds(10))
                                         : play_time(refill - std::min(room, refill - 1));
      wake_.wait_for(lock, wait);
      continue;
    }
    lock.unlock();
    fill_block(ring_[written_.load(std::memory_order_relaxed) % ring_.size()]);
    written_.fetch_add(1, std::memory_order_release);
    lock.lock();
  }
}

void SourceFeeder::fill_block(Block& block) {
  const std::size_t channels = source_format_.channels;
  PullResult pulled;
  try {
    if (block.src.empty()) {
      block.src.resize(kBlockFrames * channels);
      if (needs_conversion_) block.out.resize(out_capacity_ * mixer_format_.channels);
    }
    pulled = source_->pull(block.src);
  } catch (const std::exception& e) {
    // Nothing may escape this thread: a source that throws (or a block that cannot be had)
    // simply ends with the error.
    block.src.clear();
    block.out.clear();
    pulled = {0, std::string("decoding failed: ") + e.what()};
  }
  block.src_frames = pulled.samples / channels;
  block.first_frame = next_frame_;
  block.generation = generation_.load(std::memory_order_relaxed);
  next_frame_ += static_cast<std::int64_t>(block.src_frames);
  block.end = block.src_frames == 0 || pulled.error.has_value();
  if (needs_conversion_ && !converter_ && !pulled.error) {
    block.src_frames = 0;
    block.end = true;
    pulled.error = "cannot convert the track's samples to the output format";
  }
  convert_block(block);
  if (block.end) {
    std::lock_guard lock(mutex_);
    end_queued_ = true;
    if (pulled.error) end_error_ = std::move(pulled.error);
  }
}

void SourceFeeder::convert_block(Block& block) {
  const std::span<const float> src(block.src.data(), block.src_frames * source_format_.channels);
  if (!needs_conversion_) {
    block.out_frames = block.src_frames;  // played from `src` as it is
    return;
  }
  block.out_frames = 0;
  if (!converter_) return;
  if (block.src_frames > 0) block.out_frames = converter_->convert(src, block.out);
  if (!block.end) return;
  // The resampler is never drained: the few frames still in it (well under a millisecond) play
  // as the start of the next source of this format, which takes it over, so the join is
  // resampled as one stream. After the last track they are simply not heard.
  std::shared_ptr<SourceFeeder> next;
  {
    std::lock_guard lock(mutex_);
    converter_done_ = true;
    next = successor_.lock();
    successor_.reset();
  }
  if (next) next->receive_converter(std::move(converter_));
}

// Called with mutex_ held; releases it while the source seeks.
void SourceFeeder::carry_out_seek() {
  const SeekRequest request = *seek_request_;
  seek_request_.reset();
  std::unique_lock lock(mutex_, std::adopt_lock);
  lock.unlock();
  std::optional<std::string> error;
  try {
    error = source_->seek(request.position);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error) {
    next_frame_ = std::llround(request.position * source_format_.sample_rate);
    seek_frame_.store(next_frame_, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    if (converter_) {
      converter_->reset();
    } else if (needs_conversion_) {
      // The resampler went to the next source at the end; it starts afresh here.
      converter_ = decode::FormatConverter::make(source_format_, mixer_format_);
    }
  }
  lock.lock();
  if (!error) {
    end_queued_ = false;
    converter_done_ = false;
    end_error_.reset();
  }
  seek_error_ = std::move(error);
  done_seek_id_ = request.id;
  lock.release();
  wake_.notify_all();
}

std::uint64_t SourceFeeder::request_seek(double position) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_seek_id_++;
    if (stopping_) {
      done_seek_id_ = id;
      seek_error_ = "the track was stopped";
      return id;
    }
    seek_request_ = SeekRequest{position, id};
  }
  wake_.notify_all();
  return id;
}

std::optional<SeekOutcome> SourceFeeder::seek_outcome(std::uint64_t id, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  const auto settled = [&] { return done_seek_id_ >= id || stopping_; };
  if (!wake_.wait_for(lock, wait, settled)) return std::nullopt;
  if (done_seek_id_ > id) return SeekOutcome{"replaced by a later seek"};
  if (done_seek_id_ < id) return SeekOutcome{"the track was stopped"};
  return SeekOutcome{seek_error_};
}

void SourceFeeder::abandon_seek(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (seek_request_ && seek_request_->id == id) seek_request_.reset();
}

std::optional<double> SourceFeeder::unheard_seek() const {
  if (generation_.load(std::memory_order_acquire) == heard_generation_.load(std::memory_order_acquire))
    return std::nullopt;
  return static_cast<double>(seek_frame_.load(std::memory_order_acquire)) / source_format_.sample_rate;
}

std::optional<std::string> SourceFeeder::end_error() const {
  std::lock_guard lock(mutex_);
  return end_error_;
}

bool SourceFeeder::observe_seek() noexcept {
  const std::uint32_t generation = generation_.load(std::memory_order_acquire);
  if (generation == heard_generation_.load(std::memory_order_relaxed)) return false;
  played_frame_.store(seek_frame_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  front_offset_ = 0;
  primed_ = false;
  heard_generation_.store(generation, std::memory_order_release);
  return true;
}

bool SourceFeeder::skip_stale_front() noexcept {
  const std::size_t read = read_.load(std::memory_order_relaxed);
  if (read == written_.load(std::memory_order_acquire)) return false;
  const Block& front = ring_[read % ring_.size()];
  if (front.generation == generation_.load(std::memory_order_acquire)) return false;
  front_offset_ = 0;
  read_.store(read + 1, std::memory_order_release);
  return true;
}

void SourceFeeder::drop_stale() noexcept {
  while (skip_stale_front()) {
  }
}

std::size_t SourceFeeder::mix_into(std::span<float> out, float factor) noexcept {
  const std::size_t out_channels = mixer_format_.channels;
  const std::size_t wanted = out.size() / out_channels;
  std::size_t mixed = 0;
  while (mixed < wanted && !finished_.load(std::memory_order_relaxed)) {
    drop_stale();
    const std::size_t read = read_.load(std::memory_order_relaxed);
    if (read == written_.load(std::memory_order_acquire)) break;  // underrun
    const Block& block = ring_[read % ring_.size()];
    // A seek carried out during this render is taken up at the next one, with its position.
    if (block.generation != heard_generation_.load(std::memory_order_relaxed)) break;
    const std::size_t n = std::min(wanted - mixed, block.out_frames - front_offset_);
    const float* from = block.samples() + front_offset_ * out_channels;
    float* to = out.data() + mixed * out_channels;
    for (std::size_t i = 0; i < n * out_channels; ++i) to[i] += from[i] * factor;

    // The source samples these output frames came from, in proportion.
    const std::size_t src_begin =
        block.out_frames == 0 ? 0 : front_offset_ * block.src_frames / block.out_frames;
    const std::size_t src_end =
        block.out_frames == 0 ? block.src_frames : (front_offset_ + n) * block.src_frames / block.out_frames;
    front_offset_ += n;
    mixed += n;
    const bool block_done = front_offset_ >= block.out_frames;
    const std::size_t src_stop = block_done ? block.src_frames : src_end;
    if (on_played_ && src_stop > src_begin) {
      const std::size_t ch = source_format_.channels;
      on_played_(std::span<const float>(block.src.data() + src_begin * ch, (src_stop - src_begin) * ch),
                 source_format_);
    }
    played_frame_.store(block.first_frame + static_cast<std::int64_t>(src_stop), std::memory_order_relaxed);
    primed_ = true;
    if (block_done) {
      bool end = block.end;
      front_offset_ = 0;
      read_.store(read + 1, std::memory_order_release);
      // An empty end mark right behind counts at once, so the next source follows in this
      // same block of output.
      if (!end && read + 1 < written_.load(std::memory_order_acquire)) {
        const Block& next = ring_[(read + 1) % ring_.size()];
        if (next.end && next.out_frames == 0 &&
            next.generation == generation_.load(std::memory_order_acquire)) {
          read_.store(read + 2, std::memory_order_release);
          end = true;
        }
      }
      if (end) finished_.store(true, std::memory_order_release);
    }
  }
  return mixed;
}

std::size_t SourceFeeder::ready_frames(std::size_t enough, bool& ended) const noexcept {
  ended = finished_.load();
  std::size_t frames = 0;
  const std::uint32_t generation = generation_.load(std::memory_order_acquire);
  const std::size_t written = written_.load(std::memory_order_acquire);
  for (std::size_t i = read_.load(std::memory_order_relaxed); i < written && frames < enough && !ended; ++i) {
    const Block& b = ring_[i % ring_.size()];
    if (b.generation != generation) continue;
    frames += b.out_frames - (i == read_.load(std::memory_order_relaxed) ? front_offset_ : 0);
    ended = b.end;
  }
  return frames;
}

double SourceFeeder::played_seconds() const {
  return static_cast<double>(played_frame_.load(std::memory_order_relaxed)) / source_format_.sample_rate;
}

}  // namespace nuvex::output
