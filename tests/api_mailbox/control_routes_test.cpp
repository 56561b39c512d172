// The control mailbox routes over a real socket.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_player/api_server_fixture.hpp"
#include "platform/media_controls/media_controls.hpp"
#include "server/api/client_connection.hpp"
#include "server/api/control_mailbox.hpp"
#include "server/api/last_track_id.hpp"
#include "state/slots.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// The process's media controls: records the calls made through the slot.
class RecordingControls final : public platform::MediaControls {
 public:
  void set_event_callback(platform::MediaEventCallback) override {}
  // An absent track id is recorded as -1 and an absent title as "-", so a track of {"id":8} alone
  // reads "metadata 8 -".
  void set_metadata(const platform::MediaMetadata& m) override {
    record("metadata " + std::to_string(m.track_id.value_or(-1)) + " " + m.title.value_or("-"));
  }
  // Every state but playing is recorded as "paused". The position is written in nanoseconds, so
  // 1.5 seconds reads 1500000000, and "-" stands for no position.
  void set_playback(platform::PlaybackState state,
                    std::optional<std::chrono::nanoseconds> position) override {
    record(std::string(state == platform::PlaybackState::playing ? "playing " : "paused ") +
           (position ? std::to_string(position->count()) : "-"));
  }
  void set_volume(double) override {}
  // Hands over the recorded calls and leaves the list empty under one lock, so each caller sees
  // just what came since the previous take and no call is lost in between.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;  // the handlers run on the server's threads
  std::vector<std::string> calls_;
};

// The recorder is made and put in the slot on the first call and then shared by all tests of the
// process. Calls left by one test would therefore show up in the next unless they are drained.
RecordingControls& process_controls() {
  static const auto controls = [] {
    auto made = std::make_shared<RecordingControls>();
    state::media_controls_slot().set(made);
    return made;
  }();
  return *controls;
}

// One long poll: sent at construction, its reply read when asked (waits up to a minute).
class LongPoll {
 public:
  // The clock is read before the request goes out, so the measured time covers the server's whole
  // wait and can be held against the budget as a lower bound.
  explicit LongPoll(std::uint16_t port) : client_(port, 60s), started_(Clock::now()) {
    client_.send(raw_request(port, "POST", "/control/commands"));
  }
  // A failure comes back as a JSON string instead of an exception. Such a string is not empty()
  // and equals no expected array, so the comparison in the test fails and prints the status.
  std::pair<Json, Clock::duration> answer() {
    const auto reply = client_.receive();
    if (!reply || reply->status != 200) {
      return {Json("failed: " + (reply ? std::to_string(reply->status) : std::string("no reply"))),
              Clock::now() - started_};
    }
    return {Json::parse(reply->body), Clock::now() - started_};
  }
  void close() { client_.close(); }

 private:
  RawClient client_;
  Clock::time_point started_;
};

class ControlRoutes : public ApiServerFixture {
 protected:
  void SetUp() override {
    // Registers the recorder before the server starts and throws away calls left by an earlier
    // test. The noted track id outlives a test as well, so it is reset next.
    process_controls().take();
    server::api::note_track_id(std::nullopt);
    // The virtual call reaches a derived fixture's budget because SetUp runs after construction;
    // from a constructor it would not.
    start_api(poll_budget());
  }
  virtual std::chrono::steady_clock::duration poll_budget() const { return server::api::LONG_POLL_BUDGET; }
  Json get_json(const char* target) { return Json::parse(request("GET", target).body); }
  // Waits until `count` long polls are parked on the command notification (a bounded wait).
  void wait_for_parked_polls(std::size_t count) {
    const auto give_up = Clock::now() + 20s;
    // Compares for equality, so it can wait for the number of parked polls to fall as well as to
    // rise.
    while (app_->command_notify.waiting() != count && Clock::now() < give_up) {
      std::this_thread::sleep_for(2ms);
    }
    // A fatal assertion leaves only this helper; the calling test carries on after it.
    ASSERT_EQ(app_->command_notify.waiting(), count);
  }
};

// A budget short enough to wait out.
class ShortPollBudget : public ControlRoutes {
 protected:
  std::chrono::steady_clock::duration poll_budget() const override { return 2s; }
};

TEST_F(ControlRoutes, StateRoundTripTurnsStaleAfterSixSeconds) {
  EXPECT_EQ(request("GET", "/control/state").body, R"({"stale":true})");
  // The posted "stale" is replaced by the server's own value, and the keys come back sorted at
  // every level.
  EXPECT_EQ(request("POST", "/control/state", R"({"stale":true,"b":1,"a":{"d":1,"c":2}})").status, 204u);
  EXPECT_EQ(request("GET", "/control/state").body, R"({"a":{"c":2,"d":1},"b":1,"stale":false})");
  {
    // As if the post had come six seconds ago (is_stale's own tests cover the clock).
    std::unique_lock lock(app_->control_state.mutex);
    // The handlers read this on the server's threads, hence the exclusive lock. The post above has
    // filled `last`, and moving its arrival back makes the state exactly old enough without a real
    // wait.
    app_->control_state.last->arrived -= server::api::STATE_STALE_AFTER;
  }
  EXPECT_EQ(request("GET", "/control/state").body, R"({"a":{"c":2,"d":1},"b":1,"stale":true})");
  // A null body still counts as a post: the state is fresh again and holds nothing but the flag.
  EXPECT_EQ(request("POST", "/control/state", "null").status, 204u);
  EXPECT_EQ(request("GET", "/control/state").body, R"({"stale":false})");
}

TEST_F(ControlRoutes, StatePostsPushTheMediaControlsAndNoteTheTrack) {
  process_controls();
  struct Step {
    std::string body;
    std::vector<std::string> calls;
  };
  // In the second step 1e10 seconds is cut to the duration, 200 seconds or 200000000000 ns. In the
  // third, id 7.0 is read as 7, while "playing":1 is not the boolean true and so means paused. In
  // the last, the negative position is dropped.
  const Step steps[] = {
      {R"({"track":{"id":7,"title":"Song"},"playing":true,"position":1.5,"duration":200})",
       {"metadata 7 Song", "playing 1500000000"}},
      // A position far past any track is held to its end.
      {R"({"track":{"id":7,"title":"Song"},"playing":true,"position":1e10,"duration":200})",
       {"metadata 7 Song", "playing 200000000000"}},
      {R"({"track":{"id":7.0,"title":"Song"},"playing":1})", {"paused -"}},
      {R"({"track":{"id":8},"position":-1})", {"metadata 8 -", "paused -"}},
  };
  for (const auto& step : steps) {
    ASSERT_EQ(request("POST", "/control/state", step.body).status, 204u);
    // The calls are taken as soon as the reply is in, so the handler has to push to the controls
    // before it answers.
    EXPECT_EQ(process_controls().take(), step.calls) << step.body;
  }
  EXPECT_EQ(server::api::last_track_id().get(), 8);

  // One byte over the limit: nothing pushed, stored or noted.
  std::string too_long = R"({"track":{"id":9}})";
  // The limit is 262144 bytes. Spaces after the closing brace keep the text valid JSON, so only
  // its length can be the cause of the refusal.
  too_long.append(262'145 - too_long.size(), ' ');
  const auto refused = request("POST", "/control/state", too_long);
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body, R"({"error":"bad json"})");
  EXPECT_TRUE(process_controls().take().empty());
  EXPECT_EQ(server::api::last_track_id().get(), 8);
  EXPECT_EQ(get_json("/control/state")["track"], Json::parse(R"({"id":8})"));
}

TEST_F(ControlRoutes, LibraryIsNullUntilPostedThenReturnedAsStored) {
  EXPECT_EQ(request("GET", "/control/library").body, "null");
  EXPECT_EQ(request("POST", "/control/library", R"({"version":"a","playlists":[{"z":1,"a":2}]})").status,
            204u);
  EXPECT_EQ(request("GET", "/control/library").body, R"({"playlists":[{"a":2,"z":1}],"version":"a"})");
  // A body that does not parse must leave the library stored before it untouched.
  EXPECT_EQ(request("POST", "/control/library", "{").status, 400u);
  EXPECT_EQ(get_json("/control/library")["version"], "a");
}

TEST_F(ControlRoutes, MethodsOfTheFourRoutes) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* body;
  };
  const Case cases[] = {
      {"OPTIONS", "/control/state", 204, ""},    {"PUT", "/control/state", 405, R"({"error":"method"})"},
      {"OPTIONS", "/control/library", 204, ""},  {"DELETE", "/control/library", 405, R"({"error":"method"})"},
      {"OPTIONS", "/control/cmd", 204, ""},      {"GET", "/control/cmd", 405, R"({"error":"method"})"},
      {"OPTIONS", "/control/commands", 204, ""}, {"GET", "/control/commands", 405, R"({"error":"method"})"},
      {"HEAD", "/control/commands", 405, ""},    {"HEAD", "/control/cmd", 405, ""},
  };
  for (const auto& c : cases) {
    // Only the PUT case gets a body. The HEAD cases expect an empty one even with status 405, as a
    // HEAD reply carries none.
    const auto reply = request(c.method, c.target, c.method[0] == 'P' ? "1" : "");
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.header("access-control-allow-headers"), "authorization, content-type, range");
  }
  // None of them queued or stored anything.
  EXPECT_EQ(request("GET", "/control/state").body, R"({"stale":true})");
  EXPECT_EQ(request("GET", "/control/library").body, "null");
  EXPECT_FALSE(app_->command_notify.has_permit());
}

TEST_F(ControlRoutes, OnlyTheMainWindowsPollTakesAQueuedCommand) {
  // This command stays queued through all the refusals below. The final poll returning it alone
  // proves that no refused poll took it and that the refused "prev" was not queued.
  EXPECT_EQ(request("POST", "/control/cmd", R"({"action":"next"})").status, 204u);
  // What a page elsewhere can make a browser send without asking, and a plain GET.
  EXPECT_EQ(request("GET", "/control/commands", {}, {{"sec-fetch-site", "cross-site"}}).status, 403u);
  EXPECT_EQ(request("POST", "/control/commands", {}, {{"sec-fetch-site", "cross-site"}}).status, 403u);
  // The same GET marked cross-site got 403, so the caller is checked before the method.
  EXPECT_EQ(request("GET", "/control/commands").status, 405u);
  EXPECT_EQ(request("POST", "/control/cmd", R"({"action":"prev"})", {{"sec-fetch-site", "same-site"}}).status,
            403u);
  EXPECT_EQ(request("POST", "/control/commands", {}, {{"origin", "https://evil.example"}}).status, 403u);
  // The window's own origin is accepted even though the browser calls the request cross-site.
  const auto reply = request("POST", "/control/commands", {},
                             {{"origin", "nuvex://localhost"}, {"sec-fetch-site", "cross-site"}});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"([{"action":"next"}])");
}

TEST_F(ControlRoutes, QueuedCommandsComeBackAtOnceOldestFirstAndOnlyTheFirst64) {
  EXPECT_EQ(request("POST", "/control/cmd", "5").status, 204u);
  // With the 5 above this posts 65 commands. The one with value 64 finds the queue full and is
  // dropped, yet its post still answers 204, so the last entry returned has value 63.
  for (int i = 1; i < 65; ++i) {
    ASSERT_EQ(request("POST", "/control/cmd", Json{{"action", "seek"}, {"value", i}}.dump()).status, 204u);
  }
  EXPECT_EQ(request("POST", "/control/cmd", "{oops").status, 400u);
  const auto [commands, took] = LongPoll(port_).answer();
  ASSERT_EQ(commands.size(), 64u);
  EXPECT_EQ(commands[0], 5);
  EXPECT_EQ(commands[1], Json::parse(R"({"action":"seek","value":1})"));
  EXPECT_EQ(commands[63], Json::parse(R"({"action":"seek","value":63})"));
  EXPECT_LT(took, 10s);
}

TEST_F(ShortPollBudget, ALongPollWaitsItsFullBudgetAndTakesACommandPostedMeanwhile) {
  LongPoll idle(port_);
  LongPoll busy(port_);
  // Both polls must be parked before the post, or the command could be taken by a poll that never
  // waited.
  wait_for_parked_polls(2);
  EXPECT_EQ(request("POST", "/control/cmd", R"({"action":"toggle"})").status, 204u);
  // One of the two answers at once with the command; the other keeps waiting.
  auto busy_answer = std::async(std::launch::async, [&] { return busy.answer(); });
  // The two replies are read at the same time, so neither duration includes waiting for the other.
  auto [first, first_took] = idle.answer();
  auto [second, second_took] = busy_answer.get();
  // Either poll may get the command; the swap puts its answer first, so the checks below need not
  // know which.
  if (first.empty()) {
    std::swap(first, second);
    std::swap(first_took, second_took);
  }
  EXPECT_EQ(first, Json::parse(R"([{"action":"toggle"}])"));
  EXPECT_EQ(second, Json::array());
  EXPECT_GE(second_took, 2s);
  EXPECT_LT(second_took, 15s);
}

// Only a poll that watches its connection can tell the orphan from the live one.
static_assert(server::api::exposes_connection<server::IncomingRequest>,
              "the server hands handlers their connection");

TEST_F(ControlRoutes, AnOrphanedPollBesideALiveOneLeavesTheCommandToTheLiveOne) {
  LongPoll orphan(port_);
  wait_for_parked_polls(1);  // the orphan waits first
  LongPoll live(port_);
  wait_for_parked_polls(2);
  orphan.close();
  wait_for_parked_polls(1);  // the orphan's poll saw its client go
  // Posted only after the parked count has dropped to one. Any earlier, the orphan, first in line,
  // could take the command and the live poll would be left without it.
  EXPECT_EQ(request("POST", "/control/cmd", R"({"action":"next"})").status, 204u);
  const auto [commands, took] = live.answer();
  EXPECT_EQ(commands, Json::parse(R"([{"action":"next"}])"));
  EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace nuvex::test
