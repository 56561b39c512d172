// The MPRIS player on the test bed's session bus, driven by real clients (playerctl, gdbus).

#include <gtest/gtest.h>

#include <glib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_output.hpp"
#include "platform/media_controls/mpris.hpp"

namespace nuvex::platform {
namespace {

using namespace std::chrono_literals;

// The result holds standard error as well and has its trailing newlines and spaces cut, so it
// compares with bare text. The exit status is not seen.
std::string run(const std::string& command) {
  return test::command_output(command);
}

std::string playerctl(const std::string& args) {
  return run("playerctl --player=nuvexmusic " + args);
}

// None of the commands under test asks for Raise, which leaves it free to mark the end of each
// one's events.
constexpr const char* kRaise =
    "gdbus call --session --dest org.mpris.MediaPlayer2.nuvexmusic --object-path "
    "/org/mpris/MediaPlayer2 --method org.mpris.MediaPlayer2.Raise";

// Collects events from the player's callback while the scenario thread waits for them, hence the
// mutex around both sides.
class Recorder {
 public:
  void add(const MediaEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  // Everything before the next raise (the sentinel), once it has arrived.
  std::vector<MediaEvent> until_sentinel() {
    // Up to 100 looks with 100 ms between them, so about ten seconds. The lock is dropped before
    // each sleep, or add() could not get in.
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock(mutex_);
        for (size_t at = 0; at < events_.size(); ++at) {
          if (events_[at].kind == MediaEventKind::raise) {
            std::vector<MediaEvent> before(events_.begin(), events_.begin() + static_cast<long>(at));
            // The raise itself goes too, so the next call starts with whatever came after it: from
            // toggle, raise the caller gets toggle and nothing is left behind.
            events_.erase(events_.begin(), events_.begin() + static_cast<long>(at) + 1);
            return before;
          }
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    // The failure has to be recorded here, because the empty result would otherwise pass for a
    // command that is expected to cause no event.
    ADD_FAILURE() << "the sentinel never arrived";
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<MediaEvent> events_;
};

// Runs the scenario on a plain thread while this thread serves the bus.
void serve_while(const std::function<void()>& scenario) {
  // A null context means the default one, so the loop serves it on the thread that calls
  // serve_while.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The scenario blocks on client programs that wait for replies this loop delivers, so the two
  // can't share a thread.
  std::thread worker([&] {
    scenario();
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
}

// Waits until a client sees the player.
bool player_listed() {
  for (int i = 0; i < 100; ++i) {
    if (run("playerctl --list-all").find("nuvexmusic") != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The same track with a chosen id. Its length of 200.5 s is the limit that the SetPosition cases
// are measured against.
MediaMetadata track(int64_t id) {
  MediaMetadata metadata;
  metadata.track_id = id;
  metadata.title = "Night Drive";
  metadata.artist = "The Loopbacks";
  metadata.album = "127";
  metadata.cover_url = "http://127.0.0.1:17600/art/7?s=abc";
  metadata.duration = std::chrono::milliseconds(200500);
  return metadata;
}

TEST(Mpris, ClientSeesMetadataAndState) {
  auto controls = create_mpris_controls({});
  ASSERT_TRUE(controls) << controls.error();
  auto& mpris = **controls;
  serve_while([&] {
    // A failed ASSERT leaves only this lambda; serve_while still quits the loop and joins the
    // thread.
    ASSERT_TRUE(player_listed());
    EXPECT_EQ(playerctl("status"), "Stopped");
    mpris.set_metadata(track(7));
    mpris.set_playback(PlaybackState::playing, 12s);
    // The track id comes back as a quoted object path, and the length in microseconds: 200500 ms
    // become 200500000.
    EXPECT_EQ(playerctl("metadata --format '{{mpris:trackid}}|{{title}}|{{artist}}|{{album}}|"
                        "{{mpris:artUrl}}|{{mpris:length}}'"),
              "'/com/quillbay/music/track/7'|Night Drive|The Loopbacks|127|"
              "http://127.0.0.1:17600/art/7?s=abc|200500000");
    EXPECT_EQ(playerctl("status"), "Playing");
    const double position = std::stod(playerctl("position"));
    EXPECT_GE(position, 12.0);
    EXPECT_LT(position, 40.0);  // moves on while playing, from 12 s

    mpris.set_playback(PlaybackState::paused, 30s);
    EXPECT_EQ(playerctl("status"), "Paused");
    // An exact match is possible only because a paused position stands still.
    EXPECT_EQ(std::stod(playerctl("position")), 30.0);

    // The longest position there is, playing on: it stays there and never wraps below zero.
    mpris.set_playback(PlaybackState::playing, std::chrono::nanoseconds::max());
    // The largest 64-bit count of nanoseconds is about 9.22e9 seconds, just above this bound; a
    // wrapped sum would be negative.
    EXPECT_GT(std::stod(playerctl("position")), 9e9);
    mpris.set_playback(PlaybackState::paused, 30s);

    // Only what is set is shown.
    MediaMetadata bare;
    // D-Bus object paths allow no minus sign, so -3 has to appear as minus3 in the track id.
    bare.track_id = -3;
    bare.title = "Untitled";
    mpris.set_metadata(bare);
    EXPECT_EQ(playerctl("metadata --format "
                        "'{{mpris:trackid}}|{{title}}|{{artist}}|{{album}}|{{mpris:length}}'"),
              "'/com/quillbay/music/track/minus3'|Untitled|||");
    EXPECT_EQ(run("gdbus call --session --dest org.mpris.MediaPlayer2.nuvexmusic --object-path "
                  "/org/mpris/MediaPlayer2 --method org.freedesktop.DBus.Properties.Get "
                  "org.mpris.MediaPlayer2 Identity"),
              "(<'Nuvex Music'>,)");
  });
}

struct CommandCase {
  std::string command;  // a playerctl command, or a gdbus call
  // Empty when the player must ignore the request.
  std::vector<MediaEventKind> kinds;
  std::chrono::nanoseconds value{0};  // position or offset of the one event
};

TEST(Mpris, ClientRequestsBecomeEvents) {
  auto controls = create_mpris_controls({});
  ASSERT_TRUE(controls) << controls.error();
  auto& mpris = **controls;
  Recorder recorder;
  mpris.set_event_callback([&](const MediaEvent& event) { recorder.add(event); });
  const std::string set_position =
      "gdbus call --session --dest org.mpris.MediaPlayer2.nuvexmusic --object-path "
      "/org/mpris/MediaPlayer2 --method org.mpris.MediaPlayer2.Player.SetPosition ";
  // Each row is sent by a separate client process. For the ignored rows, 300000000 microseconds
  // are 300 s, past the 200.5 s of track 7, and track 6 is not the current one.
  const std::vector<CommandCase> cases = {
      {"playerctl --player=nuvexmusic play-pause", {MediaEventKind::toggle}},
      {"playerctl --player=nuvexmusic play", {MediaEventKind::play}},
      {"playerctl --player=nuvexmusic pause", {MediaEventKind::pause}},
      {"playerctl --player=nuvexmusic stop", {MediaEventKind::stop}},
      {"playerctl --player=nuvexmusic next", {MediaEventKind::next}},
      {"playerctl --player=nuvexmusic previous", {MediaEventKind::previous}},
      {"playerctl --player=nuvexmusic position 83.25", {MediaEventKind::set_position}, 83250ms},
      {"playerctl --player=nuvexmusic position 10+", {MediaEventKind::seek_by}, 10s},
      {"playerctl --player=nuvexmusic position 5-", {MediaEventKind::seek_by}, -5s},
      // Past the end of the track, for another track, and before the start: ignored.
      {set_position + "/com/quillbay/music/track/7 300000000", {}},
      {set_position + "/com/quillbay/music/track/6 1000000", {}},
      {set_position + "/com/quillbay/music/track/7 -- -1", {}},
  };
  serve_while([&] {
    ASSERT_TRUE(player_listed());
    // Set before any command, since SetPosition names a track and is judged against the current id
    // and length.
    mpris.set_metadata(track(7));
    mpris.set_playback(PlaybackState::paused, 0s);
    for (const auto& c : cases) {
      run(c.command);
      // The command has finished before the raise is sent, so once the raise arrives its events
      // are in. That also proves that an ignored request caused none, without a fixed wait.
      run(kRaise);
      const auto events = recorder.until_sentinel();
      ASSERT_EQ(events.size(), c.kinds.size()) << c.command;
      for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].kind, c.kinds[i]) << c.command;
      // Only the two kinds that carry a time are compared with value; for the others it keeps its
      // default of zero and is not looked at.
      if (events.size() == 1 && events[0].kind == MediaEventKind::set_position) {
        EXPECT_EQ(events[0].position, c.value) << c.command;
      }
      if (events.size() == 1 && events[0].kind == MediaEventKind::seek_by) {
        EXPECT_EQ(events[0].offset, c.value) << c.command;
      }
    }
  });
}

TEST(Mpris, NoSessionBusIsAnError) {
  // GDBus shares one session connection per process, so a child process tries without a bus.
  const std::string out =
      run("env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent " + std::string(NUVEX_MPRIS_PROBE));
  // Tests the start of the output only: the probe prints the prefix and then the error text, whose
  // ending is left open.
  EXPECT_EQ(out.rfind("error: no session bus", 0), 0u) << out;
}

}  // namespace
}  // namespace nuvex::platform
