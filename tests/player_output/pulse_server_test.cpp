// The PulseAudio backend against the test bed's real sound server while the server changes under
// it: sinks plugged in and out, the default sink changed, the server stopped and started again
// (scripts/testbed.sh). What is heard is read from the sinks' recorded monitors.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "player/output/output_stream.hpp"
#include "player/output/pulse_backend.hpp"
#include "player/output/sink.hpp"
#include "support/eventually.hpp"
#include "support/signal_level.hpp"
#include "support/sink_recording.hpp"
#include "support/sound_bed.hpp"
#include "test_sources.hpp"

namespace {

using nuvex::test::eventually;
using nuvex::test::run_and_capture;
using nuvex::test::SinkRecording;
using nuvex::test::sound_bed;
using nuvex::test::ToneSource;
using namespace std::chrono_literals;

constexpr float kToneAmplitude = 0.5F;
constexpr float kHeard = 0.1F;

std::string pactl(const std::string& arguments) {
  std::string out = run_and_capture("pactl " + arguments + " 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool lists(nuvex::output::Backend& backend, const std::string& name) {
  const auto names = backend.device_names();
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

std::filesystem::path recording_file(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("nuvex-pulse-" + std::to_string(::getpid()) + "-" + name + ".raw");
}

// Peak of what the sink of this server name plays over the next `span`.
float heard_on(const std::string& sink, std::chrono::milliseconds span = 500ms) {
  SinkRecording recording(sink, recording_file(sink));
  std::this_thread::sleep_for(span);
  return nuvex::test::peak(recording.stop());
}

class PulseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("NUVEX_TESTBED_DIR"), nullptr) << "needs the test bed";
    nuvex::test::restore_sound_bed();
    backend_ = nuvex::output::make_pulse_backend();
    const auto unreachable = backend_->connect();
    ASSERT_FALSE(unreachable) << *unreachable;
  }
  void TearDown() override {
    sink_.reset();
    stream_.reset();
    backend_.reset();
    nuvex::test::restore_sound_bed();
  }

  // Opens the device of this name and plays a long tone into it.
  void play_on(const std::string& name) {
    auto opened = nuvex::output::open_output_stream(*backend_, name);
    ASSERT_TRUE(opened.ok()) << opened.error();
    stream_ = std::move(opened.value());
    sink_ = std::make_unique<nuvex::output::Sink>(*stream_);
    sink_->append(std::make_unique<ToneSource>(440.0, kToneAmplitude, 0, 48000 * 60));
    ASSERT_TRUE(eventually([&] { return sink_->position() > 0.2; }, 5s)) << "nothing played";
  }

  // The sink's position stands still for a while: nothing renders it any more.
  bool stands_still() {
    const double at = sink_->position();
    std::this_thread::sleep_for(300ms);
    return sink_->position() == at;
  }

  std::unique_ptr<nuvex::output::Backend> backend_;
  std::unique_ptr<nuvex::output::OutputStream> stream_;
  std::unique_ptr<nuvex::output::Sink> sink_;
};

struct ServerChange {
  const char* name;
  const char* plugged;       // a sink added first, as "NAME Description" ("" = none)
  const char* default_sink;  // made the default first ("" = Alpha stays)
  const char* device;        // the device opened ("" = the default)
  std::function<void()> change;
  bool lost;             // the device is lost, and stops rendering
  const char* heard_on;  // otherwise the sink it is heard on afterwards ("" = the default then)
};

void PrintTo(const ServerChange& c, std::ostream* os) {
  *os << c.name;
}

class PulseServerChange : public PulseServer, public ::testing::WithParamInterface<ServerChange> {};

TEST_P(PulseServerChange, TheDeviceGoesOnOrIsLost) {
  const ServerChange& c = GetParam();
  if (*c.plugged) {
    sound_bed("sink-add", c.plugged);
    ASSERT_TRUE(eventually([&] { return backend_->device_names()->size() == 3; }, 5s)) << "not listed";
  }
  if (*c.default_sink) pactl(std::string("set-default-sink ") + c.default_sink);
  play_on(c.device);
  ASSERT_FALSE(stream_->lost());
  c.change();
  if (c.lost) {
    EXPECT_TRUE(eventually([&] { return stream_->lost(); }, 5s)) << "the device was not lost";
    EXPECT_TRUE(stands_still()) << "the sink moved on while nothing could be heard";
    return;
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(stream_->lost());
  const std::string sink = *c.heard_on ? c.heard_on : pactl("get-default-sink");
  EXPECT_GT(heard_on(sink), kHeard) << "not heard on " << sink;
}

const ServerChange kChanges[] = {
    {"named_sink_unplugged", "gamma Gamma", "", "Gamma", [] { sound_bed("sink-remove", "gamma"); }, true, ""},
    {"server_stopped", "", "", "Beta", [] { sound_bed("sound-stop"); }, true, ""},
    {"default_sink_changed", "", "", "", [] { pactl("set-default-sink beta"); }, false, "beta"},
    {"default_sink_unplugged", "gamma Gamma", "gamma", "", [] { sound_bed("sink-remove", "gamma"); }, false,
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, PulseServerChange, ::testing::ValuesIn(kChanges),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PulseServer, ListsSinksAsTheyArePluggedInAndOut) {
  sound_bed("sink-add", "gamma Gamma");
  EXPECT_TRUE(eventually([&] { return lists(*backend_, "Gamma"); }, 5s)) << "Gamma was not listed";
  sound_bed("sink-remove", "gamma");
  EXPECT_TRUE(eventually([&] { return !lists(*backend_, "Gamma"); }, 5s)) << "Gamma stayed listed";
  EXPECT_TRUE(lists(*backend_, "Alpha"));
}

TEST_F(PulseServer, ReconnectsOnceTheServerIsBackAndPlaysThere) {
  play_on("Beta");
  sound_bed("sound-stop");
  ASSERT_TRUE(eventually([&] { return stream_->lost(); }, 5s));
  stream_->close();
  EXPECT_FALSE(backend_->device_names()) << "a server that went away still lists devices";
  const auto down = backend_->connect();
  ASSERT_TRUE(down) << "connected to a server that is not there";
  EXPECT_FALSE(down->empty());
  sound_bed("sound-start");
  const auto unreachable = backend_->connect();
  ASSERT_FALSE(unreachable) << *unreachable;
  EXPECT_TRUE(lists(*backend_, "Beta"));
  // The same mixer on the new connection: the sink goes on from where it stood.
  const double at = sink_->position();
  ASSERT_FALSE(stream_->reopen(*backend_, "Beta"));
  EXPECT_TRUE(eventually([&] { return sink_->position() > at + 0.2; }, 5s));
  EXPECT_GE(sink_->position(), at);
  EXPECT_GT(heard_on("beta"), kHeard);
}

TEST_F(PulseServer, AnUnknownNameDoesNotOpen) {
  nuvex::output::OutputStream stream;
  EXPECT_EQ(stream.reopen(*backend_, "Gamma").value_or(""), "no output device named Gamma");
}

}  // namespace
