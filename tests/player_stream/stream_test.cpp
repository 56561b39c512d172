#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <thread>

#include "platform/http/http_client.hpp"
#include "player/stream/open_stream.hpp"
#include "player/stream/stream_file.hpp"
#include "player/stream/stream_files.hpp"
#include "player_stream/test_wav.hpp"
#include "support/test_server.hpp"

namespace nuvex::player {
namespace {

using namespace std::chrono_literals;
using nuvex::test::Framing;
using nuvex::test::Reply;
using nuvex::test::TestServer;
using Clock = std::chrono::steady_clock;

constexpr int kWavRate = 8000;

float expected_sample(std::size_t i) {
  return static_cast<float>(static_cast<int>(i % 997) * 16 - 8000) / 32768.0f;
}

// A mono WAV whose sample i is expected_sample(i), so any lost or repeated byte shows.
std::string make_wav(std::size_t samples) {
  std::vector<float> values(samples);
  for (std::size_t i = 0; i < samples; ++i) values[i] = expected_sample(i);
  return test::wav_s16(values, kWavRate, 1);
}

struct Decoded {
  std::vector<float> samples;
  std::optional<std::string> error;
};

Decoded pull_all(output::SampleSource& source) {
  Decoded result;
  std::vector<float> buffer(4096);
  for (;;) {
    const auto got = source.pull(buffer);
    result.samples.insert(result.samples.end(), buffer.begin(),
                          buffer.begin() + static_cast<long>(got.samples));
    if (got.error) {
      result.error = got.error;
      return result;
    }
    if (got.samples == 0) return result;
  }
}

void expect_ramp(const std::vector<float>& samples, std::size_t count) {
  ASSERT_EQ(samples.size(), count);
  for (std::size_t i = 0; i < count; ++i)
    ASSERT_NEAR(samples[i], expected_sample(i), 1e-6f) << "sample " << i;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("nuvex-stream-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto client = platform::http::Client::create({});
    ASSERT_TRUE(client.ok());
    options.folder = folder;
    options.client = client.value();
    options.limits.connect = 2s;
    options.limits.idle = 3s;
    options.first_bytes_limit = 5s;
  }
  void TearDown() override {
    // Downloads a test detached hold the client; they end first, so that the last of them never
    // frees it (and its TLS context) while the process is already exiting.
    for (int i = 0; i < 200 && options.client.use_count() > 1; ++i) std::this_thread::sleep_for(50ms);
    std::filesystem::remove_all(folder);
  }

  OpenedTrack open(const std::string& path, unsigned slot = 1) {
    return open_stream(server.url(path), slot, options);
  }

  TestServer server;
  std::filesystem::path folder;
  StreamOptions options;
};

struct ServeCase {
  const char* name;
  std::size_t samples;
  bool declare_length;
  std::size_t chunk;
  int pause_ms;
};

void PrintTo(const ServeCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamServe : public StreamTest, public ::testing::WithParamInterface<ServeCase> {};

TEST_P(StreamServe, PlaysTheWholeBodyWhileItArrives) {
  const auto& c = GetParam();
  const auto wav = make_wav(c.samples);
  server.on("/t.wav", {.body = wav,
                       .framing = c.declare_length ? Framing::length : Framing::until_close,
                       .chunk = c.chunk,
                       .pause = std::chrono::milliseconds(c.pause_ms)});
  auto track = open("/t.wav");
  ASSERT_TRUE(track.ok()) << track.error();
  EXPECT_EQ(track.value()->format(), (output::SampleFormat{kWavRate, 1}));
  const auto decoded = pull_all(*track.value());
  EXPECT_FALSE(decoded.error) << *decoded.error;
  expect_ramp(decoded.samples, c.samples);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamServe,
                         ::testing::Values(ServeCase{"DeclaredFast", 200000, true, 65536, 0},
                                           ServeCase{"DeclaredSlow", 100000, true, 8192, 40},
                                           ServeCase{"UndeclaredFast", 200000, false, 65536, 0},
                                           ServeCase{"UndeclaredDrip", 60000, false, 4096, 30},
                                           ServeCase{"ShorterThanTheFirstWait", 3000, false, 65536, 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What the decoder is told about the size: the declared length even while it is still arriving,
// the final size once done, and nothing for a drip of unknown length (a partial count would cut
// the track short).
TEST_F(StreamTest, SizeIsOnlyEverTheRealLength) {
  const auto wav = make_wav(100000);
  server.on("/declared", {.body = wav, .chunk = 4096, .pause = 40ms});
  server.on("/undeclared-fast", {.body = wav, .framing = Framing::until_close});
  server.on("/undeclared-drip",
            {.body = wav, .framing = Framing::until_close, .chunk = 8192, .pause = 150ms});
  auto progress_of = [&](const std::string& path, unsigned slot) {
    const auto created = create_slot_file(slot_path(folder, slot)).value();
    auto progress = std::make_shared<StreamProgress>();
    std::thread(stream_download_worker, created.write_fd, server.url(path), progress, options.client,
                options.limits)
        .detach();
    return std::make_pair(std::make_unique<StreamFile>(created.read_fd, progress), progress);
  };
  auto [declared, declared_progress] = progress_of("/declared", 1);
  ASSERT_EQ(declared_progress->wait_for_bytes(1, Clock::now() + 3s), StreamProgress::Wait::available);
  EXPECT_EQ(declared->size(), wav.size());
  EXPECT_LT(declared_progress->downloaded(), wav.size());

  auto [fast, fast_progress] = progress_of("/undeclared-fast", 2);
  EXPECT_EQ(fast_progress->wait_for_bytes(wav.size() + 1, Clock::now() + 3s), StreamProgress::Wait::end);
  EXPECT_EQ(fast->size(), wav.size());

  auto [drip, drip_progress] = progress_of("/undeclared-drip", 3);
  ASSERT_EQ(drip_progress->wait_for_bytes(1, Clock::now() + 3s), StreamProgress::Wait::available);
  EXPECT_FALSE(drip->size().has_value());
}

struct FailCase {
  const char* name;
  Reply reply;
  const char* error_prefix;
};

void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamOpenFails : public StreamTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(StreamOpenFails, WithTheErrorText) {
  server.on("/x", GetParam().reply);
  const auto track = open("/x");
  EXPECT_FALSE(track.ok());
  EXPECT_TRUE(track.error().starts_with(GetParam().error_prefix)) << track.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamOpenFails,
    ::testing::Values(
        FailCase{"NotFound", Reply{.status = 404, .body = "missing"}, "download failed"},
        FailCase{"ServerError", Reply{.status = 503, .body = std::string(100000, 'x')}, "download failed"},
        FailCase{"NotAudio", Reply{.body = "<html><body>" + std::string(90000, 'a') + "</body></html>"},
                 "decode: "},
        FailCase{"CutBeforeTheFirstBytes",
                 Reply{.body = make_wav(100000), .chunk = 1000, .cut_after = 20000, .cut_with_reset = true},
                 "download failed"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(StreamTest, ClosedPortFails) {
  TestServer gone;
  gone.stop();  // nothing listens there now
  const auto track = open_stream(gone.url("/t"), 1, options);
  EXPECT_FALSE(track.ok());
  EXPECT_EQ(track.error(), "download failed");
}

TEST_F(StreamTest, OnlyHttpUrlsAreOpened) {
  std::ofstream(folder / "local.wav", std::ios::binary) << make_wav(20000);
  for (const std::string& url : {"file://" + (folder / "local.wav").string(), (folder / "local.wav").string(),
                                 std::string("ftp://127.0.0.1/t.wav"), std::string("")}) {
    const auto track = open_stream(url, 1, options);
    EXPECT_FALSE(track.ok()) << url;
    EXPECT_EQ(track.error(), "download failed") << url;
  }
}

// A server that sends nothing: the open gives up after its limit instead of hanging the player.
TEST_F(StreamTest, StallBeforeTheFirstBytesIsBounded) {
  server.on("/stall", {.body = make_wav(100000), .head_delay = 20s});
  options.first_bytes_limit = 800ms;
  const auto start = Clock::now();
  const auto track = open("/stall");
  EXPECT_FALSE(track.ok());
  EXPECT_EQ(track.error(), "download failed");
  EXPECT_LT(Clock::now() - start, 10s);
}

// An open that is no longer wanted gives up at once, whatever it was waiting for.
TEST_F(StreamTest, StopRequestEndsAWaitingOpen) {
  server.on("/stall", {.body = make_wav(100000), .head_delay = 20s});
  server.on("/probe-stall", {.body = std::string(4 << 20, '\x55'), .chunk = 70000, .pause = 20s});
  options.limits.idle = 60s;
  for (const char* path : {"/stall", "/probe-stall"}) {
    std::stop_source cancel;
    auto opening = std::async(std::launch::async,
                              [&] { return open_stream(server.url(path), 1, options, cancel.get_token()); });
    EXPECT_EQ(opening.wait_for(300ms), std::future_status::timeout) << path;
    cancel.request_stop();
    ASSERT_EQ(opening.wait_for(5s), std::future_status::ready) << path;
    const auto track = opening.get();
    EXPECT_FALSE(track.ok()) << path;
    EXPECT_EQ(track.error(), "cancelled") << path;
  }
}

// A seek past what has arrived waits for those bytes, then plays exactly from there.
TEST_F(StreamTest, SeekAheadOfTheDownloadLandsOnTheRightSample) {
  const std::size_t samples = 100000;
  server.on("/ahead", {.body = make_wav(samples), .chunk = 8192, .pause = 30ms});
  auto track = open("/ahead");
  ASSERT_TRUE(track.ok()) << track.error();
  ASSERT_FALSE(track.value()->seek(10.0)) << "seek failed";
  std::vector<float> buffer(1000);
  const auto got = track.value()->pull(buffer);
  ASSERT_EQ(got.samples, buffer.size());
  for (std::size_t i = 0; i < buffer.size(); ++i)
    ASSERT_NEAR(buffer[i], expected_sample(10 * kWavRate + i), 1e-6f) << "sample " << i;
  ASSERT_FALSE(track.value()->seek(1.0)) << "seek back failed";
  ASSERT_EQ(track.value()->pull(buffer).samples, buffer.size());
  EXPECT_NEAR(buffer[0], expected_sample(kWavRate), 1e-6f);
}

// The decoder may want more than the first bytes before it knows the format; that wait is
// bounded by the same limit, so a stream that stops there cannot hold up the player.
TEST_F(StreamTest, StallWhileTheDecoderProbesIsBounded) {
  server.on("/probe-stall", {.body = std::string(4 << 20, '\x55'), .chunk = 70000, .pause = 20s});
  options.first_bytes_limit = 1500ms;
  options.limits.idle = 60s;  // the download itself would wait out the whole pause
  const auto start = Clock::now();
  const auto track = open("/probe-stall");
  EXPECT_FALSE(track.ok());
  EXPECT_EQ(track.error(), "download failed");
  EXPECT_LT(Clock::now() - start, 10s);
}

// Bytes already on disk stay playable; the track then breaks off with the error instead of
// ending as if complete.
TEST_F(StreamTest, AbortMidBodyPlaysWhatArrivedThenFails) {
  const std::size_t samples = 200000;
  server.on("/cut", {.body = make_wav(samples),
                     .chunk = 16384,
                     .pause = 120ms,
                     .cut_after = 44 + 150000,
                     .cut_with_reset = true});
  auto track = open("/cut");
  ASSERT_TRUE(track.ok()) << track.error();
  // Let the cut happen before reading on, so most bytes are read after the download failed.
  const auto deadline = Clock::now() + 20s;
  while (server.sent("/cut") < 44 + 150000 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);
  const auto decoded = pull_all(*track.value());
  ASSERT_TRUE(decoded.error.has_value());
  EXPECT_EQ(*decoded.error, "download failed");
  ASSERT_GE(decoded.samples.size(), 70000u);
  ASSERT_LT(decoded.samples.size(), samples);
  for (std::size_t i = 0; i < decoded.samples.size(); ++i)
    ASSERT_NEAR(decoded.samples[i], expected_sample(i), 1e-6f) << "sample " << i;
}

// The slot file is made anew on each open: a track still reading the old file keeps its bytes,
// and its download is not disturbed by the new one.
TEST_F(StreamTest, ReusedSlotNeverCutsALiveReader) {
  const std::size_t samples = 120000;
  server.on("/first", {.body = make_wav(samples), .chunk = 16384, .pause = 30ms});
  server.on("/second", {.body = make_wav(5000)});
  auto first = open("/first", 1);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = open("/second", 1);
  ASSERT_TRUE(second.ok()) << second.error();
  expect_ramp(pull_all(*second.value()).samples, 5000);
  const auto decoded = pull_all(*first.value());
  EXPECT_FALSE(decoded.error) << *decoded.error;
  expect_ramp(decoded.samples, samples);
}

TEST_F(StreamTest, DroppedReaderStopsItsDownload) {
  const auto wav = make_wav(2000000);
  server.on("/long", {.body = wav, .chunk = 8192, .pause = 20ms});
  auto track = open("/long");
  ASSERT_TRUE(track.ok()) << track.error();
  track.value().reset();
  const auto deadline = Clock::now() + 20s;
  while (!server.client_left("/long") && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(server.client_left("/long"));
  EXPECT_LT(server.sent("/long"), wav.size());
}

TEST_F(StreamTest, FilesAndFolderAreForTheUserAlone) {
  const auto home = folder / "home";
  std::filesystem::create_directories(home);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  auto made = stream_folder();
  ASSERT_TRUE(made.ok()) << made.error();
  const auto stream_dir = made.value();
  EXPECT_EQ(stream_dir, home / "cache" / kApplicationId);
  struct stat info {};
  ASSERT_EQ(::stat(stream_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto slot = slot_path(stream_dir, 2);
  EXPECT_EQ(slot.filename(), "nuvex-play-2.tmp");
  // A link planted under the slot's name is replaced, never followed.
  const auto victim = folder / "victim";
  std::ofstream(victim) << "keep me";
  std::filesystem::create_symlink(victim, slot);
  auto created = create_slot_file(slot);
  ASSERT_TRUE(created.ok()) << created.error();
  const auto files = created.value();
  ASSERT_EQ(::write(files.write_fd, "abc", 3), 3);
  ::close(files.write_fd);
  ::close(files.read_fd);
  ASSERT_EQ(::lstat(slot.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream victim_in(victim);
  std::string kept;
  std::getline(victim_in, kept);
  EXPECT_EQ(kept, "keep me");

  // A folder that is a link to somewhere else is refused.
  std::filesystem::remove_all(stream_dir);
  std::filesystem::create_directories(folder / "elsewhere");
  std::filesystem::create_directory_symlink(folder / "elsewhere", stream_dir);
  EXPECT_FALSE(stream_folder().ok());

  // The user's cache folder itself may be a link, and a folder we made open to others is closed.
  std::filesystem::remove(stream_dir);
  std::filesystem::create_directories(folder / "other-disk" / kApplicationId);
  std::filesystem::permissions(folder / "other-disk" / kApplicationId, std::filesystem::perms(0755));
  std::filesystem::create_directory_symlink(folder / "other-disk", home / "linked-cache");
  ::setenv("XDG_CACHE_HOME", (home / "linked-cache").c_str(), 1);
  made = stream_folder();
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_EQ(::stat((folder / "other-disk" / kApplicationId).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Without XDG_CACHE_HOME (or with a relative one) the folder is under ~/.cache.
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  made = stream_folder();
  ::setenv("HOME", old_home.c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value(), home / ".cache" / kApplicationId);
}

}  // namespace
}  // namespace nuvex::player
