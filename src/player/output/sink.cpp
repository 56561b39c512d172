#include "player/output/sink.hpp"

#include <cmath>
#include <utility>

#include "player/output/mixer.hpp"
#include "player/output/sink_core.hpp"

namespace nuvex::output {

void SinkCore::mix_into(std::span<float> out) noexcept {
  if (stopped) return;
  if (paused.load(std::memory_order_relaxed)) {
    if (current < queue.size()) queue[current]->drop_stale();
    return;
  }
  const float factor = volume.load(std::memory_order_relaxed);
  const std::size_t channels = mixer_->format().channels;
  std::size_t done = 0;
  const std::size_t frames = out.size() / channels;
  while (done < frames && current < queue.size()) {
    SourceFeeder& feeder = *queue[current];
    done += feeder.mix_into(out.subspan(done * channels), factor * feeder.gain());
    if (!feeder.finished()) break;  // underrun: the rest of this block stays silent
    started_at += feeder.played_seconds();
    ++current;
  }
}

bool SinkCore::ready_for(std::size_t frames) const noexcept {
  if (stopped || paused.load()) return true;
  std::size_t have = 0;
  for (std::size_t i = current; i < queue.size(); ++i) {
    bool ended = false;
    // One frame more than asked for, or the end: then the end of a source that finishes
    // exactly within the render is known in time.
    have += queue[i]->ready_frames(frames + 1 - have, ended);
    if (have > frames) return true;
    if (!ended) return false;
  }
  return true;
}

namespace {

// Takes the played-out sources off the front of the queue (mixer lock held), keeping the first
// error one ended with; the caller stops them after the lock is released.
std::vector<std::shared_ptr<SourceFeeder>> reap(SinkCore& core) {
  std::vector<std::shared_ptr<SourceFeeder>> gone(
      core.queue.begin(), core.queue.begin() + static_cast<std::ptrdiff_t>(core.current));
  core.queue.erase(core.queue.begin(), core.queue.begin() + static_cast<std::ptrdiff_t>(core.current));
  core.current = 0;
  for (const auto& feeder : gone) {
    if (auto e = feeder->end_error(); e && !core.end_error) core.end_error = std::move(e);
  }
  return gone;
}

}  // namespace

Sink::Sink(const OutputStream& stream) : core_(std::make_shared<SinkCore>(stream.mixer())) {
  core_->mixer()->add(core_.get());
}

Sink::~Sink() {
  stop();
}

void Sink::append(std::unique_ptr<SampleSource> source, SourceOptions options) {
  if (!source) return;
  auto feeder =
      std::make_shared<SourceFeeder>(std::move(source), std::move(options), core_->mixer()->format());
  std::shared_ptr<SourceFeeder> previous;
  {
    std::lock_guard lock(core_->mixer()->lock());
    if (!core_->queue.empty()) previous = core_->queue.back();
  }
  if (previous) feeder->continue_from(*previous);
  feeder->start();
  std::lock_guard lock(core_->mixer()->lock());
  if (core_->stopped) {
    feeder->stop();
    return;
  }
  core_->queue.push_back(std::move(feeder));
}

std::size_t Sink::len() const {
  std::vector<std::shared_ptr<SourceFeeder>> gone;
  std::size_t n = 0;
  {
    std::lock_guard lock(core_->mixer()->lock());
    gone = reap(*core_);
    n = core_->queue.size();
  }
  for (const auto& feeder : gone) feeder->stop();
  return n;
}

void Sink::set_paused(bool paused) {
  core_->paused.store(paused);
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
  std::lock_guard lock(core_->mixer()->lock());
  const double in_current =
      core_->current < core_->queue.size() ? core_->queue[core_->current]->played_seconds() : 0;
  return core_->started_at + in_current;
}

std::optional<std::string> Sink::try_seek(double position, std::chrono::milliseconds timeout) {
  if (!std::isfinite(position) || position < 0) position = 0;
  std::shared_ptr<SourceFeeder> feeder;
  {
    std::lock_guard lock(core_->mixer()->lock());
    if (core_->current < core_->queue.size()) feeder = core_->queue[core_->current];
  }
  if (!feeder) return "nothing is playing";
  if (auto error = feeder->seek(position, timeout)) return error;
  std::lock_guard lock(core_->mixer()->lock());
  if (core_->current < core_->queue.size() && core_->queue[core_->current] == feeder) {
    core_->started_at = 0;
    feeder->set_played(position);
  }
  return std::nullopt;
}

std::optional<std::string> Sink::take_error() {
  len();
  std::lock_guard lock(core_->mixer()->lock());
  return std::exchange(core_->end_error, std::nullopt);
}

void Sink::stop() {
  std::vector<std::shared_ptr<SourceFeeder>> gone;
  {
    std::lock_guard lock(core_->mixer()->lock());
    if (core_->stopped) return;
    core_->stopped = true;
    gone.swap(core_->queue);
    core_->current = 0;
  }
  core_->mixer()->remove(core_.get());
  for (const auto& feeder : gone) feeder->stop();
}

}  // namespace nuvex::output
