/*
 * Makes the audio files that the decoder tests read. A sine signal is computed from absolute frame
 * numbers, written as raw floats and encoded by ffmpeg through the shell. When NUVEX_TESTBED_DIR
 * is set, finished encodings are kept in a folder there and copied out; otherwise every call
 * encodes afresh.
 */
#include "audio_fixtures.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <numbers>

namespace nuvex::test {

// The value depends on the frame number alone, so separately made pieces join exactly. At 48000
// Hz, frame 12 is 0.25 ms in, about a quarter turn of the left tone, which gives nearly the peak
// of 0.5.
float reference_sample(std::int64_t frame, int channel, int rate) {
  const double hz = channel == 0 ? 997.0 : 2503.0;
  const double t = static_cast<double>(frame) / rate;
  return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * t));
}

std::vector<float> reference_signal(std::int64_t first_frame, std::int64_t frames, int rate) {
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(frames) * kFixtureChannels);
  for (std::int64_t f = first_frame; f < first_frame + frames; ++f) {
    for (int c = 0; c < kFixtureChannels; ++c) out.push_back(reference_sample(f, c, rate));
  }
  return out;
}

ScratchDir::ScratchDir() {
  // mkdtemp writes the final name over the X's, so it needs a string it may change.
  std::string pattern = (std::filesystem::temp_directory_path() / "nuvex-audio-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code, a failed removal is not thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

void run_ffmpeg(const std::filesystem::path& out, std::int64_t first, std::int64_t frames,
                const std::string& ffmpeg_args, int rate) {
  const auto raw = out.string() + ".raw";
  {
    // The inner scope closes the file, so all samples are on disk before ffmpeg starts.
    const auto samples = reference_signal(first, frames, rate);
    std::ofstream file(raw, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  // The arguments stay unquoted so the shell splits them, and they follow the input so they apply
  // to the output.
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f f32le -ar " +
                              std::to_string(rate) + " -ac " + std::to_string(kFixtureChannels) + " -i '" +
                              raw + "' " + ffmpeg_args + " '" + out.string() + "'";
  // A failed assertion leaves just this function; the caller has to check for it.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::filesystem::remove(raw);
}

}  // namespace

void encode_reference(const std::filesystem::path& out, std::int64_t first, std::int64_t frames,
                      const std::string& ffmpeg_args, int rate) {
  const char* bed = std::getenv("NUVEX_TESTBED_DIR");
  if (bed == nullptr || *bed == '\0') {
    run_ffmpeg(out, first, frames, ffmpeg_args, rate);
    return;
  }
  const auto folder = std::filesystem::path(bed) / "audio-fixtures";
  std::filesystem::create_directories(folder);
  // The extension belongs in the key because ffmpeg picks the container by it.
  const auto key = ffmpeg_args + "|" + std::to_string(first) + "|" + std::to_string(frames) + "|" +
                   std::to_string(rate) + "|" + out.extension().string();
  const auto cached = folder / (std::to_string(std::hash<std::string>{}(key)) + out.extension().string());
  if (!std::filesystem::exists(cached)) {
    // Made under a name of this process's own and renamed into place, so tests running side by
    // side never read half a file.
    const auto partial =
        folder / ("partial-" + std::to_string(::getpid()) + "-" + cached.filename().string());
    run_ffmpeg(partial, first, frames, ffmpeg_args, rate);
    // Returns before the rename, so a failed encoding never enters the cache.
    if (::testing::Test::HasFatalFailure()) return;
    std::filesystem::rename(partial, cached);
  }
  std::filesystem::copy_file(cached, out, std::filesystem::copy_options::overwrite_existing);
}

std::vector<std::byte> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

}  // namespace nuvex::test
