// The player routes over a real socket, with the receiving end of the player channel in the
// test's hands: each request's command, or its absence, is seen exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <variant>

#include "api_player/api_server_fixture.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;
using player::PlayerCommand;

// Turns a command into one line of text that a table row can hold. The stream's default format
// drops trailing zeros, so a duration of 180.0 reads "180" and a gain of -6.5 reads "-6.5".
std::string describe(const PlayerCommand& command) {
  std::ostringstream out;
  std::visit(
      [&out](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        // Both types carry the same three fields and share a branch; the word in front is what
        // tells a load from a preload in the expected text.
        if constexpr (std::is_same_v<C, PlayerCommand::Load> || std::is_same_v<C, PlayerCommand::Preload>) {
          out << (std::is_same_v<C, PlayerCommand::Load> ? "Load " : "Preload ") << c.url << " " << c.duration
              << "s " << c.gain_db << "dB";
        } else if constexpr (std::is_same_v<C, PlayerCommand::Play>) {
          out << "Play";
        } else if constexpr (std::is_same_v<C, PlayerCommand::Pause>) {
          out << "Pause";
        } else if constexpr (std::is_same_v<C, PlayerCommand::Seek>) {
          out << "Seek " << c.position;
        } else if constexpr (std::is_same_v<C, PlayerCommand::Volume>) {
          out << "Volume " << c.level;
        } else {
          // Takes whichever alternative is not named above and reads its name, so a new command
          // type without such a field fails to compile here until it gets its own branch.
          out << "Device '" << c.name << "'";
        }
      },
      command.value);
  return out.str();
}

class PlayerRoutes : public ApiServerFixture {
 protected:
  void SetUp() override { start_api(); }

  // The command the request sent, or "" when it sent none. Every send happens before the reply.
  std::string sent() {
    // As the command is already in the channel when the reply arrives, the short deadline costs
    // time only when nothing was sent. Each call takes one command out, so a second call shows
    // whether another followed.
    auto got = channel_.receiver.receive_until(std::chrono::steady_clock::now() + 50ms);
    return got.command ? describe(*got.command) : "";
  }
};

// One request with everything it must cause. An empty command means that nothing may reach the
// player.
struct Case {
  const char* method;
  const char* target;
  std::string body;
  unsigned status;
  const char* reply;  // exact body
  const char* command;
};

// GoogleTest finds this by argument type and names the request in a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.method << " " << c.target << " " << c.body;
}

class PlayerRouteCase : public PlayerRoutes, public ::testing::WithParamInterface<Case> {};

// The two header checks hold for every row, so refusals and empty 204 replies must carry them as
// well.
TEST_P(PlayerRouteCase, AnswersAndSendsAsTheRequestAsks) {
  const auto& c = GetParam();
  const auto reply = request(c.method, c.target, c.body);
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.body, c.reply);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.header("access-control-allow-methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  EXPECT_EQ(sent(), c.command);
  // For a row that expects a command, the call above has taken it, so this one must run into its
  // deadline.
  EXPECT_EQ(sent(), "") << "one request sends at most one command";
}

// Nothing has to listen at this address: the route only passes the text on, and no player is there
// to fetch it.
const std::string kUrl = "http://127.0.0.1:9/track.flac";

// The rows fix how lenient each route is. A duration or gain that is not a number counts as 0 and
// unknown keys are ignored, but a seek needs a numeric value. A load without a usable url is
// refused, while such a preload gets 204 and sends nothing. A device body without a name acts like
// null. The method is judged before the body: GET with an empty body gives 405, not "bad json".
// 1e400 does not fit a double, so it fails as JSON, and so does text after the closing brace.
INSTANTIATE_TEST_SUITE_P(
    Requests, PlayerRouteCase,
    ::testing::Values(
        Case{"POST", "/player/load", R"({"url":")" + kUrl + R"(","duration":180,"gain_db":-6.5})", 204, "",
             "Load http://127.0.0.1:9/track.flac 180s -6.5dB"},
        Case{"POST", "/player/load", R"({"url":"u","duration":"180"})", 204, "", "Load u 0s 0dB"},
        Case{"POST", "/player/load", R"({"url":"u","duration":12.75,"gain_db":"3","x":1})", 204, "",
             "Load u 12.75s 0dB"},
        Case{"POST", "/player/load", R"({"url":"","duration":200})", 400, R"({"error":"no url"})", ""},
        Case{"POST", "/player/load", R"({"url":7})", 400, R"({"error":"no url"})", ""},
        Case{"POST", "/player/load", "null", 400, R"({"error":"no url"})", ""},
        Case{"POST", "/player/load", "[]", 400, R"({"error":"no url"})", ""},
        Case{"POST", "/player/load", "{\"url\":", 400, R"({"error":"bad json"})", ""},
        Case{"POST", "/player/load", "", 400, R"({"error":"bad json"})", ""},
        Case{"POST", "/player/load", R"({"url":"u","duration":1e400})", 400, R"({"error":"bad json"})", ""},
        Case{"PUT", "/player/load", R"({"url":"u"})", 405, R"({"error":"method"})", ""},
        Case{"GET", "/player/load", "", 405, R"({"error":"method"})", ""},
        Case{"OPTIONS", "/player/load", R"({"url":"u"})", 204, "", ""},
        Case{"POST", "/player/preload", R"({"url":"u","duration":95.5,"gain_db":2})", 204, "",
             "Preload u 95.5s 2dB"},
        Case{"POST", "/player/preload", R"({"url":"","duration":200})", 204, "", ""},
        Case{"POST", "/player/preload", "42", 204, "", ""},
        Case{"DELETE", "/player/preload", "", 405, R"({"error":"method"})", ""},
        Case{"POST", "/player/cmd", R"({"action":"play","value":5})", 204, "", "Play"},
        Case{"POST", "/player/cmd", R"({"action":"pause"})", 204, "", "Pause"},
        Case{"POST", "/player/cmd", R"({"action":"seek","value":83.25})", 204, "", "Seek 83.25"},
        Case{"POST", "/player/cmd", R"({"action":"volume","value":2})", 204, "", "Volume 2"},
        Case{"POST", "/player/cmd", R"({"action":"Play"})", 400, R"({"error":"bad action"})", ""},
        Case{"POST", "/player/cmd", R"({"action":"seek"})", 400, R"({"error":"bad action"})", ""},
        Case{"POST", "/player/cmd", R"({"action":"seek","value":"30"})", 400, R"({"error":"bad action"})",
             ""},
        Case{"POST", "/player/cmd", R"({"value":1})", 400, R"({"error":"bad action"})", ""},
        Case{"POST", "/player/cmd", "{\"action\":\"play\"} x", 400, R"({"error":"bad json"})", ""},
        Case{"OPTIONS", "/player/cmd", R"({"action":"play"})", 204, "", ""},
        Case{"GET", "/player/cmd", "", 405, R"({"error":"method"})", ""},
        Case{"POST", "/player/devices", R"({"name":"Beta"})", 204, "", "Device 'Beta'"},
        Case{"POST", "/player/devices", R"({"name":null})", 204, "", "Device ''"},
        Case{"POST", "/player/devices", "{}", 204, "", "Device ''"},
        Case{"POST", "/player/devices", "nope", 400, R"({"error":"bad json"})", ""},
        Case{"DELETE", "/player/devices", "", 405, R"({"error":"method"})", ""},
        Case{"GET", "/player/devices", "", 200, R"({"current":"","devices":[]})", ""},
        Case{"OPTIONS", "/player/devices", "", 204, "", ""},
        Case{"OPTIONS", "/player/status", "", 204, "", ""},
        Case{
            "GET", "/player/status", "", 200,
            R"({"duration":0.0,"ended":false,"error":null,"loading":false,"playing":false,"position":0.0,"trackGen":0})",
            ""},
        Case{
            "POST", "/player/status", R"({"url":"u"})", 200,
            R"({"duration":0.0,"ended":false,"error":null,"loading":false,"playing":false,"position":0.0,"trackGen":0})",
            ""}));

TEST_F(PlayerRoutes, BodiesAreReadUpToTheRouteLimitExactly) {
  // Trailing spaces are legal in JSON, so only the size of the body changes. The text must not be
  // longer than the size asked for, or the unsigned subtraction wraps. Here {"url":"u"} has 11
  // characters and gets 65525 spaces.
  auto padded = [](std::string json, std::size_t size) { return json.append(size - json.size(), ' '); };
  EXPECT_EQ(request("POST", "/player/load", padded(R"({"url":"u"})", 65'536)).status, 204u);
  EXPECT_EQ(sent(), "Load u 0s 0dB");
  // One byte over 64 KiB is answered like malformed JSON and not with a status of its own.
  EXPECT_EQ(request("POST", "/player/load", padded(R"({"url":"u"})", 65'537)).body,
            R"({"error":"bad json"})");
  // Commands and devices have a smaller limit of 16 KiB, which is still accepted in full.
  EXPECT_EQ(request("POST", "/player/cmd", padded(R"({"action":"play"})", 16'384)).status, 204u);
  EXPECT_EQ(request("POST", "/player/cmd", padded(R"({"action":"play"})", 16'385)).status, 400u);
  EXPECT_EQ(request("POST", "/player/devices", padded(R"({"name":"x"})", 16'385)).status, 400u);
  // Commands come out in the order sent. Finding "Play" first shows that the oversized load sent
  // nothing, and the empty result after it shows the same for the oversized command and device
  // bodies.
  EXPECT_EQ(sent(), "Play");
  EXPECT_EQ(sent(), "");
}

// The content type must match that of a GET, although no body follows.
TEST_F(PlayerRoutes, HeadOfTheStatusHasTheHeadersWithoutTheBody) {
  const auto reply = request("HEAD", "/player/status");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.body, "");
}

TEST_F(PlayerRoutes, StatusAndDevicesShowWhatThePlayerPublished) {
  {
    // The inner block gives the mutex back before the first request. A handler taking the same
    // mutex would otherwise wait for this thread, which would be waiting for the reply.
    std::lock_guard lock(app_->player_status->mutex);
    auto& status = app_->player_status->status;
    status.device = "Beta";
    status.devices = {"Alpha", "Beta"};
    status.error = "download failed";
    status.position = 63.2;
    // In double arithmetic this sum is 0.30000000000000004. The reply must show all those digits,
    // so any rounding on the way out would be seen.
    status.duration = 0.1 + 0.2;
    status.track_counter = 7;
    status.playing = true;
  }
  // The comparison is on the exact text, so key order counts too: the keys are in alphabetical
  // order. The counter appears as "trackGen", and the device fields appear only in the devices
  // reply.
  EXPECT_EQ(request("GET", "/player/status").body,
            R"({"duration":0.30000000000000004,"ended":false,"error":"download failed","loading":false,)"
            R"("playing":true,"position":63.2,"trackGen":7})");
  EXPECT_EQ(request("GET", "/player/devices").body, R"({"current":"Beta","devices":["Alpha","Beta"]})");
}

// Moving the receiver into a local that dies at once closes that end while the server keeps
// running. The fixture's receiver is moved-from afterwards, so sent() must not be used in this
// test.
TEST_F(PlayerRoutes, CommandsAfterThePlayerThreadEndedAreRefused) {
  { auto gone = std::move(channel_.receiver); }  // the player thread's end of the channel
  for (const auto& [target, body] :
       {std::pair{"/player/load", R"({"url":"u"})"}, std::pair{"/player/cmd", R"({"action":"pause"})"},
        std::pair{"/player/devices", R"({"name":"Beta"})"}}) {
    const auto reply = request("POST", target, body);
    EXPECT_EQ(reply.status, 503u) << target;
    EXPECT_EQ(reply.body, R"({"error":"player stopped"})") << target;
  }
  // The status is read from shared state and needs no receiver, so it is still served when
  // commands are refused.
  EXPECT_EQ(request("GET", "/player/status").status, 200u);
}

}  // namespace
}  // namespace nuvex::test
