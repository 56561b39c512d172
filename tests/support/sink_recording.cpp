#include "support/sink_recording.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace nuvex::test {

std::string run_and_capture(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string out;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
  return out;
}

SinkRecording::SinkRecording(std::string sink, std::filesystem::path file)
    : sink_(std::move(sink)), file_(std::move(file)) {
  const std::string script = std::string(NUVEX_SOURCE_DIR) + "/scripts/record-sink.sh";
  std::string file_arg = file_.string();
  std::array<char*, 5> argv{const_cast<char*>("bash"), const_cast<char*>(script.c_str()), sink_.data(),
                            file_arg.data(), nullptr};
  if (posix_spawnp(&pid_, "bash", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the recorder");
  }
  // The recorder is usable once the sound server lists its stream.
  const std::string marker = "application.name = \"record-" + sink_ + "\"";
  for (int i = 0; i < 100; ++i) {
    if (run_and_capture("pactl list source-outputs 2>/dev/null").find(marker) != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  throw std::runtime_error("recorder for " + sink_ + " did not connect");
}

SinkRecording::~SinkRecording() {
  if (pid_ > 0) stop();
}

std::vector<float> SinkRecording::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGINT);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  std::ifstream in(file_, std::ios::binary);
  std::vector<float> samples;
  if (!in) return samples;
  in.seekg(0, std::ios::end);
  const auto bytes = static_cast<size_t>(in.tellg());
  in.seekg(0);
  samples.resize(bytes / sizeof(float));
  in.read(reinterpret_cast<char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

}  // namespace nuvex::test
