/*
 * Drives the playback core one command and one step at a time against a null device, scripted
 * tracks and hand-run jobs, then checks the published status, the rendered samples and what the
 * opener was asked for. Commands go in through send, which lets the core handle them and then
 * step; play pulls sound from the device with a step after each chunk, and now reads what was
 * published. Preloads open when the test runs the waiting jobs, so a test has to run them and step
 * again before it looks for a prepared track. Idle closing and device retries follow a clock moved
 * by hand, while seeks are waited for in real time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <thread>

#include "player/engine/player_core.hpp"
#include "player/output/null_backend.hpp"
#include "player_core/scripted_opener.hpp"

namespace nuvex::player {
namespace {

using test::ManualRunner;
using test::ScriptedOpener;
using test::ThreadRunner;
using test::TrackScript;
using Cmd = PlayerCommand;

constexpr std::size_t kRate = 48000;  // the null device's rate
// 4800 of 48000 frames is 0.1 s. The position tolerances of 0.11 and 0.15 s used below are a
// little wider than one such chunk.
constexpr std::size_t kChunk = 4800;  // frames rendered between two steps of the loop

// With the dependencies built here no run_load is set, and a Load has opened its track by the time
// send returns. A Preload waits in runner until the test runs it.
class PlayerCoreTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so tests can use core without
  // checking it first.
  void SetUp() override {
    core = PlayerCore::start(dependencies(), status);
    ASSERT_TRUE(core);
  }

  // The program's, on a clock that moves only when the test says.
  PlayerDependencies dependencies() {
    PlayerDependencies deps{backend, opener, runner.runner(), ring};
    deps.output_timings = timings;
    // The lambda reads clock_now through this, so the core must not outlive the fixture.
    deps.clock = [this] { return clock_now; };
    return deps;
  }
  // Moves the time without stepping; a step or a command has to follow before its effect can be
  // checked.
  void advance(std::chrono::milliseconds by) { clock_now += by; }

  // As the loop does: carry out the command, then step and publish unless it was discarded.
  bool send(Cmd::Variant command) {
    const bool kept = core->handle(Cmd{std::move(command)});
    if (kept) core->step();
    return kept;
  }

  // Renders `seconds` of output on the current device, stepping after every chunk.
  std::vector<float> play(double seconds) {
    std::vector<float> out;
    // Taken once, before the loop: if a step below replaces the device, the rest of this call
    // still renders the old one.
    auto device = backend.last_device();
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    for (std::size_t done = 0; done < frames; done += kChunk) {
      // The last block may be shorter: 0.25 s is 12000 frames, rendered as 4800, 4800 and 2400.
      // Samples are interleaved, two per frame, so that call returns 24000 values.
      const auto block = device->render(std::min(kChunk, frames - done));
      out.insert(out.end(), block.begin(), block.end());
      core->step();
    }
    return out;
  }

  // Returns a copy. Tests that compare several fields keep one in a local, because a later call
  // may see what another step has published.
  PlayerStatus now() const { return status->snapshot(); }

  // Steps until the seek under way has been carried out or refused (bounded).
  void settle_seek() {
    // At most 500 waits of 10 ms, about 5 s of real time. Neither clock_now nor the device moves
    // here, so the track gains no playing time while a seek settles.
    for (int i = 0; i < 500 && core->is_seeking(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      core->step();
    }
    // A fatal assertion leaves just this helper; the calling test carries on with its own checks.
    ASSERT_FALSE(core->is_seeking());
  }

  // Tests advance the clock by fields of this object, not by fixed numbers, so they stay in step
  // with what the core was given.
  OutputTimings timings{};
  Clock::time_point clock_now{};
  output::NullBackend backend{{"Alpha", "Beta"}};
  std::shared_ptr<ScriptedOpener> opener = std::make_shared<ScriptedOpener>();
  ManualRunner runner;
  SpectrumRing ring;
  // Each core a test starts gets this same record, so now also reads the status of a core that
  // replaced the first one.
  SharedPlayerStatus status = std::make_shared<PlayerStatusRecord>();
  // Members are destroyed in reverse order, so the core, declared last, goes before the backend,
  // opener, runner, ring and clock it was built on.
  std::unique_ptr<PlayerCore> core;
};

TEST_F(PlayerCoreTest, BeforeAnyLoadTransportCommandsDoNothing) {
  EXPECT_EQ(now().devices, (std::vector<std::string>{"Alpha", "Beta"}));
  // The commands go to one core in turn, so this also shows that an early Play or Seek leaves
  // nothing behind for the next command.
  for (Cmd::Variant command :
       {Cmd::Variant{Cmd::Play{}}, Cmd::Variant{Cmd::Pause{}}, Cmd::Variant{Cmd::Seek{12.0}}}) {
    EXPECT_TRUE(send(command));
    const auto s = now();
    EXPECT_FALSE(s.playing);
    EXPECT_FALSE(s.ended);
    EXPECT_FALSE(s.error.has_value());
    EXPECT_EQ(s.position, 0.0);
    EXPECT_EQ(s.duration, 0.0);
    EXPECT_EQ(s.track_counter, 0u);
    EXPECT_EQ(core->sink(), nullptr);
  }
  EXPECT_TRUE(opener->opens().empty());
}

// Neither commands nor ten seconds of passing time open the output; the Load does, exactly once.
// The volume sent beforehand is kept for it: 0.5 * 0.5 gives the 0.25 at the end.
TEST_F(PlayerCoreTest, NoDeviceOpensBeforeTheFirstLoad) {
  send(Cmd::Volume{0.5f});
  send(Cmd::Play{});
  advance(std::chrono::seconds(10));
  core->step();
  EXPECT_EQ(backend.open_count(), 0u);
  opener->script("a", {.value = 0.5f});
  send(Cmd::Load{"a", 30.0, 0.0f});
  EXPECT_EQ(backend.open_count(), 1u);
  EXPECT_TRUE(now().playing);
  EXPECT_NEAR(play(0.2).back(), 0.25f, 1e-6f);
}

// One pair of inputs and the level they should give, so that the limits on gain and volume show up
// as a plain ratio.
struct LevelCase {
  float gain_db;
  float volume;
  float factor;  // expected output / input
};

class PlayerLevel : public PlayerCoreTest, public ::testing::WithParamInterface<LevelCase> {};

// Volume is sent first (remembered without a sink), gain comes with the Load; both are checked on
// the rendered samples.
TEST_P(PlayerLevel, RenderedLevelIsGainTimesVolume) {
  const auto [gain_db, volume, factor] = GetParam();
  opener->script("a", {.value = 0.04f});
  send(Cmd::Volume{volume});
  send(Cmd::Load{"a", 30.0, gain_db});
  // 0.5 s is 48000 samples; the last one and the one at 0.25 s must agree, so a level that still
  // drifts would be noticed.
  const auto out = play(0.5);
  EXPECT_NEAR(out.back(), 0.04f * factor, 1e-5f);
  EXPECT_NEAR(out[out.size() / 2], 0.04f * factor, 1e-5f);
}

// -6 dB is 10^(-6/20) = 0.501187, and times 0.5 that is 0.25059. Volume is held to 0..1, with NaN
// as silence. A gain that is not finite counts as no gain, while finite ones are bounded: 1000 dB
// at volume 0.1 gives 1.0, so the gain stops at a factor of 10, and -1000 dB stops at 0.01.
INSTANTIATE_TEST_SUITE_P(Cases, PlayerLevel,
                         ::testing::Values(LevelCase{-6.0f, 0.5f, 0.25059f}, LevelCase{0.0f, 1.7f, 1.0f},
                                           LevelCase{0.0f, -0.2f, 0.0f}, LevelCase{0.0f, std::nanf(""), 0.0f},
                                           LevelCase{std::numeric_limits<float>::infinity(), 1.0f, 1.0f},
                                           LevelCase{std::nanf(""), 1.0f, 1.0f},
                                           LevelCase{1000.0f, 0.1f, 1.0f}, LevelCase{-1000.0f, 1.0f, 0.01f}));

TEST_F(PlayerCoreTest, VolumeChangeAppliesToThePlayingTrack) {
  opener->script("a", {.value = 0.5f});
  send(Cmd::Load{"a", 30.0, 0.0f});
  play(0.2);
  send(Cmd::Volume{0.25f});
  // The last sample is compared, not the first, so a change that needs a moment to be heard still
  // passes: 0.5 * 0.25 = 0.125.
  EXPECT_NEAR(play(0.3).back(), 0.125f, 1e-5f);
}

// What the command asks for and what the source is then told to seek to.
struct SeekCase {
  double requested;
  double passed_on;
};

class PlayerSeek : public PlayerCoreTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(PlayerSeek, TargetIsBoundedBeforeItReachesTheSource) {
  const auto [requested, passed_on] = GetParam();
  opener->script("a", {.seconds = 100.0});
  send(Cmd::Load{"a", 100.0, 0.0f});
  play(0.3);
  send(Cmd::Seek{requested});
  settle_seek();
  ASSERT_EQ(opener->seeks("a").size(), 1u);
  // Compared exactly, since the bounding must hand an ordinary target such as 42.5 through
  // unchanged.
  EXPECT_EQ(opener->seeks("a")[0], passed_on);
  // The streamed message is evaluated only when the check fails, that is when an error exists, so
  // the dereference does not touch an empty optional.
  EXPECT_FALSE(now().error.has_value()) << *now().error;
}

// The bounds are 0 and 1e9 seconds, not the track's length: 1e300 reaches this 100 s source as
// 1e9. NaN has no order, so clamping alone would not settle it; it becomes 0.
INSTANTIATE_TEST_SUITE_P(Cases, PlayerSeek,
                         ::testing::Values(SeekCase{-5.0, 0.0}, SeekCase{std::nan(""), 0.0},
                                           SeekCase{42.5, 42.5}, SeekCase{1e300, 1e9},
                                           SeekCase{std::numeric_limits<double>::infinity(), 1e9}));

TEST_F(PlayerCoreTest, SeekMovesThePositionAndAFailedSeekReportsIt) {
  opener->script("a", {.seconds = 100.0});
  opener->script("stuck", {.seconds = 100.0, .seek_error = std::string("not seekable")});
  send(Cmd::Load{"a", 100.0, 0.0f});
  play(0.5);
  send(Cmd::Seek{40.0});
  // The target is published before the seek is known to have worked. After a failure, as with the
  // second track, the position has to fall back to where the sound really is, about 1.0, and
  // playing goes on.
  EXPECT_NEAR(now().position, 40.0, 0.15);
  settle_seek();
  play(1.0);
  EXPECT_NEAR(now().position, 41.0, 0.15);

  send(Cmd::Load{"stuck", 100.0, 0.0f});
  play(1.0);
  send(Cmd::Seek{40.0});
  settle_seek();
  EXPECT_EQ(now().error, "seek: not seekable");
  EXPECT_NEAR(now().position, 1.0, 0.15);
  EXPECT_TRUE(now().playing);
}

TEST_F(PlayerCoreTest, SeekThatNeverCompletesGivesUpWithAnError) {
  // The old core goes first, so that two cores do not share the backend, ring and status while the
  // new one starts.
  core.reset();
  auto deps = dependencies();
  // settle_seek leaves clock_now alone, so this timeout has to run out without it. It must also
  // stay well under the helper's 5 s, or the wait would end first.
  deps.seek_timeout = std::chrono::milliseconds(300);
  core = PlayerCore::start(std::move(deps), status);
  opener->script("hangs", {.seconds = 100.0, .seek_hangs = true});
  send(Cmd::Load{"hangs", 100.0, 0.0f});
  play(0.5);
  send(Cmd::Seek{50.0});
  EXPECT_NEAR(now().position, 50.0, 1e-9);  // shown at once, while the seek is under way
  settle_seek();
  EXPECT_EQ(now().error, "seek: timed out");
  // The 0.5 s played before the seek, not the 50 that was shown meanwhile.
  EXPECT_NEAR(now().position, 0.5, 0.15);
  send(Cmd::Volume{0.5f});  // the loop carries on
  EXPECT_EQ(core->volume(), 0.5f);
}

TEST_F(PlayerCoreTest, SeekAfterTheTrackEndedIsAnErrorUntilTheNextLoad) {
  opener->script("a", {.seconds = 0.3});
  send(Cmd::Load{"a", 0.3, 0.0f});
  play(0.6);
  ASSERT_TRUE(now().ended);
  // Refused within this one send, so there is nothing to wait for with settle_seek.
  send(Cmd::Seek{0.0});
  ASSERT_TRUE(now().error.has_value());
  EXPECT_TRUE(now().error->starts_with("seek: ")) << *now().error;
  send(Cmd::Load{"a", 0.3, 0.0f});
  EXPECT_FALSE(now().error.has_value());
}

// Loads and preloads draw from one counter that wraps after 3: 1, 2, 3, 0, 1.
TEST_F(PlayerCoreTest, SlotsRotateFromOneAcrossLoadsAndPreloads) {
  opener->script("a", {});
  send(Cmd::Load{"a", 30.0, 0.0f});
  send(Cmd::Preload{"a", 30.0, 0.0f});
  // The preload's open has to run before the next Load; otherwise it would be overtaken and slot 2
  // would be missing from the list. The Load that follows opens the track anew on slot 3 even
  // though the same one was prepared.
  runner.run_all();
  send(Cmd::Load{"a", 30.0, 0.0f});
  send(Cmd::Load{"a", 30.0, 0.0f});
  send(Cmd::Load{"a", 30.0, 0.0f});
  EXPECT_EQ(opener->slots(), (std::vector<unsigned>{1, 2, 3, 0, 1}));
}

TEST_F(PlayerCoreTest, FailedLoadLeavesNoSinkAndTheError) {
  opener->script("bad", {.open_error = std::string("download failed")});
  send(Cmd::Load{"bad", 180.0, 0.0f});
  auto s = now();
  EXPECT_FALSE(s.playing);
  EXPECT_FALSE(s.loading);
  EXPECT_EQ(s.error, "download failed");
  // The duration comes from the command, so it is known although nothing was opened.
  EXPECT_EQ(s.duration, 180.0);
  // Play does not try the failed track again; that takes another Load.
  send(Cmd::Play{});
  EXPECT_FALSE(now().playing);
  EXPECT_EQ(core->sink(), nullptr);
}

// A Load carries its own wish to play and overrides an earlier Pause.
TEST_F(PlayerCoreTest, LoadWhilePausedPlaysTheNewTrack) {
  opener->script("a", {});
  opener->script("b", {.value = 0.3f});
  send(Cmd::Load{"a", 30.0, 0.0f});
  send(Cmd::Pause{});
  EXPECT_FALSE(now().playing);
  send(Cmd::Load{"b", 30.0, 0.0f});
  EXPECT_TRUE(now().playing);
  EXPECT_NEAR(play(0.3).back(), 0.3f, 1e-6f);
}

struct GaplessCase {
  double duration;  // the current track's duration as given
  double played;    // seconds played before the preload is ready
  bool appended;    // whether the next step appends it
};

class PlayerGapless : public PlayerCoreTest, public ::testing::WithParamInterface<GaplessCase> {};

TEST_P(PlayerGapless, PreparedTrackIsQueuedWhenLessThanTwelveSecondsRemain) {
  const auto [duration, played, appended] = GetParam();
  // The source holds 40 s while the command says at most 30, so the decision must rest on the
  // duration as given and the source cannot run dry during the longest case.
  opener->script("a", {.seconds = 40.0});
  opener->script("b", {});
  send(Cmd::Load{"a", duration, 0.0f});
  if (played > 0) play(played);
  send(Cmd::Preload{"b", 30.0, 0.0f});
  EXPECT_FALSE(core->has_pending_preload());  // still opening
  runner.run_all();
  core->step();
  EXPECT_EQ(core->next_appended(), appended);
  // The sink counts the playing track too: 1 is the current one alone, 2 means the next is queued
  // behind it.
  EXPECT_EQ(core->sink()->len(), appended ? 2u : 1u);
}

// Zero or a negative duration means the time left is unknown, and the track is queued at once. NaN
// does not take that path, nor does it count as less than twelve seconds left, so nothing is
// queued.
INSTANTIATE_TEST_SUITE_P(Cases, PlayerGapless,
                         ::testing::Values(GaplessCase{30.0, 10.0, false},  // 20 s left
                                           GaplessCase{30.0, 18.3, true},   // 11.7 s left
                                           GaplessCase{0.0, 0.0, true}, GaplessCase{-1.0, 0.0, true},
                                           GaplessCase{std::nan(""), 0.0, false}));

TEST_F(PlayerCoreTest, PreparedTrackWaitsUntilTwelveSecondsRemain) {
  opener->script("a", {.seconds = 20.0});
  opener->script("b", {});
  send(Cmd::Load{"a", 20.0, 0.0f});
  send(Cmd::Preload{"b", 30.0, 0.0f});
  runner.run_all();
  // 7.5 s played leaves 12.5, still too much; one more second leaves 11.5. The steps inside play
  // do the queueing, with no further command.
  play(7.5);
  EXPECT_FALSE(core->next_appended());
  play(1.0);
  EXPECT_TRUE(core->next_appended());
}

TEST_F(PlayerCoreTest, HandOverCountsMovesDurationAndPlaysTheNextGainFromItsFirstSample) {
  opener->script("a", {.seconds = 1.0, .value = 0.2f});
  opener->script("b", {.seconds = 30.0, .value = 0.2f});
  send(Cmd::Load{"a", 1.0, 0.0f});
  send(Cmd::Preload{"b", 30.0, -6.0f});
  runner.run_all();
  // The whole of a is shorter than twelve seconds, so this first step after the open already
  // queues b.
  core->step();
  ASSERT_TRUE(core->next_appended());
  const auto out = play(1.5);
  // The join: the last frame of a at full level, then b at its own gain, nothing in between.
  const std::size_t join = kRate * 2;
  EXPECT_NEAR(out[join - 1], 0.2f, 1e-6f);
  EXPECT_NEAR(out[join], 0.2f * 0.501187f, 1e-6f);
  for (std::size_t i = 0; i < out.size(); ++i)
    ASSERT_NEAR(out[i], i < join ? 0.2f : 0.2f * 0.501187f, 1e-6f) << "sample " << i;
  const auto s = now();
  EXPECT_EQ(s.track_counter, 1u);
  EXPECT_EQ(s.duration, 30.0);
  EXPECT_NEAR(s.position, 0.5, 0.15);
  EXPECT_TRUE(s.playing);
  // The queued track has become the current one, which leaves room for another preload.
  EXPECT_FALSE(core->next_appended());
}

// The loop may notice the hand-over late (it was busy, or asleep for 200 ms); the new track's
// position still counts from its own first sample.
TEST_F(PlayerCoreTest, PositionAfterALateNoticedHandOverCountsFromTheJoin) {
  opener->script("a", {.seconds = 1.0});
  opener->script("b", {.seconds = 30.0});
  send(Cmd::Load{"a", 1.0, 0.0f});
  send(Cmd::Preload{"b", 30.0, 0.0f});
  runner.run_all();
  core->step();
  ASSERT_TRUE(core->next_appended());
  auto device = backend.last_device();
  // 18 chunks are 86400 frames, or 1.8 s: one second of a and 0.8 s of b. Counting from the moment
  // the step notices would give about 0, outside the tight 0.02.
  for (int i = 0; i < 18; ++i) device->render(kChunk);  // 1.8 s with no step in between
  core->step();
  EXPECT_EQ(now().track_counter, 1u);
  EXPECT_NEAR(now().position, 0.8, 0.02);
}

TEST_F(PlayerCoreTest, EndedIsLatchedUntilTheNextLoad) {
  opener->script("a", {.seconds = 0.5});
  send(Cmd::Load{"a", 0.5, 0.0f});
  play(1.0);
  auto s = now();
  EXPECT_TRUE(s.ended);
  EXPECT_FALSE(s.playing);
  EXPECT_FALSE(s.error.has_value());
  // Further steps and a Play after the end must not clear the flag or start the track over.
  play(0.5);
  send(Cmd::Play{});
  EXPECT_TRUE(now().ended);
  send(Cmd::Load{"a", 0.5, 0.0f});
  EXPECT_FALSE(now().ended);
  EXPECT_TRUE(now().playing);
}

// The source breaks off at 0.5 s although 180 s were announced. What was received is played out,
// and the status then carries both the end and its cause.
TEST_F(PlayerCoreTest, CutStreamEndsTheTrackWithTheError) {
  opener->script("cut", {.seconds = 0.5, .cut_error = std::string("download failed")});
  send(Cmd::Load{"cut", 180.0, 0.0f});
  play(1.0);
  const auto s = now();
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(s.error, "download failed");
}

TEST_F(PlayerCoreTest, TwoPreloadsKeepOnlyTheSecond) {
  opener->script("a", {});
  opener->script("b", {.value = 0.3f});
  opener->script("c", {.value = 0.6f});
  send(Cmd::Load{"a", 0.0, 0.0f});  // no duration: a prepared track is queued at once
  send(Cmd::Preload{"b", 30.0, 0.0f});
  send(Cmd::Preload{"c", 30.0, 0.0f});
  EXPECT_EQ(opener->slots(), (std::vector<unsigned>{1}));  // the opens have not run yet
  runner.run_all();  // b was replaced before its open began: it never opens
  core->step();
  // Slots are taken when the command arrives, not when the open begins. So b used up slot 2
  // without opening, and c opens on 3.
  EXPECT_EQ(opener->slots(), (std::vector<unsigned>{1, 3}));
  ASSERT_TRUE(core->next_appended());
  EXPECT_EQ(core->sink()->len(), 2u);
}

// Jobs may finish in another order than they were asked for. Whatever b's job does once c is
// queued, it must neither join the queue nor stay behind as prepared.
TEST_F(PlayerCoreTest, LaterOpenOfAnEarlierPreloadIsThrownAway) {
  opener->script("a", {});
  opener->script("b", {});
  opener->script("c", {});
  send(Cmd::Load{"a", 0.0, 0.0f});
  send(Cmd::Preload{"b", 30.0, 0.0f});
  send(Cmd::Preload{"c", 30.0, 0.0f});
  runner.run_last();  // c is ready first
  core->step();
  ASSERT_TRUE(core->next_appended());
  runner.run_next();  // b arrives late
  core->step();
  EXPECT_EQ(core->sink()->len(), 2u);
  EXPECT_FALSE(core->has_pending_preload());
}

TEST_F(PlayerCoreTest, FailingSecondPreloadLeavesNothingPrepared) {
  // Sixty seconds left keeps b prepared but not queued; with a short or unknown duration it would
  // go into the sink and has_pending_preload would be false.
  opener->script("a", {.seconds = 60.0});
  opener->script("b", {});
  opener->script("bad", {.open_error = std::string("download failed")});
  send(Cmd::Load{"a", 60.0, 0.0f});
  send(Cmd::Preload{"b", 30.0, 0.0f});
  runner.run_all();
  core->step();
  EXPECT_TRUE(core->has_pending_preload());
  send(Cmd::Preload{"bad", 30.0, 0.0f});
  EXPECT_FALSE(core->has_pending_preload());  // dropped when the new one arrives
  runner.run_all();
  core->step();
  EXPECT_FALSE(core->has_pending_preload());
  // A failed preload does not disturb the playing track, so its error stays out of the status.
  EXPECT_FALSE(now().error.has_value());
}

struct OvertakeCase {
  const char* name;
  Cmd::Variant command;  // arrives while the preload is still opening
};

// Found by argument-dependent lookup, so it has to sit in the namespace of OvertakeCase. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const OvertakeCase& c, std::ostream* os) {
  *os << c.name;
}

class PreloadOvertaken : public PlayerCoreTest, public ::testing::WithParamInterface<OvertakeCase> {};

TEST_P(PreloadOvertaken, OpenThatFinishesAfterItIsThrownAway) {
  opener->script("a", {.seconds = 60.0});
  opener->script("b", {});
  // With duration 0 an accepted preload would be queued by the next step, so a sink length of 1
  // proves that b was thrown away.
  send(Cmd::Load{"a", 0.0, 0.0f});
  send(Cmd::Preload{"b", 30.0, 0.0f});
  send(GetParam().command);
  runner.run_all();
  core->step();
  EXPECT_FALSE(core->has_pending_preload());
  EXPECT_FALSE(core->next_appended());
  EXPECT_EQ(core->sink()->len(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreloadOvertaken,
                         ::testing::Values(OvertakeCase{"Load", Cmd::Load{"a", 0.0, 0.0f}},
                                           OvertakeCase{"Device", Cmd::Device{"Beta"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PlayerCoreTest, PreloadAfterTheAppendIsDiscardedWithoutPublishing) {
  opener->script("a", {});
  opener->script("b", {});
  send(Cmd::Load{"a", 0.0, 0.0f});
  send(Cmd::Preload{"b", 30.0, 0.0f});
  runner.run_all();
  core->step();
  ASSERT_TRUE(core->next_appended());
  // Rendered without a step, so the published position is now out of date. If handle published
  // anything, the comparison at the end would show it.
  backend.last_device()->render(kChunk);
  const auto before = now();
  EXPECT_FALSE(core->handle(Cmd{Cmd::Preload{"b", 30.0, 0.0f}}));
  // No new open was asked for, and the two slots on record belong to a and b.
  EXPECT_EQ(runner.waiting(), 0u);
  EXPECT_EQ(opener->slots().size(), 2u);
  EXPECT_EQ(now().position, before.position);
}

TEST_F(PlayerCoreTest, DeviceSwitchWhilePausedKeepsPositionAndStaysSilent) {
  opener->script("a", {.seconds = 100.0, .value = 0.5f});
  send(Cmd::Load{"a", 100.0, 0.0f});
  play(3.0);
  send(Cmd::Pause{});
  send(Cmd::Device{"Beta"});
  auto beta = backend.last_device();
  EXPECT_EQ(beta->name(), "Beta");
  EXPECT_EQ(now().device, "Beta");
  EXPECT_EQ(opener->slots(), (std::vector<unsigned>{1, 2}));  // opened again on the next slot
  // Changing the device means opening the track again and seeking it to the old position, which is
  // done by the time send returns.
  ASSERT_EQ(opener->seeks("a").size(), 1u);
  EXPECT_NEAR(opener->seeks("a")[0], 3.0, 0.11);
  EXPECT_NEAR(now().position, 3.0, 0.11);
  EXPECT_FALSE(now().playing);
  // Paused output is exact zeros, so equality is right here; a single stray sample from the
  // reopened track would fail.
  for (float sample : play(0.5)) ASSERT_EQ(sample, 0.0f);
  send(Cmd::Play{});
  EXPECT_NEAR(play(0.5).back(), 0.5f, 1e-6f);
  EXPECT_NEAR(now().position, 3.5, 0.15);
}

TEST_F(PlayerCoreTest, DeviceSwitchWhilePlayingGoesOnAtTheKeptPosition) {
  opener->script("a", {.seconds = 100.0, .value = 0.5f});
  send(Cmd::Load{"a", 100.0, 0.0f});
  play(2.0);
  // Kept so the old device can still be asked, after the switch, whether it was closed.
  auto alpha = backend.last_device();
  send(Cmd::Device{"Beta"});
  EXPECT_EQ(backend.last_device()->name(), "Beta");
  EXPECT_EQ(now().device, "Beta");
  EXPECT_TRUE(now().playing);
  EXPECT_NEAR(play(0.5).back(), 0.5f, 1e-6f);
  EXPECT_NEAR(now().position, 2.5, 0.15);
  EXPECT_FALSE(alpha->is_open());
}

// A name no device has is a device that cannot be opened: said so, and nothing changes.
TEST_F(PlayerCoreTest, UnknownDeviceNameKeepsTheDeviceThatPlays) {
  opener->script("a", {.seconds = 100.0, .value = 0.5f});
  send(Cmd::Load{"a", 100.0, 0.0f});
  send(Cmd::Device{"Beta"});
  play(1.0);
  // Beta was chosen first so that keeping the device differs visibly from falling back to the
  // default.
  send(Cmd::Device{"Gamma"});
  EXPECT_EQ(now().error, "device: no output device named \"Gamma\"");
  EXPECT_EQ(now().device, "Beta");
  EXPECT_EQ(backend.last_device()->name(), "Beta");
  EXPECT_TRUE(backend.last_device()->is_open());
  EXPECT_NEAR(play(0.5).back(), 0.5f, 1e-6f);
  EXPECT_NEAR(now().position, 1.5, 0.15);
}

TEST_F(PlayerCoreTest, DeviceThatFailsToOpenKeepsTheOldOnePlaying) {
  opener->script("a", {.seconds = 100.0, .value = 0.5f});
  send(Cmd::Load{"a", 100.0, 0.0f});
  play(0.5);
  backend.fail_open("Beta", "device busy");
  send(Cmd::Device{"Beta"});
  EXPECT_EQ(now().error, "device: device busy");
  // Empty stands for the default device; the name that failed to open must not be recorded as
  // chosen.
  EXPECT_EQ(now().device, "");
  EXPECT_NEAR(play(0.5).back(), 0.5f, 1e-6f);
  EXPECT_NEAR(now().position, 1.0, 0.15);
}

TEST_F(PlayerCoreTest, DeviceSwitchWhoseRestartFailsTriesAgainNextTime) {
  opener->script("a", {.seconds = 100.0});
  send(Cmd::Load{"a", 100.0, 0.0f});
  play(0.5);
  // Scripting the same name again changes what the next open yields. The switch needs such an
  // open, so Beta itself opens but the track does not, and the error has no "device: " prefix.
  opener->script("a", {.open_error = std::string("download failed")});
  send(Cmd::Device{"Beta"});
  EXPECT_EQ(now().error, "download failed");
  EXPECT_EQ(core->sink(), nullptr);
  // The track's source works again, but nothing is retried until the next Device command asks for
  // it.
  opener->script("a", {.seconds = 100.0});
  send(Cmd::Device{"Alpha"});
  // Without a sink there was no pause state to keep: the track is back, paused at its start.
  ASSERT_NE(core->sink(), nullptr);
  EXPECT_TRUE(core->sink()->is_paused());
  EXPECT_FALSE(now().error.has_value());
  send(Cmd::Play{});
  EXPECT_TRUE(now().playing);
}

// The ring reports the format of the track being heard, not the device's fixed 48000 Hz. Queueing
// b at the start must leave it alone: at 0.5 s it still says 48000 and two channels, at 1.5 s it
// says 44100 and one.
TEST_F(PlayerCoreTest, RingTakesTheNextTracksFormatWhenItIsHeard) {
  opener->script("a", {.format = {48000, 2}, .seconds = 1.0});
  opener->script("b", {.format = {44100, 1}, .seconds = 5.0});
  send(Cmd::Load{"a", 1.0, 0.0f});
  send(Cmd::Preload{"b", 5.0, 0.0f});
  runner.run_all();
  core->step();
  ASSERT_TRUE(core->next_appended());
  play(0.5);
  EXPECT_EQ(ring.snapshot().sample_rate, 48000u);
  EXPECT_EQ(ring.snapshot().channels, 2u);
  play(1.0);
  EXPECT_EQ(ring.snapshot().sample_rate, 44100u);
  EXPECT_EQ(ring.snapshot().channels, 1u);
  EXPECT_EQ(ring.snapshot().samples[0], 0.1f);
}

// The core with its loads run when the test says (or on threads of their own).
class PlayerCoreOpens : public PlayerCoreTest {
 protected:
  // Does not call the base SetUp, which would start a core without run_load first.
  void SetUp() override {
    auto deps = dependencies();
    deps.run_load = loads.runner();
    core = PlayerCore::start(std::move(deps), status);
    ASSERT_TRUE(core);
  }
  ManualRunner loads;
};

TEST_F(PlayerCoreOpens, LoadsOvertakenBeforeTheyOpenAreDroppedAndTheLastOneWins) {
  for (const char* url : {"a", "b", "c"}) opener->script(url, {.value = 0.25f});
  send(Cmd::Load{"a", 30.0, 0.0f});
  send(Cmd::Load{"b", 40.0, 0.0f});
  send(Cmd::Load{"c", 50.0, 0.0f});
  auto s = now();
  EXPECT_TRUE(s.loading);
  EXPECT_TRUE(s.playing);  // about to play: no flicker to paused while it opens
  EXPECT_EQ(s.duration, 50.0);
  loads.run_all();
  core->step();
  // Each of the three took a slot on arrival, so the single open is c on slot 3. The first two
  // jobs still run but find themselves overtaken.
  EXPECT_EQ(opener->opens(), (std::vector<std::pair<std::string, unsigned>>{{"c", 3}}));
  s = now();
  EXPECT_FALSE(s.loading);
  EXPECT_TRUE(s.playing);
  EXPECT_NEAR(play(0.2).back(), 0.25f, 1e-6f);
}

TEST_F(PlayerCoreOpens, CommandsWhileATrackOpensApplyOnceItPlays) {
  opener->script("a", {.seconds = 100.0, .value = 0.5f});
  send(Cmd::Load{"a", 100.0, 0.0f});
  // None of these has a sink to act on yet. The status shows them at once, and the core has to
  // remember them until the open is done.
  send(Cmd::Pause{});
  send(Cmd::Seek{42.0});
  send(Cmd::Volume{0.5f});
  auto s = now();
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.position, 42.0);
  loads.run_all();
  core->step();
  settle_seek();
  // The remembered seek reaches the source exactly once, after the open.
  EXPECT_EQ(opener->seeks("a"), (std::vector<double>{42.0}));
  EXPECT_NEAR(now().position, 42.0, 1e-6);
  for (float sample : play(0.3)) ASSERT_EQ(sample, 0.0f);  // still paused
  send(Cmd::Play{});
  EXPECT_NEAR(play(0.3).back(), 0.25f, 1e-6f);
  EXPECT_NEAR(now().position, 42.3, 0.15);
}

// An open that hangs (a stalled server) holds up nothing: the status keeps being published,
// Pause takes effect, and a new Load asks the stalled open to stop and plays.
TEST_F(PlayerCoreTest, StalledOpenHoldsUpNoCommand) {
  ThreadRunner threads;
  core.reset();
  auto deps = dependencies();
  deps.run_load = threads.runner();
  core = PlayerCore::start(std::move(deps), status);
  opener->script("stalled", {.open_blocks = true});
  opener->script("a", {.value = 0.5f});
  send(Cmd::Load{"stalled", 30.0, 0.0f});
  // The stalled open must really have begun; otherwise the later Load would drop it unopened and
  // the count of cancelled opens would be 0, not 1.
  for (int i = 0; i < 500 && opener->opens().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // play uses the backend's last device, so the output has to be open already while the track is
  // not.
  play(0.4);  // the loop goes on stepping
  EXPECT_TRUE(now().loading);
  EXPECT_TRUE(now().playing);
  send(Cmd::Pause{});
  EXPECT_FALSE(now().playing);
  send(Cmd::Play{});
  send(Cmd::Load{"a", 30.0, 0.0f});
  for (int i = 0; i < 500 && core->is_loading(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    core->step();
  }
  EXPECT_FALSE(now().loading);
  EXPECT_TRUE(now().playing);
  EXPECT_NEAR(play(0.2).back(), 0.5f, 1e-6f);
  EXPECT_EQ(opener->cancelled(), 1u);
  // The threads object is a local and would be destroyed before the fixture's core if the core
  // were left to the fixture.
  core.reset();  // before the runner joins its threads
}

TEST_F(PlayerCoreTest, SeekOvertakenBeforeItBeginsIsDroppedAndTheLastOneWins) {
  // The delay keeps the first seek running long enough for the next two to arrive; the 2 ms
  // polling below is short against it.
  opener->script("a", {.seconds = 100.0, .seek_delay = std::chrono::milliseconds(300)});
  send(Cmd::Load{"a", 100.0, 0.0f});
  play(0.2);
  send(Cmd::Seek{10.0});
  // Once the first one is under way, the next two come while it is.
  for (int i = 0; i < 500 && opener->seeks("a").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  send(Cmd::Seek{20.0});
  send(Cmd::Seek{30.0});
  EXPECT_EQ(now().position, 30.0);
  settle_seek();
  // A seek that has begun runs to its end. Of those waiting behind it the newest replaces the
  // others, so 20 never reaches the source although the position moved to each target.
  EXPECT_EQ(opener->seeks("a"), (std::vector<double>{10.0, 30.0}));
  play(0.5);
  EXPECT_NEAR(now().position, 30.5, 0.15);
}

// However long after the end, and whatever comes then, the position stays at the end.
TEST_F(PlayerCoreTest, PositionStaysAtTheEndAfterTheTrackEnded) {
  opener->script("a", {.seconds = 1.0});
  opener->script("b", {.seconds = 0.5});
  send(Cmd::Load{"a", 1.0, 0.0f});
  send(Cmd::Preload{"b", 0.5, 0.0f});
  runner.run_all();
  // b is queued by the first step in here. The two tracks last 1.5 s, so 0.5 s of output follows
  // the end, and 1.5 s more comes below; none of it may count towards the position.
  play(2.0);
  ASSERT_EQ(now().track_counter, 1u);
  ASSERT_TRUE(now().ended);
  EXPECT_NEAR(now().position, 0.5, 0.02);
  play(1.0);
  send(Cmd::Device{"Beta"});
  play(0.5);
  const auto s = now();
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(s.duration, 0.5);
  EXPECT_NEAR(s.position, 0.5, 0.02);
  EXPECT_LE(s.position, s.duration);
}

TEST_F(PlayerCoreTest, DevicePluggedInLaterIsListedAndCanBeChosen) {
  opener->script("a", {.seconds = 100.0, .value = 0.5f});
  send(Cmd::Load{"a", 100.0, 0.0f});
  // One step is enough to list the new device; the clock does not have to move.
  backend.plug("Gamma");
  core->step();
  EXPECT_EQ(now().devices, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  send(Cmd::Device{"Gamma"});
  EXPECT_EQ(backend.last_device()->name(), "Gamma");
  EXPECT_EQ(now().device, "Gamma");
  EXPECT_NEAR(play(0.2).back(), 0.5f, 1e-6f);
}

struct LostCase {
  const char* name;
  bool paused;
};

class PlayerLostDevice : public PlayerCoreTest, public ::testing::WithParamInterface<LostCase> {};

// The device in use is unplugged: the default takes over where the track stood, paused or not.
TEST_P(PlayerLostDevice, DefaultTakesOverAtTheKeptPosition) {
  const bool paused = GetParam().paused;
  opener->script("a", {.seconds = 100.0, .value = 0.5f});
  send(Cmd::Load{"a", 100.0, 0.0f});
  send(Cmd::Device{"Beta"});
  play(2.0);
  if (paused) send(Cmd::Pause{});
  // Held on to because last_device will return another one after the takeover, and the two are
  // compared.
  auto beta = backend.last_device();
  backend.unplug("Beta");
  // If these 0.5 s counted, the position would read 2.5, outside the tolerance of 0.11.
  for (int i = 0; i < 5; ++i) beta->render(kChunk);  // a lost device plays nothing on
  core->step();
  EXPECT_EQ(now().devices, (std::vector<std::string>{"Alpha"}));
  EXPECT_NEAR(now().position, 2.0, 0.11);
  EXPECT_FALSE(now().error.has_value());
  // When paused, the new device is checked only after Play, so the core is free to leave the
  // default closed until sound is wanted.
  if (paused) {
    EXPECT_FALSE(now().playing);
    send(Cmd::Play{});
  }
  EXPECT_EQ(now().device, "");
  ASSERT_NE(backend.last_device(), beta);
  EXPECT_EQ(backend.last_device()->name(), "");
  EXPECT_TRUE(now().playing);
  EXPECT_NEAR(play(0.5).back(), 0.5f, 1e-6f);
  EXPECT_NEAR(now().position, 2.5, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerLostDevice,
                         ::testing::Values(LostCase{"playing", false}, LostCase{"paused", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The sound server goes away while a track plays on Beta: the status says so and not "playing",
// and once the server is back the track goes on by itself, on Beta, where it stood.
TEST_F(PlayerCoreTest, SoundServerRestartResumesOnTheSameDevice) {
  opener->script("a", {.seconds = 100.0, .value = 0.5f});
  send(Cmd::Load{"a", 100.0, 0.0f});
  send(Cmd::Device{"Beta"});
  play(1.0);
  backend.set_server_down(true);
  core->step();
  // Each round lets one retry fail and expects the same status again: error kept, list empty,
  // position unmoved.
  for (int i = 0; i < 4; ++i) {
    const auto s = now();
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(s.error, "no sound server");
    EXPECT_TRUE(s.devices.empty());
    EXPECT_NEAR(s.position, 1.0, 0.11);
    advance(timings.retry_wanted);
    core->step();
  }
  backend.set_server_down(false);
  // No command is sent after the server returns; this one due retry has to bring back the device,
  // the track and its position.
  advance(timings.retry_wanted);
  core->step();
  const auto s = now();
  EXPECT_TRUE(s.playing);
  EXPECT_FALSE(s.error.has_value());
  EXPECT_EQ(s.device, "Beta");
  EXPECT_EQ(backend.last_device()->name(), "Beta");
  EXPECT_NEAR(play(0.5).back(), 0.5f, 1e-6f);
  EXPECT_NEAR(now().position, 1.5, 0.15);
}

// Started before the sound server (as at login): the player stays, says why nothing plays, and
// the track plays once the server is up, found by the next try or the next command.
TEST_F(PlayerCoreTest, NoSoundServerAtStartThenTheTrackPlaysOnceItComes) {
  // The core from SetUp found a running server, so it is replaced by one that starts without it.
  // Neither opened a device before the Load, hence the count of 0 below.
  core.reset();
  backend.set_server_down(true);
  core = PlayerCore::start(dependencies(), status);
  EXPECT_EQ(now().error, "no sound server");
  EXPECT_TRUE(now().devices.empty());
  opener->script("a", {.seconds = 100.0, .value = 0.5f});
  send(Cmd::Load{"a", 100.0, 0.0f});
  EXPECT_FALSE(now().playing);
  EXPECT_EQ(now().error, "no sound server");
  EXPECT_EQ(backend.open_count(), 0u);
  backend.set_server_down(false);
  advance(timings.retry_wanted);
  core->step();
  EXPECT_TRUE(now().playing);
  EXPECT_FALSE(now().error.has_value());
  EXPECT_EQ(now().devices, (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_NEAR(play(0.3).back(), 0.5f, 1e-6f);
}

TEST_F(PlayerCoreTest, DeviceCommandReachesASoundServerThatCameLater) {
  core.reset();
  backend.set_server_down(true);
  core = PlayerCore::start(dependencies(), status);
  send(Cmd::Device{"Beta"});
  EXPECT_EQ(now().error, "device: no sound server");
  backend.set_server_down(false);
  // The clock has not moved, so this cannot be the timed retry: the command itself looks for the
  // server. It also opens the device although no track was loaded.
  send(Cmd::Device{"Beta"});
  EXPECT_EQ(now().device, "Beta");
  EXPECT_EQ(backend.last_device()->name(), "Beta");
}

// Paused or ended for a while, the device closes; the next play opens it again and goes on from
// the very sample where it stood.
TEST_F(PlayerCoreTest, IdleDeviceClosesAndOpensAgainOnPlay) {
  opener->script("a", {.seconds = 100.0, .value = 0.5f});
  opener->script("short", {.seconds = 0.2});
  send(Cmd::Load{"a", 100.0, 0.0f});
  play(1.0);
  send(Cmd::Pause{});
  const double paused_at = now().position;
  auto first = backend.last_device();
  // Idle time counts from the Pause. One millisecond short of the limit the device stays open;
  // reaching it exactly closes it.
  advance(timings.idle_close - std::chrono::milliseconds(1));
  core->step();
  EXPECT_TRUE(first->is_open());
  advance(std::chrono::milliseconds(1));
  core->step();
  EXPECT_FALSE(first->is_open());
  EXPECT_EQ(now().device, "");
  send(Cmd::Play{});
  ASSERT_NE(backend.last_device(), first);
  EXPECT_TRUE(backend.last_device()->is_open());
  // Nothing is lost or repeated by closing: the position is the same number, and the first sample
  // rendered afterwards is already at full level, with no silence before it.
  EXPECT_DOUBLE_EQ(now().position, paused_at);
  EXPECT_TRUE(now().playing);
  EXPECT_NEAR(play(0.5).front(), 0.5f, 1e-6f);
  EXPECT_NEAR(now().position, paused_at + 0.5, 0.11);

  // A track that has ended leaves the device idle as a pause does, and the same limit closes it.
  send(Cmd::Load{"short", 0.2, 0.0f});
  play(0.5);
  ASSERT_TRUE(now().ended);
  advance(timings.idle_close);
  core->step();
  core->step();
  EXPECT_FALSE(backend.last_device()->is_open());
}

}  // namespace
}  // namespace nuvex::player
