#include "player/output/pulse_stream.hpp"

#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

namespace nuvex::output {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFrameBytes = kOutputFormat.channels * sizeof(float);

constexpr std::uint32_t bytes_for(std::chrono::milliseconds span) {
  return static_cast<std::uint32_t>(kOutputFormat.sample_rate * span.count() / 1000 * kFrameBytes);
}

// Latency: 80 ms in all (tlength, with ADJUST_LATENCY: the server's queue plus the sink's own
// buffer, here 70 + 10 ms), topped up each time 30 ms of it has played (minreq, about 33 wake-ups
// a second); a sound after silence skips the queue (replace_silence), so only a pause or a
// volume change waits for it.
constexpr pa_buffer_attr kBufferAttr{
    .maxlength = static_cast<std::uint32_t>(-1),
    .tlength = bytes_for(80ms),
    .prebuf = static_cast<std::uint32_t>(-1),
    .minreq = bytes_for(30ms),
    .fragsize = static_cast<std::uint32_t>(-1),
};

// How long the server may take to set a stream up.
constexpr auto kOpenLimit = 2'000ms;

// After a sink may have begun to sound, how often and how many times to look whether its
// sources have decoded enough to replace the queued silence (they start decoding just then).
constexpr pa_usec_t kReadyPoll = 1 * PA_USEC_PER_MSEC;
constexpr int kReadyPolls = 50;

class PulseDevice final : public Device {
 public:
  PulseDevice(PulseConnection& connection, RenderTarget& target) : connection_(connection), target_(target) {}
  // Stops the callbacks: once the loop's lock is ours none runs, and none is called again.
  ~PulseDevice() override {
    target_.on_sound_changed({});
    const PulseLock lock(connection_);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.loop());
    if (changed_) api->defer_free(changed_);
    if (poll_) api->time_free(poll_);
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  PulseDevice(const PulseDevice&) = delete;
  PulseDevice& operator=(const PulseDevice&) = delete;

  SampleFormat format() const override { return kOutputFormat; }
  bool lost() const override { return lost_.load(std::memory_order_relaxed); }

  // With the lock held.
  std::optional<std::string> connect(const std::string& sink) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kOutputFormat.sample_rate,
                              static_cast<std::uint8_t>(kOutputFormat.channels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    stream_ = pa_stream_new(connection_.context(), "Music", &spec, &map);
    if (!stream_) return connection_.error_text();
    pa_stream_set_state_callback(stream_, &on_state, this);
    pa_stream_set_write_callback(stream_, &on_write, this);
    // A named sink is the user's choice: when it goes the stream fails (and the player opens
    // another) rather than being moved by the server behind the player's back.
    auto flags = PA_STREAM_ADJUST_LATENCY;
    if (!sink.empty()) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &kBufferAttr, flags,
                                   nullptr, nullptr) < 0)
      return connection_.error_text();
    const bool settled = connection_.wait_for(
        [this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }, kOpenLimit);
    if (!settled) return "the sound server did not set up the stream";
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return connection_.error_text();
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.loop());
    changed_ = api->defer_new(api, &on_sound_changed, this);
    poll_ = api->time_new(api, nullptr, &on_poll, this);
    if (!changed_ || !poll_) return "cannot make a PulseAudio main loop event";
    api->defer_enable(changed_, 0);
    return std::nullopt;
  }

  // The sink's owner thread: a sink may have begun to sound. Only sets an event off; the loop
  // thread does the rest.
  void sound_changed() {
    const PulseLock lock(connection_);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.loop());
    api->defer_enable(changed_, 1);
  }

 private:
  // The most of ours the server holds: the length it keeps queued, as it granted it.
  static std::size_t queued_at_most_of(pa_stream* stream) {
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
    return attr ? attr->tlength : kBufferAttr.tlength;
  }

  static void on_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseDevice*>(user);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->lost_.store(true);
    self->connection_.signal();
  }

  // Loop thread: renders what the server asks for into its own buffer. Never waits; blocks come
  // from libpulse's pool.
  static void on_write(pa_stream* stream, std::size_t wanted, void* user) {
    auto* self = static_cast<PulseDevice*>(user);
    switch (self->replace_silence()) {
      case Replaced::yes:
        return;
      case Replaced::not_yet:
        // Rendered now, a sound that is still getting ready would begin behind the silence
        // queued (and could no longer replace it): while it is being looked at, the silence goes
        // on instead.
        if (self->polls_left_ > 0) {
          self->write(stream, wanted, PA_SEEK_RELATIVE, false);
          return;
        }
        break;
      case Replaced::no:
        break;
    }
    self->write(stream, wanted, PA_SEEK_RELATIVE, true);
  }

  enum class Replaced {
    yes,
    no,       // something heard lately is queued, or there is nothing to be heard
    not_yet,  // only silence is queued, and a sound is getting ready to replace it
  };
  // Loop thread: when all the server holds of ours is silence and a sound is ready, writes the
  // sound over that silence, so it starts within the sink's latency rather than after the whole
  // queue.
  Replaced replace_silence() {
    const std::size_t queued = queued_at_most_of(stream_);
    if (silent_bytes_ < queued) return Replaced::no;
    switch (target_.sound_ready(queued / kFrameBytes)) {
      case RenderTarget::Sound::none:
        return Replaced::no;
      case RenderTarget::Sound::getting_ready:
        return Replaced::not_yet;
      case RenderTarget::Sound::ready:
        break;
    }
    write(stream_, queued, PA_SEEK_RELATIVE_ON_READ, true);
    return Replaced::yes;
  }

  static void on_sound_changed(pa_mainloop_api* api, pa_defer_event* event, void* user) {
    auto* self = static_cast<PulseDevice*>(user);
    api->defer_enable(event, 0);
    self->polls_left_ = kReadyPolls;
    self->replace_silence_when_ready();
  }

  static void on_poll(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    static_cast<PulseDevice*>(user)->replace_silence_when_ready();
  }

  // Loop thread: replaces the queued silence once the sound is ready, looking again a little later
  // while it is getting ready. Something heard lately plays on as queued.
  void replace_silence_when_ready() {
    if (polls_left_ > 0 && !lost() && pa_stream_get_state(stream_) == PA_STREAM_READY &&
        replace_silence() == Replaced::not_yet && --polls_left_ > 0) {
      pa_context_rttime_restart(connection_.context(), poll_, pa_rtclock_now() + kReadyPoll);
      return;
    }
    polls_left_ = 0;  // no more looks: the sound plays as the server asks for it
  }

  // Writes `bytes` of what the sources play, or of silence when not `render`.
  void write(pa_stream* stream, std::size_t bytes, pa_seek_mode_t from, bool render) {
    while (bytes >= kFrameBytes) {
      void* data = nullptr;
      std::size_t size = bytes;
      if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
      size = std::min(size, bytes) / kFrameBytes * kFrameBytes;
      if (size == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      bool played = false;
      if (render) {
        played = target_.render({static_cast<float*>(data), size / sizeof(float)});
      } else {
        std::memset(data, 0, size);
      }
      if (pa_stream_write(stream, data, size, nullptr, 0, from) < 0) return;
      from = PA_SEEK_RELATIVE;
      silent_bytes_ = played ? 0 : silent_bytes_ + size;
      bytes -= size;
    }
  }

  PulseConnection& connection_;
  RenderTarget& target_;
  pa_stream* stream_ = nullptr;
  std::atomic<bool> lost_{false};
  pa_defer_event* changed_ = nullptr;  // set off when a sink may have begun to sound
  pa_time_event* poll_ = nullptr;      // looks again whether that sound is ready
  // Loop thread only:
  std::size_t silent_bytes_ = 0;  // written since a source last played into a block
  int polls_left_ = 0;            // looks still to take at a sound getting ready; 0 once none is
};

}  // namespace

DeviceOpen open_pulse_stream(PulseConnection& connection, const std::string& sink, RenderTarget& target) {
  auto device = std::make_unique<PulseDevice>(connection, target);
  {
    const PulseLock lock(connection);
    if (!connection.ready()) return DeviceOpen::failure("not connected to a sound server");
    if (auto error = device->connect(sink)) return DeviceOpen::failure(std::move(*error));
  }
  target.on_sound_changed([raw = device.get()] { raw->sound_changed(); });
  return DeviceOpen::success(std::move(device));
}

}  // namespace nuvex::output
