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
// At most one diagnostics line this often about blocks that ran short.
constexpr auto kShortBlocksLogEvery = std::chrono::seconds(10);

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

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
  std::unique_ptr<PlayerCore> core(new PlayerCore(std::move(deps), std::move(status)));
  core->publish();
  return core;
}

PlayerCore::PlayerCore(PlayerDependencies deps, SharedPlayerStatus status)
    : deps_(std::move(deps)),
      status_(std::move(status)),
      output_(deps_.backend, deps_.output_timings, deps_.clock) {}

PlayerCore::~PlayerCore() {
  log_short_blocks(true);
  started_->cancel();
  drop_preload();
  if (sink_) sink_->stop();
  sink_.reset();
}

bool PlayerCore::handle(PlayerCommand command) {
  return std::visit(Overloaded{
                        [&](const PlayerCommand::Load& c) {
                          load(c);
                          return true;
                        },
                        [&](const PlayerCommand::Preload& c) { return preload(c); },
                        [&](const PlayerCommand::Play&) {
                          set_paused(false);
                          return true;
                        },
                        [&](const PlayerCommand::Pause&) {
                          set_paused(true);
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
  take_started_track();
  take_seek_outcome();
  take_finished_preload();
  gapless_step();
  // A track opening to play counts too, so its device is open by the time it is taken.
  const bool wanted = starting_ ? !starting_->paused : sink_ && !sink_->is_paused() && sink_->len() != 0;
  output_.keep(wanted);
  publish();
  log_short_blocks();
}

void PlayerCore::load(const PlayerCommand::Load& command) {
  drop_preload();
  has_current_ = false;
  queue_len_mark_ = 0;
  offset_ = 0.0;
  next_appended_ = false;
  queued_played_.reset();
  start_track({.track = Track{command.url, command.duration, linear_gain(command.gain_db)},
               .position = 0.0,
               .paused = false,
               .restart = false,
               .seek = std::nullopt});
  output_.try_now();
}

bool PlayerCore::preload(const PlayerCommand::Preload& command) {
  if (next_appended_) return false;
  // The newer preload replaces the earlier one at once, whether that one has opened yet or not.
  drop_preload();
  const unsigned slot = next_slot();
  const auto ticket = prepared_->begin();
  Track track{command.url, command.duration, linear_gain(command.gain_db)};
  deps_.run_preload([mailbox = prepared_, opener = deps_.opener, wake = deps_.wake, track = std::move(track),
                     slot, ticket]() mutable {
    if (!mailbox->wanted(ticket.round)) return;  // replaced before it began
    auto opened = opener->open(track.url, slot, ticket.cancel);
    if (!opened) return;  // a failed preload leaves nothing prepared
    mailbox->deliver(ticket.round, Prepared{std::move(track), std::move(opened).value()});
    if (wake) wake();
  });
  return true;
}

void PlayerCore::drop_preload() {
  pending_.reset();
  prepared_->cancel();
}

void PlayerCore::take_finished_preload() {
  auto ready = prepared_->take();
  // Nothing is wanted once the prepared track is in the sink; drop what arrives late.
  if (ready && !next_appended_) pending_ = std::move(ready);
}

void PlayerCore::set_paused(bool paused) {
  if (starting_) starting_->paused = paused;
  if (sink_) sink_->set_paused(paused);
}

void PlayerCore::seek(double position) {
  const double target = clamp_seek_target(position);
  if (starting_) {
    starting_->seek = target;  // carried out once the track plays
    return;
  }
  if (!sink_) return;
  // A seek not begun yet is replaced by this one.
  if (auto refused = sink_->start_seek(target)) {
    seeking_.reset();
    std::lock_guard lock(status_->mutex);
    status_->status.error = "seek: " + *refused;
    return;
  }
  seeking_ = Seeking{target, Clock::now()};
}

void PlayerCore::take_seek_outcome() {
  if (!seeking_ || !sink_) return;
  std::optional<std::string> error;
  if (auto outcome = sink_->seek_outcome()) {
    error = std::move(outcome->error);
  } else if (Clock::now() - seeking_->since >= deps_.seek_timeout) {
    sink_->abandon_seek();
    error = "timed out";
  } else {
    return;
  }
  seeking_.reset();
  if (!error) {
    offset_ = 0.0;  // the sink's position now reads the target
    return;
  }
  std::lock_guard lock(status_->mutex);
  status_->status.error = "seek: " + *error;
}

void PlayerCore::switch_device(const std::string& name) {
  // The old device stops with the switch, so the sink stands where it was when read below.
  if (auto error = output_.switch_to(name)) {
    std::lock_guard lock(status_->mutex);
    status_->status.error = "device: " + *error;
    return;
  }
  // Where the track stands and whether it is paused, from the sink or from a restart under way.
  double saved_position = 0.0;
  bool paused = true;
  if (starting_) {
    saved_position = starting_->seek.value_or(starting_->position);
    paused = starting_->paused;
  } else if (sink_) {
    saved_position = seeking_ ? seeking_->target : std::max(0.0, sink_->position() - offset_);
    if (current_.duration > 0.0) saved_position = std::min(saved_position, current_.duration);
    paused = sink_->is_paused();
  }
  short_blocks_logged_ = 0;  // a new stream counts from nothing
  drop_preload();
  next_appended_ = false;
  // A Load still opening goes on and plays on the new output; a current track opens again there
  // (the new sink stays silent until it stands at the kept position).
  if (has_current_) {
    start_track({.track = current_,
                 .position = saved_position,
                 .paused = paused,
                 .restart = true,
                 .seek = std::nullopt});
  }
}

void PlayerCore::start_track(Start start) {
  if (sink_) sink_->stop();
  sink_.reset();
  seeking_.reset();
  const unsigned slot = next_slot();
  {
    std::lock_guard lock(status_->mutex);
    auto& s = status_->status;
    s.ended = false;
    s.loading = true;
    s.error.reset();
    s.position = start.position;
    s.duration = start.track.duration;
    shown_output_error_.reset();  // cleared with the rest; put back if the output still has it
  }
  const auto ticket = started_->begin();  // asks an open still under way to stop
  auto task = [mailbox = started_, opener = deps_.opener, wake = deps_.wake, url = start.track.url,
               position = start.position, slot, ticket] {
    if (!mailbox->wanted(ticket.round)) return;  // replaced before it began
    auto opened = opener->open(url, slot, ticket.cancel);
    double at = 0.0;
    // The kept position after a device switch; if the source cannot go there, it plays from the
    // start.
    if (opened && position > 0.0 && !opened.value()->seek(position)) at = position;
    mailbox->deliver(ticket.round, opened ? Opened(Placed{std::move(opened).value(), at})
                                          : Opened::failure(opened.error()));
    if (wake) wake();
  };
  starting_ = std::move(start);
  if (deps_.run_load) {
    deps_.run_load(std::move(task));
  } else {
    task();
  }
}

void PlayerCore::take_started_track() {
  if (!starting_) return;
  auto opened = started_->take();
  if (!opened) return;
  Start start = std::move(*starting_);
  starting_.reset();
  if (!opened->ok()) {
    // After a device switch the track stays current, so the next Device tries again.
    if (!start.restart) has_current_ = false;
    std::lock_guard lock(status_->mutex);
    status_->status.loading = false;
    status_->status.error = opened->error();
    return;
  }
  auto sink = std::make_unique<output::Sink>(output_.stream());
  sink->set_volume(volume_);
  sink->set_paused(start.paused);
  append(*sink, std::move(opened->value().source), start.track.gain, opened->value().position);
  sink_ = std::move(sink);
  current_ = std::move(start.track);
  has_current_ = true;
  queue_len_mark_ = 1;
  offset_ = 0.0;
  next_appended_ = false;
  queued_played_.reset();
  {
    std::lock_guard lock(status_->mutex);
    status_->status.loading = false;
  }
  if (start.seek) seek(*start.seek);
}

std::shared_ptr<PlayerCore::PlayedTime> PlayerCore::append(output::Sink& sink,
                                                           std::unique_ptr<output::SampleSource> source,
                                                           float gain, double starts_at) {
  const auto format = source->format();
  auto played = std::make_shared<PlayedTime>();
  played->rate = format.sample_rate;
  const SpectrumTap tap(deps_.ring, format.sample_rate, format.channels);
  output::SourceOptions options;
  options.gain = gain;
  options.starts_at = starts_at;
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
  auto devices = output_.device_names();
  std::lock_guard lock(status_->mutex);
  auto& s = status_->status;
  s.devices = std::move(devices);
  s.device = output_.current();
  // Nothing counts as playing while no device is open to be heard.
  const bool audible = output_.stream().is_open() && !output_.stream().lost();
  // While no output can be had the status says why; once one opens that text goes again.
  if (output_.error() != shown_output_error_) {
    if (output_.error()) {
      s.error = output_.error();
    } else if (s.error == shown_output_error_) {
      s.error.reset();
    }
    shown_output_error_ = output_.error();
  }
  if (!sink_) {
    // While a track opens it counts as playing unless paused, so nothing flickers to "paused".
    s.playing = audible && starting_ && !starting_->paused;
    if (starting_) s.position = starting_->seek.value_or(starting_->position);
    return;
  }
  // A source that broke off (a cut download) ends its track with the error, not as a normal end.
  if (auto error = sink_->take_error()) s.error = *error;
  const bool was_ended = s.ended;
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
  // Once ended, the position stays where the track ended.
  if (!was_ended) {
    double position = seeking_ ? seeking_->target : std::max(0.0, sink_->position() - offset_);
    if (s.duration > 0.0) position = std::min(position, s.duration);
    s.position = position;
  }
  s.playing = audible && !sink_->is_paused() && n != 0;
}

void PlayerCore::log_short_blocks(bool final) {
  if (!deps_.log) return;
  const std::uint64_t count = output_.stream().short_blocks();
  if (count <= short_blocks_logged_) return;
  const auto now = Clock::now();
  if (!final && now - short_blocks_logged_at_ < kShortBlocksLogEvery) return;
  deps_.log("audio: " + std::to_string(count - short_blocks_logged_) + " blocks ran short of samples (" +
            std::to_string(count) + " on this output)");
  short_blocks_logged_ = count;
  short_blocks_logged_at_ = now;
}

}  // namespace nuvex::player
