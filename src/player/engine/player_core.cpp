#include "player/engine/player_core.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "player/visual/sample_tap.hpp"

namespace nuvex::player {

namespace {

constexpr double kGaplessLead = 12.0;  // seconds before the end at which the next track is queued
constexpr float kMinGainDb = -40.0f;
constexpr float kMaxGainDb = 20.0f;
// Far beyond any track, and still safe to turn into sample counts and time stamps downstream.
constexpr double kMaxSeekTarget = 1e9;

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

std::optional<std::string> seek_and_wait(output::Sink& sink, double position,
                                         std::chrono::milliseconds limit) {
  if (auto refused = sink.start_seek(position)) return refused;
  if (auto outcome = sink.seek_outcome(limit)) return outcome->error;
  sink.abandon_seek();
  return "timed out";
}

}  // namespace

float linear_gain(float gain_db) {
  if (!std::isfinite(gain_db)) gain_db = 0.0f;
  gain_db = std::clamp(gain_db, kMinGainDb, kMaxGainDb);
  return std::pow(10.0f, gain_db / 20.0f);
}

float clamp_volume(float level) {
  return std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
}

double clamp_seek_target(double position) {
  if (std::isnan(position) || position < 0.0) return 0.0;
  return std::min(position, kMaxSeekTarget);
}

std::unique_ptr<PlayerCore> PlayerCore::start(PlayerDependencies deps, SharedPlayerStatus status) {
  auto opened = output::open_output_stream(deps.backend, "");
  if (!opened.stream) {
    std::lock_guard lock(status->mutex);
    status->status.error = opened.error;
    return nullptr;
  }
  auto names = output::output_device_names(deps.backend);
  {
    std::lock_guard lock(status->mutex);
    status->status.devices = std::move(names);
  }
  return std::unique_ptr<PlayerCore>(
      new PlayerCore(std::move(deps), std::move(status), std::move(opened.stream)));
}

PlayerCore::PlayerCore(PlayerDependencies deps, SharedPlayerStatus status,
                       std::unique_ptr<output::OutputStream> output)
    : deps_(std::move(deps)), status_(std::move(status)), output_(std::move(output)) {}

PlayerCore::~PlayerCore() {
  drop_preload();
  if (sink_) sink_->stop();
  sink_.reset();
  output_.reset();
}

bool PlayerCore::handle(PlayerCommand command) {
  return std::visit(Overloaded{
                        [&](const PlayerCommand::Load& c) {
                          load(c);
                          return true;
                        },
                        [&](const PlayerCommand::Preload& c) { return preload(c); },
                        [&](const PlayerCommand::Play&) {
                          if (sink_) sink_->set_paused(false);
                          return true;
                        },
                        [&](const PlayerCommand::Pause&) {
                          if (sink_) sink_->set_paused(true);
                          return true;
                        },
                        [&](const PlayerCommand::Seek& c) {
                          seek(c.position);
                          return true;
                        },
                        [&](const PlayerCommand::Volume& c) {
                          volume_ = clamp_volume(c.level);
                          if (sink_) sink_->set_volume(volume_);
                          return true;
                        },
                        [&](const PlayerCommand::Device& c) {
                          switch_device(c.name);
                          return true;
                        },
                    },
                    command.value);
}

void PlayerCore::step() {
  take_finished_preload();
  gapless_step();
  publish();
}

void PlayerCore::load(const PlayerCommand::Load& command) {
  drop_preload();
  const Track track{command.url, command.duration, linear_gain(command.gain_db)};
  const bool started = start_track(track, false);
  if (started) current_ = track;
  has_current_ = started;
  queue_len_mark_ = started ? 1 : 0;
  offset_ = 0.0;
  next_appended_ = false;
  queued_played_.reset();
}

bool PlayerCore::preload(const PlayerCommand::Preload& command) {
  if (next_appended_) return false;
  // The newer preload replaces the earlier one at once, whether that one has opened yet or not.
  drop_preload();
  const unsigned slot = next_slot();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mailbox_->mutex);
    generation = mailbox_->generation;
  }
  Track track{command.url, command.duration, linear_gain(command.gain_db)};
  deps_.run_preload(
      [mailbox = mailbox_, opener = deps_.opener, track = std::move(track), slot, generation]() mutable {
        auto opened = opener->open(track.url, slot, {});
        if (!opened.source) return;  // a failed preload leaves nothing prepared
        // A newer Preload, a Load or a Device came first: the open is thrown away (after the unlock).
        std::lock_guard lock(mailbox->mutex);
        if (mailbox->generation != generation) return;
        mailbox->ready = Prepared{std::move(track), std::move(opened.source)};
      });
  return true;
}

void PlayerCore::drop_preload() {
  pending_.reset();
  std::optional<Prepared> dropped;
  std::lock_guard lock(mailbox_->mutex);
  ++mailbox_->generation;
  dropped = std::move(mailbox_->ready);
  mailbox_->ready.reset();
}

void PlayerCore::take_finished_preload() {
  std::optional<Prepared> ready;
  {
    std::lock_guard lock(mailbox_->mutex);
    ready = std::move(mailbox_->ready);
    mailbox_->ready.reset();
  }
  // Nothing is wanted once the prepared track is in the sink; drop what arrives late.
  if (ready && !next_appended_) pending_ = std::move(ready);
}

void PlayerCore::seek(double position) {
  if (!sink_) return;
  if (auto error = seek_and_wait(*sink_, clamp_seek_target(position), deps_.seek_timeout)) {
    std::lock_guard lock(status_->mutex);
    status_->status.error = "seek: " + *error;
    return;
  }
  offset_ = 0.0;
}

void PlayerCore::switch_device(const std::string& name) {
  auto opened = output::open_output_stream(deps_.backend, name);
  if (!opened.stream) {
    std::lock_guard lock(status_->mutex);
    status_->status.error = "device: " + opened.error;
    return;
  }
  double saved_position = 0.0;
  bool paused = true;
  if (sink_) {
    saved_position = std::max(0.0, sink_->position() - offset_);
    paused = sink_->is_paused();
  }
  output_ = std::move(opened.stream);
  {
    std::lock_guard lock(status_->mutex);
    status_->status.device = name;
  }
  drop_preload();
  if (has_current_ && start_track(current_, true)) {
    queue_len_mark_ = 1;
    // The new sink stays silent until it stands at the kept position; a failed seek plays on
    // from where the sink is.
    (void)seek_and_wait(*sink_, saved_position, deps_.seek_timeout);
    if (!paused) sink_->set_paused(false);
  }
  offset_ = 0.0;
  next_appended_ = false;
  queued_played_.reset();
}

bool PlayerCore::start_track(const Track& track, bool start_paused) {
  if (sink_) sink_->stop();
  sink_.reset();
  const unsigned slot = next_slot();
  {
    std::lock_guard lock(status_->mutex);
    auto& s = status_->status;
    s.ended = false;
    s.loading = true;
    s.error.reset();
    s.position = 0.0;
    s.duration = track.duration;
  }
  auto opened = deps_.opener->open(track.url, slot, {});
  if (!opened.source) {
    std::lock_guard lock(status_->mutex);
    status_->status.loading = false;
    status_->status.error = opened.error;
    return false;
  }
  auto sink = std::make_unique<output::Sink>(*output_);
  sink->set_volume(volume_);
  sink->set_paused(start_paused);
  append(*sink, std::move(opened.source), track.gain);
  sink_ = std::move(sink);
  std::lock_guard lock(status_->mutex);
  status_->status.loading = false;
  return true;
}

std::shared_ptr<PlayerCore::PlayedTime> PlayerCore::append(output::Sink& sink,
                                                           std::unique_ptr<output::SampleSource> source,
                                                           float gain) {
  const auto format = source->format();
  auto played = std::make_shared<PlayedTime>();
  played->rate = format.sample_rate;
  const SpectrumTap tap(deps_.ring, format.sample_rate, format.channels);
  output::SourceOptions options;
  options.gain = gain;
  options.on_played = [tap, played](std::span<const float> samples,
                                    output::SampleFormat played_format) noexcept {
    tap.on_played(samples);
    if (played_format.channels != 0)
      played->frames.fetch_add(samples.size() / played_format.channels, std::memory_order_relaxed);
  };
  sink.append(std::move(source), std::move(options));
  return played;
}

void PlayerCore::gapless_step() {
  if (!has_current_ || !sink_ || !pending_ || next_appended_) return;
  const double p = sink_->position();
  const double remaining = offset_ - p + current_.duration;
  if (!(current_.duration <= 0.0 || remaining < kGaplessLead)) return;  // NaN never appends
  Prepared prepared = std::move(*pending_);
  pending_.reset();
  queued_played_ = append(*sink_, std::move(prepared.source), prepared.track.gain);
  queued_next_ = std::move(prepared.track);
  queue_len_mark_ = sink_->len();
  next_appended_ = true;
}

void PlayerCore::publish() {
  std::lock_guard lock(status_->mutex);
  auto& s = status_->status;
  if (!sink_) {
    s.playing = false;
    return;
  }
  // A source that broke off (a cut download) ends its track with the error, not as a normal end.
  if (auto error = sink_->take_error()) s.error = *error;
  const std::size_t n = sink_->len();
  if (n < queue_len_mark_) {
    if (n == 0) {
      if (has_current_) {
        s.ended = true;
        has_current_ = false;
      }
      queue_len_mark_ = 0;
    } else {
      // The sink moved on to the preloaded track; its gain went with its source. The new track
      // began as many seconds ago as it has played, however late this step noticed it.
      const double p = sink_->position();
      offset_ = std::max(0.0, p - (queued_played_ ? queued_played_->seconds() : 0.0));
      queued_played_.reset();
      s.duration = queued_next_.duration;
      ++s.track_counter;
      current_ = std::move(queued_next_);
      queued_next_ = Track{};
      next_appended_ = false;
      queue_len_mark_ = n;
    }
  }
  s.position = std::max(0.0, sink_->position() - offset_);
  s.playing = !sink_->is_paused() && sink_->len() != 0;
}

}  // namespace nuvex::player
