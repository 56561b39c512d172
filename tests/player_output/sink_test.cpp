// Sinks on the null backend: what is rendered, sample by sample, and what the player reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "player/output/null_backend.hpp"
#include "player/output/output_stream.hpp"
#include "player/output/sink.hpp"
#include "test_sources.hpp"

namespace {

using nuvex::output::NullBackend;
using nuvex::output::NullDevice;
using nuvex::output::SampleFormat;
using nuvex::output::Sink;
using nuvex::output::SourceOptions;
using nuvex::test::RampSource;
using Ramp = RampSource::Options;

// RampSource defaults to the same rate, so a frame count divided by this is a position in seconds,
// and a seek to 0.5 s lands on frame 24000.
constexpr int kRate = 48000;

// Each test gets its own backend, stream and null device. Playback advances by the frames a test
// asks the device to render, not by a clock, so expected output can be given frame by frame.
class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = nuvex::output::open_output_stream(backend_, "");
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can dereference
    // stream_ without checking it.
    ASSERT_TRUE(opened.ok()) << opened.error();
    stream_ = std::move(opened.value());
    device_ = backend_.last_device();
  }

  // Appends a ramp and returns it (owned by the sink) so a test can release a stall.
  RampSource* append(Sink& sink, const Ramp& ramp, SourceOptions options = {}) {
    auto source = std::make_unique<RampSource>(ramp);
    // The pointer is taken before the move, as `source` is empty afterwards. It is good only while
    // the sink still keeps the source, so tests use it on a source that has not finished or been
    // stopped.
    RampSource* raw = source.get();
    sink.append(std::move(source), std::move(options));
    return raw;
  }

  // Renders `frames` frames in pieces of odd sizes, like a device would.
  std::vector<float> render(std::size_t frames, std::size_t piece = 333) {
    std::vector<float> out;
    while (frames > 0) {
      // The last piece is whatever remains: 1000 frames are rendered as 333, 333, 333 and 1. The
      // result is interleaved stereo, two floats per frame.
      const std::size_t n = std::min(piece, frames);
      const auto block = device_->render(n);
      out.insert(out.end(), block.begin(), block.end());
      frames -= n;
    }
    return out;
  }

  // Starts a seek and waits for its outcome; after `limit` it is given up (and dropped if it has
  // not begun).
  static std::optional<std::string> seek(Sink& sink, double position,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // A refusal comes back at once and ends the attempt. Otherwise the wait yields the outcome,
    // whose error is nullopt on success, so nullopt from this helper means the seek was done.
    if (auto refused = sink.start_seek(position)) return refused;
    if (auto outcome = sink.seek_outcome(limit)) return outcome->error;
    sink.abandon_seek();
    return "timed out";
  }

  // Members are destroyed in reverse order, so the stream goes before the backend it was opened
  // on. Sinks are locals of the test bodies and are gone before either.
  NullBackend backend_;
  std::unique_ptr<nuvex::output::OutputStream> stream_;
  std::shared_ptr<NullDevice> device_;
};

// The expected stereo output of a ramp's frames [from, to).
std::vector<float> ramp_frames(const Ramp& r, std::int64_t from, std::int64_t to, float factor = 1.0F) {
  // Always writes two channels, so it describes a stereo ramp; the mono test builds its expected
  // samples by hand. Results are compared for exact equality, so `factor` is applied as one
  // multiplication, in float.
  std::vector<float> out;
  for (std::int64_t f = from; f < to; ++f) {
    for (int c = 0; c < 2; ++c) out.push_back(RampSource::sample(r, f, c) * factor);
  }
  return out;
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SinkTest, QueuedSourcesFollowEachOtherWithoutAGap) {
  Sink sink(*stream_);
  const Ramp first{.frames = 5000, .base = 0.1F};
  const Ramp second{.frames = 3000, .base = -0.3F};
  append(sink, first);
  append(sink, second);
  EXPECT_EQ(sink.len(), 2U);
  // The two sources hold 8000 frames, so the last 1000 rendered frames are silence, which makes
  // 2000 zero samples.
  const auto out = render(9000);
  const auto expected = concat(concat(ramp_frames(first, 0, 5000), ramp_frames(second, 0, 3000)),
                               std::vector<float>(2000, 0.0F));
  EXPECT_EQ(out, expected);
  EXPECT_EQ(sink.len(), 0U);
}

TEST_F(SinkTest, LengthFallsWhenTheLastFrameOfASourceIsPlayed) {
  Sink sink(*stream_);
  append(sink, {.frames = 4000});
  append(sink, {.frames = 4000});
  // One frame short of the end, the first source must still count; the single frame rendered next
  // is the one that removes it.
  render(3999);
  EXPECT_EQ(sink.len(), 2U);
  render(1);
  EXPECT_EQ(sink.len(), 1U);
  // The queue is already shorter, yet the position still reads the end of the finished source,
  // about 0.083 s. It does not jump to 0 before a frame of the second source is played.
  EXPECT_NEAR(sink.position(), 4000.0 / kRate, 1e-9);
  render(4000);
  EXPECT_EQ(sink.len(), 0U);
}

TEST_F(SinkTest, GainIsPerSourceAndVolumeIsPerSink) {
  Sink sink(*stream_);
  // With step 0 every sample is 0.5, so a level change can only come from gain or volume: 0.5 *
  // 0.5 * 0.8 = 0.2 for the first source, then 0.5 * 0.25 * 0.8 = 0.1 for the second.
  const Ramp first{.frames = 1000, .base = 0.5F, .step = 0};
  const Ramp second{.frames = 1000, .base = 0.5F, .step = 0};
  append(sink, first, {.gain = 0.5F});
  append(sink, second, {.gain = 0.25F});
  sink.set_volume(0.8F);
  const auto out = render(2000);
  // The second source is at its own gain from its very first frame.
  EXPECT_EQ(out,
            concat(ramp_frames(first, 0, 1000, 0.5F * 0.8F), ramp_frames(second, 0, 1000, 0.25F * 0.8F)));
}

TEST_F(SinkTest, NonFiniteVolumeCountsAsSilence) {
  Sink sink(*stream_);
  append(sink, {.frames = 1000, .base = 0.5F});
  for (const float bad : {NAN, INFINITY}) {
    sink.set_volume(bad);
    // The value read back must be the replacement, not what was passed in. The render after the
    // loop then checks the sound with the last bad value, infinity, having been set.
    EXPECT_EQ(sink.volume(), 0.0F);
  }
  const auto out = render(100);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0F; }));
}

TEST_F(SinkTest, PauseRendersSilenceAndKeepsThePlace) {
  Sink sink(*stream_);
  const Ramp ramp{.frames = 10000, .base = 0.1F};
  append(sink, ramp);
  render(1000);
  sink.set_paused(true);
  const auto paused = render(2000);
  EXPECT_TRUE(std::all_of(paused.begin(), paused.end(), [](float v) { return v == 0.0F; }));
  // The 2000 silent frames are not counted: the position stays at 1000 / 48000 s, and playback
  // resumes with frame 1000.
  EXPECT_NEAR(sink.position(), 1000.0 / kRate, 1e-9);
  sink.set_paused(false);
  EXPECT_EQ(render(500), ramp_frames(ramp, 1000, 1500));
}

TEST_F(SinkTest, UnderrunPlaysSilenceAndThePositionCountsOnlyPlayedFrames) {
  Sink sink(*stream_);
  // Frames up to 3,000 arrive; then the source stalls (a download behind).
  const Ramp ramp{.frames = 8000, .base = 0.1F, .stall_at = 3001};
  RampSource* source = append(sink, ramp);
  EXPECT_EQ(render(3000), ramp_frames(ramp, 0, 3000));
  // The device gets what is there and then silence, at once.
  const auto starved = device_->render(1000, /*wait_for_data=*/false);
  // The source stops before frame 3001, so after 3000 played frames exactly one is left. The other
  // 999 of the 1000 requested are silence.
  EXPECT_EQ(starved, concat(ramp_frames(ramp, 3000, 3001), std::vector<float>(2 * 999, 0.0F)));
  EXPECT_NEAR(sink.position(), 3001.0 / kRate, 1e-9);
  // Running dry is not the end of a source: it stays in the queue until its last frame is played.
  EXPECT_EQ(sink.len(), 1U);
  // The release has to come before the next render, which, unlike the call above, does not turn
  // off waiting for data.
  source->release();
  EXPECT_EQ(render(1000), ramp_frames(ramp, 3001, 4001)) << "nothing was skipped";
}

TEST_F(SinkTest, SeekMovesPlaybackAndThePositionReadsTheTarget) {
  Sink sink(*stream_);
  const Ramp ramp{.frames = 48000, .base = 0.1F};
  append(sink, ramp);
  render(2000);
  ASSERT_EQ(seek(sink, 0.5), std::nullopt);
  // The target is reported before any frame from the new place has been rendered. After 1000 more
  // frames the position is 25000 / 48000 s.
  EXPECT_DOUBLE_EQ(sink.position(), 0.5);
  EXPECT_EQ(render(1000), ramp_frames(ramp, 24000, 25000));
  EXPECT_NEAR(sink.position(), 25000.0 / kRate, 1e-9);
}

TEST_F(SinkTest, SeekWhilePausedMakesNoSound) {
  Sink sink(*stream_);
  const Ramp ramp{.frames = 48000, .base = 0.1F};
  append(sink, ramp);
  sink.set_paused(true);
  ASSERT_EQ(seek(sink, 0.25), std::nullopt);
  // These 2000 frames must be silent and must not use up the ramp: after resuming, the first frame
  // heard is still 0.25 * 48000 = 12000.
  const auto paused = render(2000);
  EXPECT_TRUE(std::all_of(paused.begin(), paused.end(), [](float v) { return v == 0.0F; }));
  sink.set_paused(false);
  EXPECT_EQ(render(100), ramp_frames(ramp, 12000, 12100));
}

TEST_F(SinkTest, SeekAfterTheJoinSeeksTheSourceNowPlaying) {
  Sink sink(*stream_);
  const Ramp first{.frames = 1000, .base = 0.1F};
  const Ramp second{.frames = 48000, .base = -0.2F};
  append(sink, first);
  append(sink, second);
  // This plays all 1000 frames of the first source and 500 of the second, so the seek time is
  // measured from the start of the second. Its frame 24000 does not even exist in the first.
  render(1500);
  ASSERT_EQ(seek(sink, 0.5), std::nullopt);
  EXPECT_DOUBLE_EQ(sink.position(), 0.5);
  EXPECT_EQ(render(10), ramp_frames(second, 24000, 24010));
}

TEST_F(SinkTest, SeekReportsWhyItFailed) {
  struct Case {
    const char* what;
    std::optional<Ramp> ramp;  // none: an empty sink
    std::string error;
  };
  const Case cases[] = {
      {"an empty sink", std::nullopt, "nothing is playing"},
      {"the source refuses", Ramp{.seek_error = "cannot seek here"}, "cannot seek here"},
      {"the source never answers", Ramp{.seek_blocks = true}, "timed out"},
  };
  for (const Case& c : cases) {
    // A new sink for each case keeps the blocked seek of the last one away from the others. That
    // seek waits for interrupt(); release() does not end it.
    Sink sink(*stream_);
    if (c.ramp) append(sink, *c.ramp);
    EXPECT_EQ(seek(sink, 1.0, std::chrono::milliseconds(300)), c.error) << c.what;
  }
}

TEST_F(SinkTest, ASeekThatTimesOutDoesNotHappenLater) {
  Sink sink(*stream_);
  const Ramp ramp{.frames = 48000, .base = 0.1F, .stall_at = 3001};
  RampSource* source = append(sink, ramp);
  // Of the 3001 frames that arrive, 3000 are played, which leaves frame 3000 ready. After the
  // dropped seek playback must go on with exactly that frame; a seek carried out late would
  // continue from frame 24000 instead.
  render(3000);
  // The decode-ahead thread is stuck in a pull (a download behind), so the seek cannot start.
  EXPECT_EQ(seek(sink, 0.5, std::chrono::milliseconds(200)), "timed out");
  source->release();
  EXPECT_EQ(render(1000), ramp_frames(ramp, 3000, 4000));
  EXPECT_NEAR(sink.position(), 4000.0 / kRate, 1e-9);
}

TEST_F(SinkTest, PlayedHookSeesTheSourcesOwnSamplesAsTheyArePlayed) {
  // Declared before the sink so that it is destroyed after it, since the hooks held by the sink's
  // sources write into it by reference.
  struct Heard {
    std::vector<float> samples;
    std::vector<SampleFormat> formats;
  } heard;
  const auto hook = [&heard](std::span<const float> samples, SampleFormat format) {
    heard.samples.insert(heard.samples.end(), samples.begin(), samples.end());
    // A format is noted only when it differs from the last one, so the list shows the order of
    // changes rather than one entry per block.
    if (heard.formats.empty() || !(heard.formats.back() == format)) heard.formats.push_back(format);
  };
  Sink sink(*stream_);
  const Ramp mono{.format = {44100, 1}, .frames = 4410, .base = 0.1F};
  const Ramp stereo{.frames = 2000, .base = -0.1F};
  append(sink, mono, {.on_played = hook});
  append(sink, stereo, {.on_played = hook});
  render(2400);  // about half of the mono track (4,800 output frames in all)
  // 2400 output frames are 0.05 s, or 2205 samples at 44.1 kHz mono. The tolerance is there
  // because resampled output does not line up with source samples one to one.
  EXPECT_NEAR(static_cast<double>(heard.samples.size()), 2205, 64);
  EXPECT_EQ(heard.formats, (std::vector<SampleFormat>{{44100, 1}}));
  render(4800 + 2000);
  std::vector<float> expected;
  for (std::int64_t f = 0; f < 4410; ++f) expected.push_back(RampSource::sample(mono, f, 0));
  expected = concat(expected, ramp_frames(stereo, 0, 2000));
  // The hook gets samples as the source produced them, before resampling or widening to stereo:
  // 4410 mono samples and then 2 * 2000 stereo ones, compared exactly.
  EXPECT_EQ(heard.samples, expected);
  EXPECT_EQ(heard.formats, (std::vector<SampleFormat>{{44100, 1}, {48000, 2}}));
}

TEST_F(SinkTest, ConvertsOtherRatesAndChannelCountsToTheMixersFormat) {
  Sink sink(*stream_);
  // A mono 44.1 kHz constant: 0.1 s of it becomes 4,800 stereo frames with both channels equal.
  append(sink, {.format = {44100, 1}, .frames = 4410, .base = 0.5F, .step = 0});
  const auto out = render(6000);
  const auto audible = std::count_if(out.begin(), out.end(), [](float v) { return std::abs(v) > 1e-3F; }) / 2;
  EXPECT_NEAR(static_cast<double>(audible), 4800, 64);
  // Only frames 1000 to 3999 are checked, well inside the 4800 audible ones, so the resampler's
  // edges at the start and end do not matter.
  for (std::size_t i = 2 * 1000; i < 2 * 4000; i += 2) {
    ASSERT_EQ(out[i], out[i + 1]);
    ASSERT_GT(out[i], 0.3F);
  }
}

TEST_F(SinkTest, AJoinOfResampledSourcesSoundsLikeOneSource) {
  // A 44.1 kHz tone cut at an arbitrary frame: played as two sources it must come out as the
  // uncut tone does, with no click where a resampler would restart.
  auto render_all = [](const std::vector<std::pair<std::int64_t, std::int64_t>>& parts) {
    // Each run has its own backend and sink, so both start from the same state and differ only in
    // where the tone is cut.
    NullBackend backend;
    auto opened = nuvex::output::open_output_stream(backend, "");
    Sink sink(*opened.value());
    for (const auto& [from, frames] : parts) {
      sink.append(std::make_unique<nuvex::test::ToneSource>(997.0, 0.5F, from, frames, 44100));
    }
    // 30000 frames at 44.1 kHz become about 32653 at 48 kHz, so 34000 covers the whole tone and
    // its end.
    return backend.last_device()->render(34000);
  };
  const auto joined = render_all({{0, 17011}, {17011, 30000 - 17011}});
  const auto uncut = render_all({{0, 30000}});
  ASSERT_EQ(joined.size(), uncut.size());
  float worst = 0;
  for (std::size_t i = 0; i < joined.size(); ++i) worst = std::max(worst, std::abs(joined[i] - uncut[i]));
  EXPECT_LT(worst, 1e-5F);
}

TEST_F(SinkTest, SinksOnOneStreamAreMixed) {
  Sink a(*stream_);
  Sink b(*stream_);
  append(a, {.frames = 1000, .base = 0.25F, .step = 0});
  append(b, {.frames = 1000, .base = 0.5F, .step = 0});
  const auto out = render(1000);
  // 0.25, 0.5 and their sum are exact in binary floating point, so the mix can be compared with
  // ==.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.75F; }));
}

TEST_F(SinkTest, ASourceThatBreaksOffEndsWithItsError) {
  Sink sink(*stream_);
  const Ramp cut{.frames = 2000, .base = 0.1F, .end_error = "download failed"};
  append(sink, cut);
  EXPECT_EQ(render(2000), ramp_frames(cut, 0, 2000)) << "what arrived still plays";
  EXPECT_EQ(sink.len(), 0U);
  // RampSource gives its error only from a pull that finds no frames left, so the error arrives
  // after all 2000 frames and does not cost any of them.
  EXPECT_EQ(sink.take_error(), "download failed");
  EXPECT_EQ(sink.take_error(), std::nullopt) << "reported once";
}

TEST_F(SinkTest, StopSilencesAndDoesNotWaitForAStalledSource) {
  Sink sink(*stream_);
  append(sink, {.frames = 48000, .base = 0.1F, .stall_at = 101});
  append(sink, {.frames = 48000, .base = 0.1F});
  render(100);
  // Nobody calls release() here, so only interrupt() can end the pull blocked at frame 101. The
  // second source, not yet started, has to leave the queue as well.
  sink.stop();  // the stalled pull is interrupted, not waited for
  EXPECT_EQ(sink.len(), 0U);
  const auto out = render(500);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0F; }));
}

TEST_F(SinkTest, ASinkOutlivesItsStream) {
  Sink sink(*stream_);
  append(sink, {.frames = 48000, .base = 0.1F});
  render(100);
  stream_.reset();
  // The test shares ownership of the device, so it can still be asked after the stream is gone.
  // The sink must keep its queue and go on answering, even to a seek, with no output running.
  EXPECT_FALSE(device_->is_open());
  EXPECT_EQ(sink.len(), 1U);
  sink.set_paused(true);
  EXPECT_EQ(seek(sink, 0.5), std::nullopt);
}

}  // namespace
