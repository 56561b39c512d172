/*
 * Serves one media player on the session bus: what the program posts is kept in memory, announced
 * to the desktop as signals and read back through property queries, while the desktop's method
 * calls become MediaEvents. The setters update the state under one mutex and emit after releasing
 * it; on_get() answers from that same state, and on_method() passes requests on through deliver().
 * The moving position is not signalled: it is worked out from the last posted value and the time
 * since, and only a jump is announced, with Seeked. start() must succeed before a setter is used,
 * because emitting needs the bus connection.
 */
#include "platform/media_controls/mpris.hpp"

#include <gio/gio.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "common/gobject_ptr.hpp"

namespace nuvex::platform {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// Fills mpris:trackid when there is no track id, as an object path cannot be empty.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// A reported position further than this from the expected one counts as a jump.
constexpr std::chrono::milliseconds kSeekTolerance{1500};

// GDBus checks incoming calls against this description before it uses the vtable, so a method or
// property missing here does not reach on_method() or on_get(). A property added here also needs
// an answer in on_get().
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)xml";

using Clock = std::chrono::steady_clock;

// MPRIS counts time in microseconds. The cast drops the remainder toward zero: 1999 ns gives 1.
int64_t to_micros(std::chrono::nanoseconds value) {
  return std::chrono::duration_cast<std::chrono::microseconds>(value).count();
}

// Keeps a position together with the moment it was true, so no timer has to advance it. The two
// must be changed together, or current() adds the wrong stretch of time.
struct PlaybackModel {
  std::optional<PlaybackState> state;  // none: nothing posted yet ("Stopped")
  std::chrono::nanoseconds position{0};
  Clock::time_point position_at = Clock::now();

  // Where playback is now: the last position, moved on by the time since while playing (at
  // most the longest duration there is).
  [[nodiscard]] std::chrono::nanoseconds current(Clock::time_point now) const {
    using std::chrono::nanoseconds;
    // Paused and not yet posted both stand still: an empty state compares unequal to playing.
    if (state != PlaybackState::playing) return position;
    const auto elapsed = std::chrono::duration_cast<nanoseconds>(now - position_at);
    if (elapsed <= nanoseconds::zero()) return position;
    // The test subtracts from the maximum, so the sum is not formed when it would overflow. A
    // position of 10 s with 5 s elapsed gives 15 s.
    return position > nanoseconds::max() - elapsed ? nanoseconds::max() : position + elapsed;
  }
};

const char* status_text(const std::optional<PlaybackState>& state) {
  if (!state) return "Stopped";
  return *state == PlaybackState::playing ? "Playing" : "Paused";
}

// Decides whether set_metadata() announces anything. A field added to MediaMetadata must be
// compared here too, or a change to that field alone is dropped.
bool same(const MediaMetadata& a, const MediaMetadata& b) {
  return a.title == b.title && a.artist == b.artist && a.album == b.album && a.cover_url == b.cover_url &&
         a.duration == b.duration && a.track_id == b.track_id;
}

// Builds the map for both the Metadata property and its change signal. Absent fields are left out,
// except the track id, which falls back to kNoTrack. The result is a floating reference that its
// receiver takes over, so the caller must not free it after passing it on.
GVariant* metadata_variant(const MediaMetadata& metadata) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  const std::string track = metadata.track_id ? mpris_track_path(*metadata.track_id) : std::string(kNoTrack);
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(track.c_str()));
  if (metadata.title) {
    g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(metadata.title->c_str()));
  }
  if (metadata.artist) {
    // xesam:artist is a list of strings in MPRIS, so the single artist goes out as a list of one.
    const char* artists[] = {metadata.artist->c_str(), nullptr};
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
  }
  if (metadata.album) {
    g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(metadata.album->c_str()));
  }
  if (metadata.cover_url) {
    g_variant_builder_add(&builder, "{sv}", "mpris:artUrl",
                          g_variant_new_string(metadata.cover_url->c_str()));
  }
  // A negative duration is left out like a missing one; zero is sent.
  if (metadata.duration && metadata.duration->count() >= 0) {
    g_variant_builder_add(&builder, "{sv}", "mpris:length",
                          g_variant_new_int64(to_micros(*metadata.duration)));
  }
  return g_variant_builder_end(&builder);
}

// GDBus holds a raw pointer to this object from start() on, so it has to stay at one address; that
// is why it cannot be copied.
class MprisControls final : public MediaControls {
 public:
  explicit MprisControls(MprisOptions options) : options_(std::move(options)) {}
  // Undoes start() in reverse, and copes with a start() that stopped half way: an id of 0 or an
  // empty list means there is nothing to undo. bus_ is released only after this body, so it can
  // still be used here.
  ~MprisControls() override {
    if (owner_id_) g_bus_unown_name(owner_id_);
    for (guint id : registrations_) g_dbus_connection_unregister_object(bus_.get(), id);
    if (node_) g_dbus_node_info_unref(node_);
  }
  MprisControls(const MprisControls&) = delete;
  MprisControls& operator=(const MprisControls&) = delete;

  // The objects are registered before the name is requested, so a client that sees the name appear
  // finds them in place. Each id is stored as soon as it exists, which lets the destructor
  // unregister the first interface if the second one fails.
  Outcome<Done> start() {
    GErrorPtr error;
    bus_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus_) return Outcome<Done>::failure("no session bus: " + error.message());
    GErrorPtr parse_error;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, parse_error.out());
    if (!node_) return Outcome<Done>::failure("mpris interface: " + parse_error.message());
    // The static handlers get the object back through their last argument, the `this` passed at
    // registration.
    static const GDBusInterfaceVTable vtable = {on_method, on_get, on_set, {}};
    for (int i = 0; node_->interfaces[i]; ++i) {
      GErrorPtr register_error;
      const guint id = g_dbus_connection_register_object(bus_.get(), kObjectPath, node_->interfaces[i],
                                                         &vtable, this, nullptr, register_error.out());
      if (!id) return Outcome<Done>::failure("mpris object: " + register_error.message());
      registrations_.push_back(id);
    }
    const std::string name = "org.mpris.MediaPlayer2." + options_.bus_name_suffix;
    // This only requests the name. The answer comes later and no callback listens for it, so
    // success of start() does not tell whether the name was obtained.
    owner_id_ = g_bus_own_name_on_connection(bus_.get(), name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                             nullptr, nullptr, nullptr);
    return done();
  }

  void set_event_callback(MediaEventCallback callback) override {
    std::lock_guard lock(mutex_);
    // A new shared object replaces the old one instead of overwriting it, so a delivery already
    // under way keeps the callback it picked up.
    callback_ = std::make_shared<MediaEventCallback>(std::move(callback));
  }

  void set_metadata(const MediaMetadata& metadata) override {
    {
      std::lock_guard lock(mutex_);
      if (same(metadata_, metadata)) return;
      metadata_ = metadata;
    }
    // Built from the argument, not from metadata_, which another thread may have replaced since
    // the lock was released.
    emit_changed("Metadata", metadata_variant(metadata));
  }

  // Compares the posted position with the one predicted from the previous post. If 10 s was posted
  // while playing and the next post comes 5 s later, 15 s is expected: 15.4 s passes as normal
  // progress, while 60 s is 45 s off and sends Seeked with 60000000. Without a position the
  // expected one is kept, so a pause freezes playback where it had got to.
  void set_playback(PlaybackState state, std::optional<std::chrono::nanoseconds> position) override {
    bool status_changed = false;
    std::optional<int64_t> seeked;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      // Must be read before the state is overwritten: whether time has moved the position depends
      // on the state that held until now.
      const auto expected = playback_.current(now);
      status_changed = playback_.state != state;
      playback_.state = state;
      if (position) {
        if (std::chrono::abs(*position - expected) > kSeekTolerance) seeked = to_micros(*position);
        playback_.position = *position;
      } else {
        playback_.position = expected;
      }
      // Goes with both branches: with the old time point, the time up to now would be counted
      // twice.
      playback_.position_at = now;
    }
    if (status_changed) emit_changed("PlaybackStatus", g_variant_new_string(status_text(state)));
    if (seeked) {
      g_dbus_connection_emit_signal(bus_.get(), nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                    g_variant_new("(x)", *seeked), nullptr);
    }
  }

  void set_volume(double level) override {
    {
      std::lock_guard lock(mutex_);
      // The volume starts at 1.0, so a first call with 1.0 sends nothing.
      if (volume_ == level) return;
      volume_ = level;
    }
    emit_changed("Volume", g_variant_new_double(level));
  }

 private:
  // g_dbus_connection_emit_signal may be called from any thread.
  void emit_changed(const char* property, GVariant* value) {
    // Takes over the floating `value`. The null below makes an empty list of invalidated
    // properties, as the new value travels with the signal. The interface name is fixed, so only
    // the player interface's properties can be announced this way.
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property, value);
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
  }

  // Copies the pointer under the lock and calls after releasing it: the mutex is not recursive, so
  // a callback that used a setter would otherwise block on itself. Without a callback the event is
  // dropped.
  void deliver(const MediaEvent& event) {
    std::shared_ptr<MediaEventCallback> callback;
    {
      std::lock_guard lock(mutex_);
      callback = callback_;
    }
    if (callback && *callback) (*callback)(event);
  }

  // Applies a position request only for the current track and within it.
  void set_position(const char* track, int64_t micros) {
    // A copy, so that the lock is free again when deliver() takes it.
    MediaMetadata current;
    {
      std::lock_guard lock(mutex_);
      current = metadata_;
    }
    // Comparing paths drops a request that was made for an earlier track, and any request while
    // the current track has no id.
    if (!current.track_id || mpris_track_path(*current.track_id) != track || micros < 0) return;
    const std::chrono::nanoseconds position = std::chrono::microseconds(micros);
    // With no known duration there is no upper limit; a position exactly at the end still passes.
    if (current.duration && position > *current.duration) return;
    deliver({MediaEventKind::set_position, position, {}});
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<MprisControls*>(data);
    // A string, so that the comparisons below compare text and not pointers.
    const std::string name = method;
    // Answer first: the callback may take a moment, the caller need not wait for it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::string_view(interface) == kRootInterface) {
      if (name == "Raise") self->deliver({MediaEventKind::raise, {}, {}});
      if (name == "Quit") self->deliver({MediaEventKind::quit, {}, {}});
      return;
    }
    if (name == "Play")
      self->deliver({MediaEventKind::play, {}, {}});
    else if (name == "Pause")
      self->deliver({MediaEventKind::pause, {}, {}});
    else if (name == "PlayPause")
      self->deliver({MediaEventKind::toggle, {}, {}});
    else if (name == "Stop")
      self->deliver({MediaEventKind::stop, {}, {}});
    else if (name == "Next")
      self->deliver({MediaEventKind::next, {}, {}});
    else if (name == "Previous")
      self->deliver({MediaEventKind::previous, {}, {}});
    else if (name == "Seek") {
      gint64 offset = 0;
      g_variant_get(parameters, "(x)", &offset);
      // The offset arrives in microseconds and keeps its sign: -5000000 is a move of five seconds
      // back.
      self->deliver({MediaEventKind::seek_by, {}, std::chrono::microseconds(offset)});
    } else if (name == "SetPosition") {
      const char* track = nullptr;
      gint64 position = 0;
      // The & borrows the string from `parameters`, so it must not be freed or kept beyond this
      // call.
      g_variant_get(parameters, "(&ox)", &track, &position);
      self->set_position(track, position);
    }
  }

  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char* interface,
                          const char* property, GError**, gpointer data) {
    auto* self = static_cast<MprisControls*>(data);
    const std::string name = property;
    if (std::string_view(interface) == kRootInterface) {
      if (name == "CanQuit" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (name == "CanRaise") return g_variant_new_boolean(TRUE);
      if (name == "Identity") return g_variant_new_string(self->options_.identity.c_str());
      if (name == "DesktopEntry") return g_variant_new_string(self->options_.desktop_entry.c_str());
      if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") {
        return g_variant_new_strv(nullptr, 0);
      }
      return nullptr;
    }
    // Held until the value is built, so a concurrent setter cannot change the state half way;
    // nothing called below locks the mutex again.
    std::lock_guard lock(self->mutex_);
    if (name == "PlaybackStatus") return g_variant_new_string(status_text(self->playback_.state));
    if (name == "Metadata") return metadata_variant(self->metadata_);
    if (name == "Position") {
      return g_variant_new_int64(to_micros(self->playback_.current(Clock::now())));
    }
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate") return g_variant_new_double(1.0);
    if (name == "Volume") return g_variant_new_double(self->volume_);
    // Covers the six Can properties of the player interface. One added later under such a name is
    // answered with true unless it is handled above.
    if (name.starts_with("Can")) return g_variant_new_boolean(TRUE);
    return nullptr;
  }

  // The rate is fixed and the volume is the player's; a write is accepted and changes nothing.
  static gboolean on_set(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                         GError**, gpointer) {
    return TRUE;
  }

  MprisOptions options_;
  GObjectPtr<GDBusConnection> bus_;
  GDBusNodeInfo* node_ = nullptr;
  std::vector<guint> registrations_;
  guint owner_id_ = 0;
  std::mutex mutex_;  // guards the four below; never held while calling out
  MediaMetadata metadata_;
  PlaybackModel playback_;
  double volume_ = 1.0;
  std::shared_ptr<MediaEventCallback> callback_;
};

}  // namespace

std::string mpris_track_path(int64_t track_id) {
  // Object paths allow [A-Za-z0-9_] only, so a minus sign is spelled out.
  if (track_id < 0) {
    // Negated as unsigned, because the lowest int64_t has no positive counterpart. -5 ends in
    // minus5, the lowest value in minus9223372036854775808.
    return "/com/quillbay/music/track/minus" + std::to_string(0 - static_cast<uint64_t>(track_id));
  }
  return "/com/quillbay/music/track/" + std::to_string(track_id);
}

// Starting is a separate step because it can fail. On failure `controls` goes out of scope here,
// and its destructor takes back what had been registered.
Outcome<std::shared_ptr<MediaControls>> create_mpris_controls(const MprisOptions& options) {
  auto controls = std::make_shared<MprisControls>(options);
  auto started = controls->start();
  if (!started) return Outcome<std::shared_ptr<MediaControls>>::failure(started.error());
  return Outcome<std::shared_ptr<MediaControls>>::success(std::move(controls));
}

}  // namespace nuvex::platform
