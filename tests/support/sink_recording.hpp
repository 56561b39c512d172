#pragma once
// Records what the test sound server plays into one sink, through scripts/record-sink.sh.

#include <sys/types.h>
#include <filesystem>
#include <string>
#include <vector>

namespace nuvex::test {

constexpr int kRecordRate = 48000;
constexpr int kRecordChannels = 2;

class SinkRecording {
 public:
  // Starts recording `sink` (its name, "alpha" or "beta") and returns once the stream is connected.
  SinkRecording(std::string sink, std::filesystem::path file);
  ~SinkRecording();
  SinkRecording(const SinkRecording&) = delete;
  SinkRecording& operator=(const SinkRecording&) = delete;

  // Ends the recording and returns its interleaved stereo samples.
  std::vector<float> stop();

 private:
  std::string sink_;
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

// Runs a shell command and returns what it printed (for pactl queries).
std::string run_and_capture(const std::string& command);

}  // namespace nuvex::test
