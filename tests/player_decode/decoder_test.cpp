// The decoder on real files made by ffmpeg at test time: gapless joins, exact lengths, accurate
// seeks, the containers it refuses and how it reports broken input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "audio_fixtures.hpp"
#include "open_file.hpp"
#include "player/decode/decoder.hpp"

namespace {

using nuvex::decode::ByteRead;
using nuvex::decode::ByteSource;
using nuvex::decode::Decoder;
using nuvex::decode::MemoryByteSource;
using nuvex::test::kFixtureChannels;
using nuvex::test::kFixtureRate;
using nuvex::test::open_file;

// 1.5 s in all, cut at a frame that is on no codec's frame boundary (1152, 1024, 4096, 576...).
constexpr std::int64_t kTotalFrames = 66150;
constexpr std::int64_t kCutFrame = 29017;

struct FormatCase {
  const char* name;
  const char* extension;
  const char* ffmpeg_args;
  bool exact_length;  // the format records its padding, so the decoded length is exact
  float tolerance;    // largest error allowed per sample against the reference; 1e-4 = lossless
};

bool lossless(const FormatCase& c) {
  return c.tolerance < 1e-3F;
}

const FormatCase kFormats[] = {
    {"mp3_lame_header", "mp3", "-c:a libmp3lame -b:a 256k", true, 0.08F},
    {"flac", "flac", "-c:a flac", true, 1e-4F},
    {"aac_m4a", "m4a", "-c:a aac -b:a 256k -movie_timescale 44100", true, 0.08F},
    {"alac_m4a", "m4a", "-c:a alac -movie_timescale 44100", true, 1e-4F},
    {"vorbis_ogg", "ogg", "-c:a libvorbis -q:a 8", true, 0.08F},
    {"pcm_wav", "wav", "-c:a pcm_s16le", true, 1e-4F},
    {"pcm_aiff", "aiff", "-c:a pcm_s16be", true, 1e-4F},
    {"pcm_caf", "caf", "-c:a pcm_s24le", true, 1e-4F},
    // WAV records ADPCM lengths rounded up to whole blocks: the padding cannot be known.
    {"adpcm_wav", "wav", "-c:a adpcm_ima_wav", false, 0.08F},
    {"flac_mkv", "mkv", "-c:a flac", true, 1e-4F},
};

// Pulls everything, in odd-sized pieces so no piece lines up with a codec frame.
std::vector<float> decode_all(Decoder& decoder) {
  std::vector<float> all;
  std::vector<float> piece(2 * 777);
  for (;;) {
    const auto r = decoder.pull(piece);
    EXPECT_FALSE(r.error) << *r.error;
    if (r.samples == 0) break;
    all.insert(all.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(r.samples));
  }
  return all;
}

struct Error {
  float max = 0;
  double rms = 0;
};

// Difference from the reference over frames [from, to) of `decoded`, which starts at frame
// `first` of the signal; missing samples count as fully wrong.
Error error_against_reference(const std::vector<float>& decoded, std::int64_t first, std::int64_t from,
                              std::int64_t to) {
  Error e;
  for (std::int64_t f = from; f < to; ++f) {
    for (int c = 0; c < kFixtureChannels; ++c) {
      const auto i = static_cast<std::size_t>((f - first) * kFixtureChannels + c);
      const float diff =
          i < decoded.size() ? std::abs(decoded[i] - nuvex::test::reference_sample(f, c)) : 1.0F;
      e.max = std::max(e.max, diff);
      e.rms += static_cast<double>(diff) * diff;
    }
  }
  e.rms = std::sqrt(e.rms / static_cast<double>((to - from) * kFixtureChannels));
  return e;
}

class DecoderFormats : public ::testing::TestWithParam<FormatCase> {
 protected:
  struct Files {
    std::filesystem::path whole, first_half, second_half;
  };

  static void SetUpTestSuite() { scratch_ = new nuvex::test::ScratchDir; }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
    files_.clear();
  }

  // Encoded once per format and shared by the tests of that format.
  static const Files& files(const FormatCase& c) {
    auto found = files_.find(c.name);
    if (found != files_.end()) return found->second;
    const auto dir = scratch_->path();
    const std::string base = c.name;
    Files f{dir / (base + "-whole." + c.extension), dir / (base + "-a." + c.extension),
            dir / (base + "-b." + c.extension)};
    nuvex::test::encode_reference(f.whole, 0, kTotalFrames, c.ffmpeg_args);
    nuvex::test::encode_reference(f.first_half, 0, kCutFrame, c.ffmpeg_args);
    nuvex::test::encode_reference(f.second_half, kCutFrame, kTotalFrames - kCutFrame, c.ffmpeg_args);
    return files_.emplace(c.name, f).first->second;
  }

  static inline nuvex::test::ScratchDir* scratch_ = nullptr;
  static inline std::map<std::string, Files> files_;
};

TEST_P(DecoderFormats, ReportsTheTracksOwnFormat) {
  const auto decoder = open_file(files(GetParam()).whole);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->format().sample_rate, static_cast<std::uint32_t>(kFixtureRate));
  EXPECT_EQ(decoder->format().channels, kFixtureChannels);
  ASSERT_TRUE(decoder->duration());
  // Lossy formats may count their padding in the recorded length.
  EXPECT_NEAR(*decoder->duration(), static_cast<double>(kTotalFrames) / kFixtureRate, 0.05);
}

TEST_P(DecoderFormats, TwoHalvesJoinIntoTheContinuousSignal) {
  const FormatCase& c = GetParam();
  const auto first = open_file(files(c).first_half);
  const auto second = open_file(files(c).second_half);
  ASSERT_TRUE(first && second);
  const auto a = decode_all(*first);
  const auto b = decode_all(*second);
  const auto a_frames = static_cast<std::int64_t>(a.size() / kFixtureChannels);
  const auto b_frames = static_cast<std::int64_t>(b.size() / kFixtureChannels);
  std::vector<float> joined = a;
  if (c.exact_length) {
    EXPECT_EQ(a_frames, kCutFrame);
    EXPECT_EQ(b_frames, kTotalFrames - kCutFrame);
  } else {
    // Padding up to one codec block; what comes before it must still be the signal.
    EXPECT_GE(a_frames, kCutFrame);
    EXPECT_LE(a_frames, kCutFrame + 2048);
    joined.resize(std::min<std::size_t>(joined.size(), kCutFrame * kFixtureChannels));
  }
  joined.insert(joined.end(), b.begin(), b.end());
  // Around the join, where a lost or repeated frame would show at once. Lossy codecs blur the
  // abrupt edges of each half a little, which the mean error allows for.
  const Error e = error_against_reference(joined, 0, kCutFrame - 4000, kCutFrame + 4000);
  if (lossless(c)) {
    EXPECT_LE(e.max, c.tolerance);
  } else {
    EXPECT_LE(e.rms, 0.02) << "largest error " << e.max;
  }
}

TEST_P(DecoderFormats, SeekLandsOnTheRequestedFrame) {
  const FormatCase& c = GetParam();
  const auto decoder = open_file(files(c).whole);
  ASSERT_TRUE(decoder);
  // Forward, then back behind the first target.
  for (const std::int64_t target : {std::int64_t{41234}, std::int64_t{12345}}) {
    ASSERT_FALSE(decoder->seek(static_cast<double>(target) / kFixtureRate));
    std::vector<float> piece(4096 * kFixtureChannels);
    const auto r = decoder->pull(piece);
    ASSERT_EQ(r.samples, piece.size());
    EXPECT_LE(error_against_reference(piece, target, target, target + 4096).max, c.tolerance)
        << "after a seek to frame " << target;
  }
}

TEST_P(DecoderFormats, SeeksAfterTheEndAndPastIt) {
  const FormatCase& c = GetParam();
  const auto decoder = open_file(files(c).whole);
  ASSERT_TRUE(decoder);
  decode_all(*decoder);
  // Back from the end (a repeat), then past it: the track simply ends there.
  ASSERT_FALSE(decoder->seek(0.1));
  std::vector<float> piece(2048 * kFixtureChannels);
  ASSERT_EQ(decoder->pull(piece).samples, piece.size());
  EXPECT_LE(error_against_reference(piece, 4410, 4410, 4410 + 2048).max, c.tolerance);
  for (const double beyond : {60.0, 1e300}) {
    if (!decoder->seek(beyond)) {
      EXPECT_EQ(decoder->pull(piece).samples, 0U) << beyond;
    }
  }
  // Whatever the outcome above, the decoder still seeks back.
  ASSERT_FALSE(decoder->seek(0.5));
  ASSERT_EQ(decoder->pull(piece).samples, piece.size());
  EXPECT_LE(error_against_reference(piece, 22050, 22050, 22050 + 2048).max, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
