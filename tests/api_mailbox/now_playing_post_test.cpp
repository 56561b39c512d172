/*
 * Runs posted JSON documents through accept_now_playing and checks what reaches the media
 * controls, the pop-up step and the stored state. A recording fake and the pop-up callback write
 * into one shared journal, so the order of calls is tested along with their content. The fixture's
 * post() clears that journal, runs one request to its end and returns the lines, while the stored
 * state and the last track id carry over from post to post. The remaining tests give the state
 * reader chosen times to find where it turns stale, and check that a library snapshot reads back
 * as posted.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media_controls/media_controls.hpp"
#include "server/api/control_mailbox.hpp"
#include "server/api/now_playing_post.hpp"

namespace nuvex::server::api {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// An absent text becomes a dash, so the journal tells it from an empty one; a text that is itself
// "-" would look the same.
std::string describe(const std::optional<std::string>& text) {
  return text ? *text : "-";
}
// Whole nanoseconds keep the comparison exact: 1.25 seconds reads as 1250000000ns.
std::string describe(const std::optional<std::chrono::nanoseconds>& time) {
  return time ? std::to_string(time->count()) + "ns" : "-";
}

// Writes every call into the shared journal, one line each.
class RecordingControls final : public platform::MediaControls {
 public:
  // Keeps a reference only, so the journal must outlive this object. In the fixture journal_ is
  // declared before slot_ and is therefore destroyed after it.
  explicit RecordingControls(std::vector<std::string>& journal) : journal_(journal) {}
  // No test here sends events from the controls, so the callback is dropped.
  void set_event_callback(platform::MediaEventCallback) override {}
  void set_metadata(const platform::MediaMetadata& m) override {
    journal_.push_back("metadata id=" + (m.track_id ? std::to_string(*m.track_id) : "-") + " title=" +
                       describe(m.title) + " album=" + describe(m.album) + " artist=" + describe(m.artist) +
                       " cover=" + describe(m.cover_url) + " duration=" + describe(m.duration));
  }
  // Any state other than playing is written as paused; a further state would need its own word
  // here to be told apart.
  void set_playback(platform::PlaybackState state,
                    std::optional<std::chrono::nanoseconds> position) override {
    journal_.push_back(std::string("playback ") +
                       (state == platform::PlaybackState::playing ? "playing" : "paused") +
                       " position=" + describe(position));
  }
  // std::to_string prints six decimals, which is why a level of 0.5 is expected as "volume
  // 0.500000".
  void set_volume(double level) override { journal_.push_back("volume " + std::to_string(level)); }

 private:
  std::vector<std::string>& journal_;
};

// Owns the state that lasts between posts. Controls are absent until a test calls
// attach_controls(), so both situations can be covered.
class NowPlayingPost : public ::testing::Test {
 protected:
  NowPlayingPost() {
    targets_.consider_popup = [this](const Json& document) -> boost::asio::awaitable<void> {
      // The store comes after the pop-up step, so the document is not visible yet.
      const auto stored = read_control_state(control_state_, std::chrono::steady_clock::now());
      // Reads inside "track" without a check, so this step relies on being called only for
      // documents whose track is an object. No expected line has the "already stored" mark, so a
      // store that ran before the pop-up step would fail the comparison.
      journal_.push_back("popup title=" + document["track"].value("title", std::string("-")) +
                         (stored == read_with_stale(document) ? " (already stored)" : ""));
      co_return;
    };
  }
  void attach_controls() { slot_.set(std::make_shared<RecordingControls>(journal_)); }
  std::vector<std::string> post(const char* body) {
    // Leaves only the calls of this post in the result; recorded ids and stored state are kept on
    // purpose.
    journal_.clear();
    boost::asio::io_context io;
    auto done =
        boost::asio::co_spawn(io, accept_now_playing(targets_, Json::parse(body)), boost::asio::use_future);
    // Returns once the coroutine has finished, because the io_context then has no work left.
    io.run();
    // Rethrows an exception that left the coroutine, which would otherwise go unnoticed.
    done.get();
    return journal_;
  }
  // Builds what a fresh read should return: the posted object with "stale" set to false, replacing
  // a posted "stale". A document that is no object, such as null or an array, is expected to read
  // as {"stale":false} alone.
  Json read_with_stale(Json document) const {
    if (!document.is_object()) return {{"stale", false}};
    document["stale"] = false;
    return document;
  }
  Json stored() const { return read_control_state(control_state_, std::chrono::steady_clock::now()); }

  std::vector<std::string> journal_;
  state::ControlState control_state_;
  state::MediaControlsSlot slot_;
  LastTrackId last_track_;
  // Must stay below the three members it is built from, since members are initialised in the order
  // of declaration. The empty last entry is the pop-up callback, which the constructor body fills
  // in.
  NowPlayingTargets targets_{control_state_, slot_, last_track_, {}};
};

TEST_F(NowPlayingPost, PushesTheRightCallsInOrderForEachKindOfPost) {
  attach_controls();
  struct Step {
    const char* body;
    std::vector<std::string> calls;
  };
  // The order matters, because each step starts with the id left by the one before. The ids seen
  // are 7, 7, none, 7 and then none to the end, so the pop-up appears in the first and fourth
  // steps only.
  const Step steps[] = {
      {R"({"track":{"id":7,"title":"Song","artist":"Band","album":"Record"},"artUrl":"http://127.0.0.1/a.jpg",
           "duration":240.5,"position":1.25,"playing":true})",
       {"metadata id=7 title=Song album=Record artist=Band cover=http://127.0.0.1/a.jpg "
        "duration=240500000000ns",
        "playback playing position=1250000000ns", "popup title=Song"}},
      // The same track a second later: metadata again, no second pop-up.
      {R"({"track":{"id":7,"title":"Song"},"position":2,"duration":240.5,"playing":false})",
       {"metadata id=7 title=Song album=- artist=- cover=- duration=240500000000ns",
        "playback paused position=2000000000ns"}},
      // 7.0 is no id: playback only, and the recorded id is cleared ...
      {R"({"track":{"id":7.0,"title":"Song"},"playing":1})", {"playback paused position=-"}},
      // ... so 7 starts a new track again; bad numbers are passed as absent.
      {R"({"track":{"id":7,"title":"Again"},"duration":-5,"position":1e300,"playing":true})",
       {"metadata id=7 title=Again album=- artist=- cover=- duration=-", "playback playing position=-",
        "popup title=Again"}},
      {R"({"track":{"id":"8"},"playing":true,"position":3,"duration":4})",
       {"playback playing position=3000000000ns"}},
      {"null", {"playback paused position=-"}},
      // A player with nothing current clears what the overlay shows; its volume is passed on,
      // held to 0 … 1.
      {R"({"track":null,"playing":false,"position":0,"volume":0.5})",
       {"metadata id=- title=- album=- artist=- cover=- duration=-", "playback paused position=0ns",
        "volume 0.500000"}},
      {R"({"playing":false,"volume":3})", {"playback paused position=-", "volume 1.000000"}},
      {R"([{"track":{"id":9}}])", {"playback paused position=-"}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(post(step.body), step.calls) << step.body;
    // The document is stored even when it holds nothing for the controls, so this is checked for
    // null and the array too.
    EXPECT_EQ(stored(), read_with_stale(Json::parse(step.body))) << step.body;
  }
  // The last step posts an array, which has no track id, so the record ends up empty.
  EXPECT_EQ(last_track_.get(), std::nullopt);
}

TEST_F(NowPlayingPost, WithoutControlsThePopUpStepAndTheStoreStillRun) {
  EXPECT_EQ(post(R"({"track":{"id":3,"title":"Quiet"},"playing":true})"),
            std::vector<std::string>{"popup title=Quiet"});
  EXPECT_EQ(stored()["track"]["title"], "Quiet");
  // The id is recorded although no controls were there to receive the metadata.
  EXPECT_EQ(last_track_.get(), 3);
}

TEST_F(NowPlayingPost, KeysTheNativeSideDoesNotReadAreStoredAndReturned) {
  post(R"({"stale":false,"x":1,"queue":[{"id":1}],"track":{"id":4,"state":"liked"}})");
  const auto fresh = stored();
  EXPECT_EQ(fresh,
            Json::parse(R"({"stale":false,"x":1,"queue":[{"id":1}],"track":{"id":4,"state":"liked"}})"));
  // The time is an argument, so ten seconds can pass without a sleep. Only "stale" changes; the
  // posted "stale":false does not win over the computed one.
  EXPECT_EQ(read_control_state(control_state_, std::chrono::steady_clock::now() + 10s),
            Json::parse(R"({"stale":true,"x":1,"queue":[{"id":1}],"track":{"id":4,"state":"liked"}})"));
}

TEST(ControlState, StaleFromSixSecondsAfterTheArrival) {
  const auto arrived = std::chrono::steady_clock::now();
  struct Case {
    std::chrono::milliseconds after;
    bool stale;
  };
  // The limit itself counts as stale: 5999 ms is fresh and 6000 ms is not. A reading time one
  // second before the arrival gives a negative age and counts as fresh.
  for (const auto& c : {Case{0ms, false}, Case{5900ms, false}, Case{5999ms, false}, Case{6000ms, true},
                        Case{60000ms, true}, Case{-1000ms, false}}) {
    EXPECT_EQ(is_stale(arrived, arrived + c.after), c.stale) << c.after.count() << " ms";
  }
}

TEST(ControlState, NothingPostedReadsAsStaleOnly) {
  state::ControlState control_state;
  EXPECT_EQ(read_control_state(control_state, std::chrono::steady_clock::now()).dump(), R"({"stale":true})");
}

// Before the first post the result is JSON null, which a caller can tell from a posted empty list.
TEST(LibrarySnapshot, NullUntilPostedThenExactlyWhatWasPosted) {
  state::SharedLibrarySnapshot library;
  EXPECT_TRUE(read_library_snapshot(library).is_null());
  store_library_snapshot(library, Json::parse(R"({"version":"a","b":[1,{"z":0,"y":1}]})"));
  // Compares values, not the posted spelling: nlohmann::json keeps object keys sorted, so "b"
  // comes before "version" and "y" before "z", while array order stays.
  EXPECT_EQ(read_library_snapshot(library).dump(), R"({"b":[1,{"y":1,"z":0}],"version":"a"})");
  // A second post replaces the whole snapshot; nothing of the earlier object is merged in.
  store_library_snapshot(library, Json::parse("[]"));
  EXPECT_EQ(read_library_snapshot(library).dump(), "[]");
}

}  // namespace
}  // namespace nuvex::server::api
