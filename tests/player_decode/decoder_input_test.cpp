// The decoder's handling of its input: what it refuses, read failures, sources without a known
// size, and interruption of a blocked read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "audio_fixtures.hpp"
#include "player/decode/decoder.hpp"
#include "player/decode/warm_up.hpp"

namespace {

using nuvex::decode::ByteRead;
using nuvex::decode::ByteSource;
using nuvex::decode::Decoder;
using nuvex::decode::MemoryByteSource;

// Goes by the string's length, so zero bytes inside binary data survive.
std::vector<std::byte> bytes_of(const std::string& text) {
  std::vector<std::byte> out(text.size());
  std::transform(text.begin(), text.end(), out.begin(), [](char c) { return static_cast<std::byte>(c); });
  return out;
}

// Serves a file's bytes but can hide its size, fail after a number of bytes, or block at that
// point until interrupted.
class ScriptedSource final : public ByteSource {
 public:
  enum class AtLimit { fail, block };
  // The limit is a position in the file, not a count of bytes served. The default is never
  // reached, which leaves a plain source whose size may be hidden.
  ScriptedSource(std::vector<std::byte> bytes, bool size_known, std::size_t limit = SIZE_MAX,
                 AtLimit at_limit = AtLimit::fail)
      : inner_(std::move(bytes)), size_known_(size_known), limit_(limit), at_limit_(at_limit) {}

  // Shortens the read that would cross the limit, so every byte before it is delivered first. With
  // the limit at 1000 and the position at 900, a 256-byte buffer gets at most 100 bytes, and the
  // next read fails or blocks.
  ByteRead read(std::span<std::byte> buffer) override {
    if (pos_ >= limit_) {
      if (at_limit_ == AtLimit::block) {
        std::unique_lock lock(mutex_);
        // The flag is never cleared, so an interrupt that comes before the wait counts too, and
        // later reads at the limit return at once.
        interrupted_cv_.wait(lock, [&] { return interrupted_; });
        return {0, "interrupted"};
      }
      return {0, "download failed"};
    }
    auto r = inner_.read(buffer.first(std::min(buffer.size(), limit_ - pos_)));
    pos_ += r.bytes;
    return r;
  }
  std::optional<std::string> seek(std::uint64_t position) override {
    // Kept in step with the inner source, since read() measures the limit from here. Seeking back
    // below the limit makes bytes available again.
    pos_ = static_cast<std::size_t>(position);
    return inner_.seek(position);
  }
  std::optional<std::uint64_t> size() override { return size_known_ ? inner_.size() : std::nullopt; }
  // Answers without blocking, so a caller can avoid a position that has not arrived. A source that
  // fails at its limit never makes anyone wait and says false.
  bool would_wait_at(std::uint64_t position) override {
    return at_limit_ == AtLimit::block && position >= limit_;
  }
  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    interrupted_cv_.notify_all();
  }

 private:
  MemoryByteSource inner_;
  bool size_known_;
  std::size_t limit_;
  AtLimit at_limit_;
  // Has no lock: read() and seek() use it, while interrupt(), which comes from another thread,
  // touches just the flag.
  std::size_t pos_ = 0;
  std::mutex mutex_;
  std::condition_variable interrupted_cv_;
  bool interrupted_ = false;
};

class DecoderInput : public ::testing::Test {
 protected:
  // The extension in the name decides the container, unless the arguments force one with -f.
  std::vector<std::byte> encode(const std::string& name, std::int64_t frames, const std::string& args) {
    const auto file = scratch_.path() / name;
    nuvex::test::encode_reference(file, 0, frames, args);
    return nuvex::test::read_file(file);
  }
  nuvex::test::ScratchDir scratch_;
};

// Pulls until an error or an empty result. Samples are single values, so 4096 of them are 2048
// stereo frames, and any that arrive together with an error are still counted. Without the error
// argument, a failure looks like a normal end.
std::int64_t count_frames(Decoder& decoder, std::optional<std::string>* error = nullptr) {
  std::vector<float> piece(4096);
  std::int64_t frames = 0;
  for (;;) {
    const auto r = decoder.pull(piece);
    frames += static_cast<std::int64_t>(r.samples / decoder.format().channels);
    if (r.error) {
      if (error) *error = r.error;
      return frames;
    }
    if (r.samples == 0) return frames;
  }
}

TEST_F(DecoderInput, RefusesWhatIsNotASupportedContainer) {
  // A real, decodable track: if one of the lists below were followed, opening could succeed and
  // the test would notice.
  const auto track = scratch_.path() / "track.flac";
  nuvex::test::encode_reference(track, 0, 4410, "-c:a flac");
  // Well-formed audio, so a refusal here is about the container and not about broken data.
  const std::string au = [&] {
    const auto bytes = encode("tone.au", 4410, "-c:a pcm_s16be -f au");
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"an empty body", ""},
      {"an HTML page", "<!doctype html><html><body>404 Not Found</body></html>\n"},
      {"a container not on the list (Sun AU)", au},
      // Lists that point at other files: they must not be followed.
      {"an HLS playlist",
       "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + track.string() + "\n#EXT-X-ENDLIST\n"},
      {"a concat list", "ffconcat version 1.0\nfile '" + track.string() + "'\n"},
  };
  for (const auto& c : cases) {
    const auto opened = Decoder::open(std::make_unique<MemoryByteSource>(bytes_of(c.bytes)));
    EXPECT_FALSE(opened.ok()) << c.what;
    EXPECT_FALSE(opened.error().empty()) << c.what;
  }
}

TEST_F(DecoderInput, DecodesFromASourceWhoseSizeIsNotKnown) {
  for (const auto& [name, args] : {std::pair{"u.mp3", "-c:a libmp3lame"}, std::pair{"u.m4a", "-c:a aac"},
                                   std::pair{"u.flac", "-c:a flac"}, std::pair{"u.ogg", "-c:a libvorbis"}}) {
    const auto bytes = encode(name, 30000, args);
    auto sized = Decoder::open(std::make_unique<ScriptedSource>(bytes, true));
    auto unsized = Decoder::open(std::make_unique<ScriptedSource>(bytes, false));
    ASSERT_TRUE(sized.ok() && unsized.ok()) << name << ": " << unsized.error();
    // The same bytes with a known size set the expected length, because lossy codecs may add
    // padding to the 30000 frames put in.
    const auto expected = count_frames(*sized.value());
    EXPECT_NEAR(static_cast<double>(count_frames(*unsized.value())), static_cast<double>(expected), 2048)
        << name;
  }
}

TEST_F(DecoderInput, AReadFailureEndsTheTrackWithTheSourcesText) {
  const auto bytes = encode("cut.flac", 44100, "-c:a flac");
  // Half of the compressed bytes hold roughly half of the 44100 frames. The lower bound of 11025
  // leaves room for data that was read but not yet decoded when the failure came.
  auto opened = Decoder::open(std::make_unique<ScriptedSource>(bytes, true, bytes.size() / 2));
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::optional<std::string> error;
  const auto frames = count_frames(*opened.value(), &error);
  EXPECT_EQ(error, "download failed");
  EXPECT_GT(frames, 44100 / 4) << "the samples before the failure are still delivered";
  EXPECT_LT(frames, 44100);
}

TEST_F(DecoderInput, InterruptEndsABlockedPull) {
  const auto bytes = encode("stall.flac", 10 * 44100, "-c:a flac");
  auto opened = Decoder::open(
      std::make_unique<ScriptedSource>(bytes, true, bytes.size() / 2, ScriptedSource::AtLimit::block));
  ASSERT_TRUE(opened.ok()) << opened.error();
  Decoder& decoder = *opened.value();
  // The delay gives the pull below time to use up the first half and block. The thread is joined
  // before the decoder is used again.
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    decoder.interrupt();
  });
  std::optional<std::string> error;
  count_frames(decoder, &error);  // would block for ever without the interrupt
  interrupter.join();
  EXPECT_TRUE(error);
  // seek() returns an error text, so true means that it failed. Position 0 lies below the limit,
  // where the source could serve bytes again, so the refusal has to come from the decoder.
  EXPECT_TRUE(decoder.seek(0)) << "an interrupted decoder stays unusable";
}

TEST_F(DecoderInput, OpusKeepsItsExactLengthInEveryContainer) {
  // Opus records a pre-skip at the start that the length in an Ogg file includes.
  constexpr std::int64_t kFrames = 29017;
  // Encoded at 48000 Hz, Opus's own rate, so frames can be compared one to one. The MP4 time scale
  // matches it: 29017 frames last about 604.52 ms, which a scale of milliseconds would have to
  // round.
  for (const auto& [name, args] :
       {std::pair{"o.ogg", "-c:a libopus -b:a 192k"}, std::pair{"o.mkv", "-c:a libopus -b:a 192k"},
        std::pair{"o.mp4", "-c:a libopus -b:a 192k -movie_timescale 48000"}}) {
    const auto file = scratch_.path() / name;
    nuvex::test::encode_reference(file, 0, kFrames, args, 48000);
    auto opened = Decoder::open(std::make_unique<MemoryByteSource>(nuvex::test::read_file(file)));
    ASSERT_TRUE(opened.ok()) << name << ": " << opened.error();
    // Leaves room for 4096 extra frames, so a track that comes out too long shows up in the count
    // instead of being cut to fit.
    std::vector<float> all(2 * (kFrames + 4096));
    std::size_t got = 0;
    // Starting n at 1 lets the loop begin; it stops on an empty pull or a full buffer. The span is
    // clamped so that the last pull stays inside the buffer.
    for (std::size_t n = 1; n > 0 && got < all.size(); got += n) {
      n = opened.value()
              ->pull(std::span<float>(all).subspan(got, std::min<std::size_t>(4096, all.size() - got)))
              .samples;
    }
    EXPECT_EQ(static_cast<std::int64_t>(got / 2), kFrames) << name;
    float worst = 0;
    // Skips 2000 frames at each end, where a lossy codec strays most from the signal. In between,
    // a shift of one frame changes the 997 Hz tone by up to 0.065, which is over the 0.05 allowed
    // below.
    for (std::int64_t f = 2000; f < kFrames - 2000; ++f) {
      worst = std::max(
          worst, std::abs(all[static_cast<std::size_t>(2 * f)] - nuvex::test::reference_sample(f, 0, 48000)));
    }
    EXPECT_LT(worst, 0.05F) << name << ": the start is where it belongs";
  }
}

TEST_F(DecoderInput, OpensWithoutWaitingForTheEndOfADownload) {
  // Half of each file has arrived and the rest is still coming: opening must not look at the
  // end (ID3v1 tags, the last Ogg page), or playback would wait for the whole download.
  for (const auto& [name, args] : {std::pair{"no_id3v2.mp3", "-c:a libmp3lame -id3v2_version 0"},
                                   std::pair{"v.ogg", "-c:a libvorbis"}, std::pair{"f.flac", "-c:a flac"}}) {
    const auto bytes = encode(name, 10 * 44100, args);
    auto source =
        std::make_unique<ScriptedSource>(bytes, true, bytes.size() / 2, ScriptedSource::AtLimit::block);
    // Ownership moves into the decoder, but the test still needs to interrupt the source. The
    // pointer is good for as long as the decoder lives.
    ScriptedSource* raw = source.get();
    // Runs on another thread, so an open that blocks can be timed and reported instead of hanging
    // the test.
    auto opening = std::async(std::launch::async, [&] { return Decoder::open(std::move(source)); });
    if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // The interrupt must come before the wait, or the blocked open would never finish.
      raw->interrupt();
      ADD_FAILURE() << name << ": opening waited for the rest of the download";
      opening.wait();
      continue;
    }
    auto opened = opening.get();
    ASSERT_TRUE(opened.ok()) << name << ": " << opened.error();
    // One second of stereo, 88200 samples, out of the roughly five seconds that have arrived. A
    // single pull has to fill it all.
    std::vector<float> second(2 * 44100);
    EXPECT_EQ(opened.value()->pull(second).samples, second.size()) << name;
    raw->interrupt();  // the rest never comes
  }
}

TEST_F(DecoderInput, KeepsAMonoTracksRateAndChannelCount) {
  const auto file = scratch_.path() / "mono.flac";
  // These options follow the input, so ffmpeg converts one second of 44100 Hz stereo into 22050
  // mono frames.
  nuvex::test::encode_reference(file, 0, 44100, "-ac 1 -ar 22050 -c:a flac");
  auto opened = Decoder::open(std::make_unique<MemoryByteSource>(nuvex::test::read_file(file)));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value()->format(), (nuvex::output::SampleFormat{22050, 1}));
  EXPECT_NEAR(static_cast<double>(count_frames(*opened.value())), 22050, 64);
}

}  // namespace

namespace {

// Codecs beyond the join table decode to the track's format and about its length; those
// without encoder delay give back the signal itself.
TEST_F(DecoderInput, DecodesTheOtherMpegLayersAndPcmKinds) {
  // Two layer II frames of 1152 samples make up the first slack. The tolerances sit just above
  // what each format can resolve: an 8-bit step is 1/128, about 0.008, and a 24-bit step about
  // 1.2e-7.
  const struct {
    const char* file;
    const char* args;
    std::int64_t slack;              // frames of delay and padding the format does not record
    std::optional<float> tolerance;  // largest error against the signal, where it lines up
  } cases[] = {
      {"layer2.mp2", "-c:a mp2 -b:a 256k", 2 * 1152, std::nullopt},
      {"ms_adpcm.wav", "-c:a adpcm_ms", 2048, std::nullopt},
      {"float.wav", "-c:a pcm_f32le", 0, 1e-6F},
      {"unsigned8.wav", "-c:a pcm_u8", 0, 0.01F},
      {"alaw.wav", "-c:a pcm_alaw", 0, 0.02F},
      {"big_endian24.aiff", "-c:a pcm_s24be", 0, 1e-6F},
  };
  for (const auto& c : cases) {
    const auto bytes = encode(c.file, 22050, c.args);
    auto opened = Decoder::open(std::make_unique<MemoryByteSource>(bytes));
    ASSERT_TRUE(opened.ok()) << c.file << ": " << opened.error();
    EXPECT_EQ(opened.value()->format(), (nuvex::output::SampleFormat{44100, 2})) << c.file;
    // The spare 4096 frames exceed the largest slack of 2304, so a result that is too long can
    // still be seen.
    std::vector<float> all(2 * (22050 + 4096));
    std::size_t got = 0;
    for (;;) {
      const auto r = opened.value()->pull(
          std::span<float>(all).subspan(got, std::min<std::size_t>(4096, all.size() - got)));
      // Checked before the empty result, so a decode that breaks off is not taken for the end of
      // the track.
      ASSERT_FALSE(r.error) << c.file;
      if (r.samples == 0) break;
      got += r.samples;
    }
    const auto frames = static_cast<std::int64_t>(got / 2);
    EXPECT_GE(frames, 22050) << c.file;
    EXPECT_LE(frames, 22050 + c.slack) << c.file;
    // With codec delay the samples do not line up with the signal, so for those formats the length
    // is the whole check.
    if (!c.tolerance) continue;
    float worst = 0;
    // Even indexes are the left channel and odd ones the right: i = 7 is frame 3 on the right.
    for (std::size_t i = 0; i < got; ++i) {
      worst =
          std::max(worst, std::abs(all[i] - nuvex::test::reference_sample(static_cast<std::int64_t>(i / 2),
                                                                          static_cast<int>(i % 2))));
    }
    EXPECT_LE(worst, *c.tolerance) << c.file;
  }
}

// The head start at start-up must really take its track through the decoder and the resampler,
// or the first track played gains nothing from it.
TEST_F(DecoderInput, TheWarmUpDecodesAndResamplesItsTrack) {
  EXPECT_TRUE(nuvex::decode::warm_up_decoding());
}

}  // namespace
