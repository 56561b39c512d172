/*
 * Presents a PulseAudio connection as a backend. Listing reads the sinks the connection already
 * holds, without asking the server; opening translates a description into the server's own sink
 * name and leaves the stream to open_pulse_stream().
 */
#include "player/output/pulse_backend.hpp"

#include <algorithm>
#include <chrono>

#include "player/output/pulse_connection.hpp"
#include "player/output/pulse_stream.hpp"

namespace nuvex::output {

namespace {

// How long a server that accepted the connection may take to answer.
constexpr std::chrono::milliseconds kConnectLimit{1'000};

class PulseBackend final : public Backend {
 public:
  std::optional<std::string> connect() override { return connection_.connect(kConnectLimit); }

  std::optional<std::vector<std::string>> device_names() override {
    const PulseLock lock(connection_);
    if (!connection_.ready()) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(connection_.sinks().size());
    for (const auto& sink : connection_.sinks()) names.push_back(sink.description);
    return names;
  }

  DeviceOpen open(const std::string& name, RenderTarget& target) override {
    std::string sink;
    if (!name.empty()) {
      const PulseLock lock(connection_);
      if (!connection_.ready()) return DeviceOpen::failure("not connected to a sound server");
      const auto& sinks = connection_.sinks();
      // Descriptions may repeat; the first sink with a match wins.
      const auto found =
          std::find_if(sinks.begin(), sinks.end(), [&](const PulseSink& s) { return s.description == name; });
      if (found == sinks.end()) return DeviceOpen::failure("no output device named " + name);
      // Copied, because the list may change once the lock is released at the end of this block.
      sink = found->name;
    }
    // An empty sink name stands for the default. The connection is checked again in there, as the
    // server may have gone since.
    return open_pulse_stream(connection_, sink, target);
  }

 private:
  PulseConnection connection_;
};

}  // namespace

std::unique_ptr<Backend> make_pulse_backend() {
  return std::make_unique<PulseBackend>();
}

}  // namespace nuvex::output
