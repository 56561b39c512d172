/*
 * Plays queued sources back to back into a mixer, with the owner's calls on one side and the audio
 * callback on the other. The two meet in a shared core: the owner swaps in changed queues and sets
 * atomic flags, and the render reads a queue snapshot and publishes the position. Finished sources
 * stay at the front of the queue, skipped by the render, until the owner next counts the queue;
 * that count also collects their errors. Stopping is final, and a source appended afterwards is
 * stopped and dropped.
 */
#include "player/output/sink.hpp"

#include <cmath>
#include <utility>

#include "player/output/mixer.hpp"
#include "player/output/sink_core.hpp"

namespace nuvex::output {

namespace {

// The first source in the queue that has not finished playing.
SourceFeeder* playing(const SinkCore::Queue& queue) noexcept {
  for (const auto& feeder : queue) {
    if (!feeder->finished()) return feeder.get();
  }
  return nullptr;
}

}  // namespace

// Fills the block from the first unfinished source and moves on within the same block when one
// ends. With 1024 stereo frames wanted and 300 left in the first source, the second is mixed in
// from frame 300, sample 600. It reads the queue snapshot, so it must run inside a render.
SinkCore::Mixed SinkCore::mix_into(std::span<float> out) noexcept {
  if (stopped.load(std::memory_order_acquire)) return {};
  const Queue& sources = queue.read();
  std::size_t index = 0;
  while (index < sources.size() && sources[index]->finished()) ++index;
  if (index == sources.size()) return {};
  if (sources[index]->observe_seek()) started_at_ = 0;  // the sink's position is the seek's target
  if (paused.load(std::memory_order_relaxed)) {
    sources[index]->drop_stale();
    // Stored even while paused, so a seek observed just above shows in the position before
    // playback resumes.
    position.store(started_at_ + sources[index]->played_seconds(), std::memory_order_relaxed);
    return {};
  }
  const float factor = volume.load(std::memory_order_relaxed);
  const std::size_t channels = context_->format.channels;
  const std::size_t frames = out.size() / channels;
  std::size_t done = 0;
  bool short_block = false;
  while (done < frames && index < sources.size()) {
    SourceFeeder& feeder = *sources[index];
    // Read before mixing, so a source that was not yet primed when its turn came is not reported
    // as running short.
    const bool primed = feeder.primed();
    done += feeder.mix_into(out.subspan(done * channels), factor * feeder.gain());
    if (!feeder.finished()) {
      short_block = done < frames && primed;  // the rest of this block stays silent
      break;
    }
    // Keeps the position running across sources: after one of 180 s, 30 s into the next reads 210.
    // An observed seek resets this base to 0.
    started_at_ += feeder.played_seconds();
    ++index;
  }
  const double in_current = index < sources.size() ? sources[index]->played_seconds() : 0.0;
  position.store(started_at_ + in_current, std::memory_order_relaxed);
  return {.played = done > 0, .ran_short = short_block};
}

bool SinkCore::sounding() const noexcept {
  if (stopped.load() || paused.load()) return false;
  for (const auto& feeder : queue.read()) {
    if (!feeder->finished()) return true;
  }
  return false;
}

// Whether a render of this many frames could be met now; a stopped or paused sink needs nothing
// and never holds it up. For 512 frames, a source that ends after 200 leaves 313 to ask of the
// next, and 513 in total is enough. If every source ends first, nothing more can come, so the
// answer is yes.
bool SinkCore::ready_for(std::size_t frames) const noexcept {
  if (stopped.load() || paused.load()) return true;
  std::size_t have = 0;
  for (const auto& feeder : queue.read()) {
    if (feeder->finished()) continue;
    bool ended = false;
    // One frame more than asked for, or the end: then the end of a source that finishes
    // exactly within the render is known in time.
    have += feeder->ready_frames(frames + 1 - have, ended);
    if (have > frames) return true;
    if (!ended) return false;
  }
  return true;
}

void SinkCore::top_up() const {
  for (const auto& feeder : queue.read()) {
    if (!feeder->finished()) feeder->top_up();
  }
}

Sink::Sink(const OutputStream& stream)
    : core_(std::make_shared<SinkCore>(stream.mixer()->context())), mixer_(stream.mixer()) {
  stream.mixer()->add(core_);
}

Sink::~Sink() {
  stop();
}

void Sink::append(std::unique_ptr<SampleSource> source, SourceOptions options) {
  if (!source) return;
  auto feeder = std::make_shared<SourceFeeder>(std::move(source), std::move(options), core_->format());
  auto previous =
      core_->queue.inspect([](const SinkCore::Queue& q) { return q.empty() ? nullptr : q.back(); });
  // Linked to the source before it ahead of start(), and queued only after both.
  if (previous) feeder->continue_from(*previous);
  feeder->start();
  if (core_->stopped.load()) {
    feeder->stop();
    return;
  }
  core_->queue.update([&](SinkCore::Queue& q) {
    // A source queued into an empty sink may begin past its start; the position says so at once.
    if (q.empty()) core_->position.store(feeder->played_seconds());
    q.push_back(std::move(feeder));
  });
  sound_changed();
}

// Also tidies the queue. The callback may finish another source between the steps, so the
// remainder is counted afresh at the end.
std::size_t Sink::len() const {
  const auto finished_front = core_->queue.inspect([](const SinkCore::Queue& q) {
    std::size_t n = 0;
    while (n < q.size() && q[n]->finished()) ++n;
    return n;
  });
  if (finished_front > 0) {
    // Take the played-out sources off, keeping the first error one ended with; they are stopped
    // here, away from the audio thread.
    SinkCore::Queue gone = core_->queue.update([&](SinkCore::Queue& q) {
      SinkCore::Queue taken(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(finished_front));
      q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(finished_front));
      return taken;
    });
    for (const auto& feeder : gone) {
      if (auto e = feeder->end_error(); e && !core_->end_error) core_->end_error = std::move(e);
      feeder->stop();
    }
  }
  return core_->queue.inspect([](const SinkCore::Queue& q) {
    std::size_t n = 0;
    for (const auto& feeder : q) n += feeder->finished() ? 0 : 1;
    return n;
  });
}

void Sink::sound_changed() const {
  if (auto mixer = mixer_.lock()) mixer->sound_changed();
}

void Sink::set_paused(bool paused) {
  const bool was = core_->paused.exchange(paused);
  // Only a real change from paused to playing is announced to the mixer.
  if (was && !paused) sound_changed();
}
bool Sink::is_paused() const {
  return core_->paused.load();
}

void Sink::set_volume(float factor) {
  core_->volume.store(std::isfinite(factor) ? factor : 0.0F);
}
float Sink::volume() const {
  return core_->volume.load();
}

double Sink::position() const {
  const auto unheard = core_->queue.inspect([](const SinkCore::Queue& q) -> std::optional<double> {
    const SourceFeeder* feeder = playing(q);
    return feeder ? feeder->unheard_seek() : std::nullopt;
  });
  return unheard ? *unheard : core_->position.load();
}

std::optional<std::string> Sink::start_seek(double position) {
  // Negative, infinite and NaN targets all become the start of the source.
  if (!std::isfinite(position) || position < 0) position = 0;
  auto feeder = core_->queue.inspect([](const SinkCore::Queue& q) -> std::shared_ptr<SourceFeeder> {
    for (const auto& f : q) {
      if (!f->finished()) return f;
    }
    return nullptr;
  });
  // An earlier seek left on a different source is given up here, since the id kept below belongs
  // to the new feeder.
  if (core_->seek_feeder && core_->seek_feeder != feeder) core_->seek_feeder->abandon_seek(core_->seek_id);
  core_->seek_feeder = feeder;
  if (!feeder) return "nothing is playing";
  core_->seek_id = feeder->request_seek(position);
  return std::nullopt;
}

std::optional<SeekOutcome> Sink::seek_outcome(std::chrono::milliseconds wait) {
  if (!core_->seek_feeder) return std::nullopt;
  auto outcome = core_->seek_feeder->seek_outcome(core_->seek_id, wait);
  if (outcome) core_->seek_feeder.reset();
  return outcome;
}

void Sink::abandon_seek() {
  if (core_->seek_feeder) core_->seek_feeder->abandon_seek(core_->seek_id);
  core_->seek_feeder.reset();
}

std::optional<std::string> Sink::take_error() {
  // Called for its side effect: errors are gathered as finished sources leave the queue.
  len();
  return std::exchange(core_->end_error, std::nullopt);
}

void Sink::stop() {
  // The flag goes up first, so later renders return at once; a repeated call, such as the
  // destructor's, does nothing.
  if (core_->stopped.exchange(true)) return;
  abandon_seek();
  SinkCore::Queue gone = core_->queue.update([](SinkCore::Queue& q) { return std::exchange(q, {}); });
  if (auto mixer = mixer_.lock()) mixer->remove(core_.get());
  for (const auto& feeder : gone) feeder->stop();
}

}  // namespace nuvex::output
