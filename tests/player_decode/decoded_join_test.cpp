// Decoded tracks played through a sink: two halves of one signal come out of the output as the
// uncut signal does, whether or not the output resamples them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio_fixtures.hpp"
#include "open_file.hpp"
#include "player/decode/decoder.hpp"
#include "player/output/null_backend.hpp"
#include "player/output/output_stream.hpp"
#include "player/output/sink.hpp"

namespace {

using nuvex::decode::Decoder;
using nuvex::test::open_file;

constexpr std::int64_t kCut = 29017;
constexpr std::int64_t kTotal = 66150;

// Plays the files one after another in one sink and returns the output frames.
std::vector<float> play(const std::vector<std::filesystem::path>& files, std::size_t frames) {
  nuvex::output::NullBackend backend;
  auto opened = nuvex::output::open_output_stream(backend, "");
  nuvex::output::Sink sink(*opened.value());
  for (const auto& file : files) sink.append(open_file(file));
  std::vector<float> out;
  for (std::size_t done = 0; done < frames; done += 1000) {
    const auto block = backend.last_device()->render(std::min<std::size_t>(1000, frames - done));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

class DecodedJoin : public ::testing::TestWithParam<int> {};

TEST_P(DecodedJoin, HalvesPlayLikeTheUncutTrack) {
  const int rate = GetParam();
  nuvex::test::ScratchDir scratch;
  const auto whole = scratch.path() / "whole.flac";
  const auto a = scratch.path() / "a.flac";
  const auto b = scratch.path() / "b.flac";
  nuvex::test::encode_reference(whole, 0, kTotal, "-c:a flac", rate);
  nuvex::test::encode_reference(a, 0, kCut, "-c:a flac", rate);
  nuvex::test::encode_reference(b, kCut, kTotal - kCut, "-c:a flac", rate);
  const std::size_t frames = 80000;
  const auto joined = play({a, b}, frames);
  const auto uncut = play({whole}, frames);
  float worst = 0;
  for (std::size_t i = 0; i < joined.size(); ++i) worst = std::max(worst, std::abs(joined[i] - uncut[i]));
  EXPECT_LT(worst, 1e-5F);
  if (rate == 48000) {
    // Not resampled: exactly the signal, to 16-bit precision.
    float off = 0;
    for (std::int64_t f = 0; f < kTotal; ++f) {
      off = std::max(
          off, std::abs(joined[static_cast<std::size_t>(2 * f)] - nuvex::test::reference_sample(f, 0, rate)));
    }
    EXPECT_LT(off, 1e-4F);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, DecodedJoin, ::testing::Values(48000, 44100),
                         [](const auto& param_info) { return std::to_string(param_info.param) + "Hz"; });

}  // namespace
