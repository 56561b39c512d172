/*
 * Renders a block by zeroing it and letting each sink mix into it, while other threads swap in new
 * versions of the sink list. Rendering, the readiness check and the on-demand wait enter the
 * shared epoch before they read the list, so what they read is not freed until they leave. The
 * wake callback has a mutex of its own, which render() and sound_ready() do not touch.
 */
#include "player/output/mixer.hpp"

#include <algorithm>
#include <thread>

#include "player/output/sink_core.hpp"

namespace nuvex::output {

namespace {

// Marks one render on the epoch, so values it reads are not freed under it.
class RenderScope {
 public:
  explicit RenderScope(RenderEpoch& epoch) : epoch_(epoch) { epoch_.enter(); }
  ~RenderScope() { epoch_.leave(); }
  RenderScope(const RenderScope&) = delete;
  RenderScope& operator=(const RenderScope&) = delete;

 private:
  RenderEpoch& epoch_;
};

}  // namespace

Mixer::Mixer(SampleFormat format)
    : context_(std::make_shared<RenderContext>(format)), sinks_(context_->epoch, {}) {}

void Mixer::add(std::shared_ptr<SinkCore> sink) {
  sinks_.update([&](SinkList& list) { list.push_back(std::move(sink)); });
}

void Mixer::remove(const SinkCore* sink) {
  sinks_.update([&](SinkList& list) { std::erase_if(list, [&](const auto& s) { return s.get() == sink; }); });
}

bool Mixer::render(std::span<float> out) noexcept {
  std::fill(out.begin(), out.end(), 0.0F);
  const RenderScope scope(context_->epoch);
  bool short_block = false;
  bool played = false;
  for (const auto& sink : sinks_.read()) {
    const SinkCore::Mixed mixed = sink->mix_into(out);
    short_block = short_block || mixed.ran_short;
    played = played || mixed.played;
  }
  // Counts blocks, not sinks: two sinks running short in the same block add one.
  if (short_block) short_blocks_.fetch_add(1, std::memory_order_relaxed);
  return played;
}

RenderTarget::Sound Mixer::sound_ready(std::size_t frames) noexcept {
  const RenderScope scope(context_->epoch);
  bool sounding = false;
  for (const auto& sink : sinks_.read()) {
    // A stopped or paused sink counts as ready, so one that is not is playing.
    if (!sink->ready_for(frames)) return Sound::getting_ready;
    sounding = sounding || sink->sounding();
  }
  // With an empty list the loop never runs and the answer is none.
  return sounding ? Sound::ready : Sound::none;
}

void Mixer::on_sound_changed(std::function<void()> wake) {
  std::lock_guard lock(wake_mutex_);
  wake_ = std::move(wake);
}

void Mixer::sound_changed() {
  std::lock_guard lock(wake_mutex_);
  // Runs with the mutex held, so once on_sound_changed({}) has returned the old callback is
  // neither running nor called again. A callback that itself called on_sound_changed() would
  // deadlock.
  if (wake_) wake_();
}

void Mixer::wait_ready(std::size_t frames, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    // Rendering on demand outpaces the feeders' real-time refills.
    const RenderScope scope(context_->epoch);
    for (const auto& sink : sinks_.read()) sink->top_up();
  }
  while (std::chrono::steady_clock::now() < deadline) {
    {
      const RenderScope scope(context_->epoch);
      const auto& list = sinks_.read();
      // The scope closes before the sleep, so the epoch is not held through it, and each round
      // reads the list afresh. An empty list passes at once.
      if (std::all_of(list.begin(), list.end(), [&](const auto& s) { return s->ready_for(frames); })) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace nuvex::output
