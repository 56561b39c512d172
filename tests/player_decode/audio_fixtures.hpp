#pragma once
// Test audio: one continuous signal, computed here, encoded with the ffmpeg command-line tool.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nuvex::test {

constexpr int kFixtureRate = 44100;
constexpr int kFixtureChannels = 2;

// Frame `i` of the reference signal: tones of 997 Hz on the left and 2,503 Hz on the right (no
// short period), so a join that loses or repeats even one frame shows as a large error.
float reference_sample(std::int64_t frame, int channel, int rate = kFixtureRate);
std::vector<float> reference_signal(std::int64_t first_frame, std::int64_t frames, int rate = kFixtureRate);

// A folder for this test's files, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Encodes frames [first, first + frames) of the reference signal with `ffmpeg_args` (codec
// options) into `out`; fails the test when ffmpeg fails. Under the test bed each encoding is made
// once per run and copied to the tests that ask for it again (each test is a process of its own).
void encode_reference(const std::filesystem::path& out, std::int64_t first, std::int64_t frames,
                      const std::string& ffmpeg_args, int rate = kFixtureRate);

std::vector<std::byte> read_file(const std::filesystem::path& file);

}  // namespace nuvex::test
