// Each format the music server sends starts playing while its download is still coming, on the
// real stream file over a loopback server that drips the body with its length declared.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "platform/http/http_client.hpp"
#include "player/stream/open_stream.hpp"
#include "player_decode/audio_fixtures.hpp"
#include "support/test_server.hpp"

namespace nuvex::player {
namespace {

using namespace std::chrono_literals;

struct FormatCase {
  const char* name;
  const char* file;
  const char* ffmpeg_args;
  std::uint32_t rate = nuvex::test::kFixtureRate;  // as decoded
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamFormats : public ::testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override {
    auto client = platform::http::Client::create({});
    ASSERT_TRUE(client.ok());
    options.folder = scratch.path();
    options.client = client.value();
    options.limits.connect = 2s;
    options.limits.idle = 5s;
    options.first_bytes_limit = 10s;
  }
  void TearDown() override {
    // The detached download lets go of the client once it has noticed the reader is gone.
    for (int i = 0; i < 200 && options.client.use_count() > 1; ++i) std::this_thread::sleep_for(50ms);
  }

  nuvex::test::ScratchDir scratch;
  nuvex::test::TestServer server;
  StreamOptions options;
};

TEST_P(StreamFormats, OpensBeforeTheBodyIsComplete) {
  const auto& c = GetParam();
  const auto file = scratch.path() / c.file;
  const std::int64_t frames = nuvex::test::kFixtureRate * 20;
  nuvex::test::encode_reference(file, 0, frames, c.ffmpeg_args);
  const auto bytes = nuvex::test::read_file(file);
  std::string body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ASSERT_GT(body.size(), 100'000u) << "too small to drip";
  // About 3 s for the whole body, in 50 steps: the first 64 KiB are there long before the end.
  const auto size = body.size();
  server.on("/t", {.body = std::move(body), .chunk = size / 50 + 1, .pause = 60ms});

  auto track = open_stream(server.url("/t"), 1, options);
  ASSERT_TRUE(track.ok()) << track.error();
  const auto sent_at_open = server.sent("/t");
  EXPECT_LT(sent_at_open, size) << "the open waited for the whole body";
  EXPECT_EQ(track.value()->format(), (output::SampleFormat{c.rate, 2}));
  // What it plays is the music, not silence: the tones run at half scale from the first second.
  std::vector<float> second(std::size_t{c.rate} * 2);
  ASSERT_EQ(track.value()->pull(second).samples, second.size());
  float peak = 0.0f;
  for (const float v : second) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.3f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamFormats,
    ::testing::Values(FormatCase{"Flac", "t.flac", "-c:a flac"},
                      FormatCase{"Mp3WithId3v2", "t.mp3", "-c:a libmp3lame -b:a 192k -id3v2_version 3"},
                      FormatCase{"Mp3WithoutId3v2", "t.mp3", "-c:a libmp3lame -b:a 192k -id3v2_version 0"},
                      FormatCase{"OggVorbis", "t.ogg", "-c:a libvorbis -q:a 10"},
                      FormatCase{"Opus", "t.opus", "-c:a libopus -b:a 128k", 48000},
                      FormatCase{"AacInMp4", "t.m4a", "-c:a aac -b:a 192k -movflags +faststart"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace nuvex::player
