/*
 * Checks both directions of the player's JSON: status and device documents written as text, and
 * request bodies read into commands. Output is mostly compared as exact text, so key order, number
 * format and escaping are all fixed by these tests. Input goes through parse() first, so the
 * readers meet well-formed JSON of any shape, and the tables show which wrong types fall back to a
 * default and which refuse the request.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "server/api/json_numbers.hpp"
#include "server/api/player_requests.hpp"
#include "server/api/status_documents.hpp"

namespace nuvex::server::api {
namespace {

using player::PlayerCommand;
using player::PlayerStatus;

// Throws on malformed text, so a typing error in a table shows up as a failed test.
nlohmann::json parse(const char* text) {
  return nlohmann::json::parse(text);
}

// A number and the exact JSON text expected for it; non-finite values expect null.
struct DoubleText {
  double value;
  const char* text;
};

void PrintTo(const DoubleText& c, std::ostream* out) {
  *out << c.text;
}

class StatusNumber : public ::testing::TestWithParam<DoubleText> {};

// Two properties are tested: the exact text, and that strtod turns it back into the same value.
// Zero and negative zero compare equal, so the sign of -0.0 is guarded by the text comparison
// alone.
TEST_P(StatusNumber, IsTheShortestTextThatReadsBackAsTheSameDouble) {
  const auto [value, text] = GetParam();
  std::string out;
  append_json_number(out, value);
  EXPECT_EQ(out, text);
  // Infinity and NaN are written as null, which has no number to read back.
  if (std::isfinite(value)) {
    EXPECT_EQ(std::strtod(text, nullptr), value);
  }
}

// 0.1 + 0.2 needs 17 digits to differ from 0.3. The literal 9007199254740993.0 is 2 to the 53rd
// plus one, which no double can hold, so it is already 9007199254740992 when it gets here. Whole
// values keep ".0", but 1e21 switches to an exponent and has none.
INSTANTIATE_TEST_SUITE_P(
    Values, StatusNumber,
    ::testing::Values(DoubleText{0.0, "0.0"}, DoubleText{-0.0, "-0.0"}, DoubleText{180.0, "180.0"},
                      DoubleText{0.1, "0.1"}, DoubleText{0.1 + 0.2, "0.30000000000000004"},
                      DoubleText{12.345678901234567, "12.345678901234567"},
                      DoubleText{9007199254740993.0, "9007199254740992.0"}, DoubleText{1e21, "1e+21"},
                      DoubleText{5e-324, "5e-324"},
                      DoubleText{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                      DoubleText{std::numeric_limits<double>::infinity(), "null"},
                      DoubleText{-std::numeric_limits<double>::infinity(), "null"},
                      DoubleText{std::numeric_limits<double>::quiet_NaN(), "null"}));

TEST(StatusDocument, BeforeAnyTrackIsExactlyTheInitialText) {
  EXPECT_EQ(status_document(PlayerStatus{}),
            R"({"duration":0.0,"ended":false,"error":null,"loading":false,"playing":false,)"
            R"("position":0.0,"trackGen":0})");
}

TEST(StatusDocument, CarriesEveryFieldUnderItsOwnKey) {
  PlayerStatus status;
  status.duration = 241.5;
  status.ended = true;
  // The quote and the line break must come out escaped, or the document would not be valid JSON.
  status.error = "decode: \"bad\" frame\n";
  status.loading = true;
  status.playing = true;
  status.position = 63.2;
  // The largest unsigned 64-bit value shows that the counter is written as an integer; going
  // through a double would round it to 18446744073709551616.
  status.track_counter = 18446744073709551615u;
  EXPECT_EQ(status_document(status),
            R"({"duration":241.5,"ended":true,"error":"decode: \"bad\" frame\n","loading":true,)"
            R"("playing":true,"position":63.2,"trackGen":18446744073709551615})");
}

TEST(StatusDocument, NonFinitePositionsAndBrokenTextStayValidJson) {
  PlayerStatus status;
  status.position = std::numeric_limits<double>::quiet_NaN();
  status.duration = std::numeric_limits<double>::infinity();
  // The byte e9 opens a three-byte UTF-8 sequence that is not completed here, so it cannot be
  // copied into JSON as it is.
  status.error = std::string("device: caf\xe9");  // Latin-1 from a device name, not UTF-8
  const auto text = status_document(status);
  // Parsing is itself a check, since nlohmann::json throws on a bare nan or inf and on invalid
  // UTF-8.
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_TRUE(parsed["position"].is_null());
  EXPECT_TRUE(parsed["duration"].is_null());
  // The bytes ef bf bd are U+FFFD, the replacement character; the readable part of the message is
  // kept.
  EXPECT_EQ(parsed["error"], "device: caf\xef\xbf\xbd");
}

TEST(DevicesDocument, ListsTheDevicesInEngineOrderWithTheCurrentOne) {
  PlayerStatus status;
  EXPECT_EQ(devices_document(status), R"({"current":"","devices":[]})");
  status.device = "Beta";
  // The names are not in alphabetical order, so a document that sorted them would fail.
  status.devices = {"Beta", "Alpha", "Gamma \"Pro\""};
  EXPECT_EQ(devices_document(status), R"({"current":"Beta","devices":["Beta","Alpha","Gamma \"Pro\""]})");
}

// A request body with the three values expected from it, defaults included.
struct TrackCase {
  const char* body;
  const char* url;
  double duration;
  float gain_db;
};

void PrintTo(const TrackCase& c, std::ostream* out) {
  *out << c.body;
}

class TrackBody : public ::testing::TestWithParam<TrackCase> {};

// Reading a track request refuses nothing: a key that is missing or of the wrong type gives its
// default, and the other keys are still read.
TEST_P(TrackBody, ReadsEachKeyOrItsDefault) {
  const auto& c = GetParam();
  const auto request = read_track_request(parse(c.body));
  EXPECT_EQ(request.url, c.url);
  EXPECT_EQ(request.duration, c.duration);
  EXPECT_EQ(request.gain_db, c.gain_db);
}

// Numbers written as text are not converted, so "180" gives 0. Negative durations pass unchanged.
// The gain is narrowed to float, so 1e300 becomes infinity instead of the default. The largest
// unsigned integer is accepted as a duration and rounds to the nearest double. A body that is no
// object gives all defaults.
INSTANTIATE_TEST_SUITE_P(
    Bodies, TrackBody,
    ::testing::Values(
        TrackCase{R"({"url":"http://127.0.0.1/a","duration":180,"gain_db":-6.5})", "http://127.0.0.1/a",
                  180.0, -6.5f},
        TrackCase{R"({"url":"u","duration":"180","gain_db":"3"})", "u", 0.0, 0.0f},
        TrackCase{R"({"url":"u","duration":-2.25})", "u", -2.25, 0.0f},
        TrackCase{R"({"url":42,"duration":true,"gain_db":null})", "", 0.0, 0.0f},
        TrackCase{R"({"url":"u","gain_db":0.1})", "u", 0.0, 0.1f},
        TrackCase{R"({"url":"u","duration":18446744073709551615})", "u", 18446744073709551615.0, 0.0f},
        TrackCase{R"({"url":"u","gain_db":1e300})", "u", 0.0, std::numeric_limits<float>::infinity()},
        TrackCase{R"({"url":"u","gain_db":-1e300})", "u", 0.0, -std::numeric_limits<float>::infinity()},
        TrackCase{"null", "", 0.0, 0.0f}, TrackCase{"[]", "", 0.0, 0.0f},
        TrackCase{R"(["url","u"])", "", 0.0, 0.0f}, TrackCase{"42", "", 0.0, 0.0f}));

// The value matters for seek and volume only; other rows hold 0 there.
struct CmdCase {
  const char* body;
  int tag;  // index into PlayerCommand::Variant, -1 for a bad action
  double value;
};

void PrintTo(const CmdCase& c, std::ostream* out) {
  *out << c.body;
}

class CmdBody : public ::testing::TestWithParam<CmdCase> {};

TEST_P(CmdBody, MapsTheActionOrRefusesIt) {
  const auto& c = GetParam();
  const auto command = read_player_cmd(parse(c.body));
  // A refused action has no command to look into, so the checks below must be skipped.
  if (c.tag < 0) {
    EXPECT_FALSE(command.has_value());
    return;
  }
  // A fatal check, because the next lines dereference the command.
  ASSERT_TRUE(command.has_value());
  // Compares positions in the variant, so reordering its alternatives means updating the tags in
  // the table.
  ASSERT_EQ(static_cast<int>(command->value.index()), c.tag);
  if (const auto* seek = std::get_if<PlayerCommand::Seek>(&command->value)) {
    EXPECT_EQ(seek->position, c.value);
  }
  if (const auto* volume = std::get_if<PlayerCommand::Volume>(&command->value)) {
    // The level is a float, so the expected value is narrowed too: 0.3 as a double does not equal
    // 0.3f.
    EXPECT_EQ(volume->level, static_cast<float>(c.value));
  }
}

// Play and pause ignore "value", while seek and volume are refused unless it is a number. Reading
// does not limit the range: a seek to -5 and a volume of 2 go through as given. Action names are
// case-sensitive, so "Play" is refused.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CmdBody,
    ::testing::Values(CmdCase{R"({"action":"play"})", 2, 0}, CmdCase{R"({"action":"play","value":5})", 2, 0},
                      CmdCase{R"({"action":"pause","value":"x"})", 3, 0},
                      CmdCase{R"({"action":"seek","value":83.25})", 4, 83.25},
                      CmdCase{R"({"action":"seek","value":-5})", 4, -5.0},
                      CmdCase{R"({"action":"volume","value":2})", 5, 2.0},
                      CmdCase{R"({"action":"volume","value":0.3})", 5, 0.3},
                      CmdCase{R"({"action":"Play"})", -1, 0}, CmdCase{R"({"action":"seek"})", -1, 0},
                      CmdCase{R"({"action":"seek","value":"30"})", -1, 0},
                      CmdCase{R"({"action":"volume","value":null})", -1, 0},
                      CmdCase{R"({"action":"stop"})", -1, 0}, CmdCase{R"({"action":["play"]})", -1, 0},
                      CmdCase{R"({"value":1})", -1, 0}, CmdCase{"null", -1, 0}, CmdCase{R"("play")", -1, 0}));

TEST(DeviceBody, ANameThatIsNotTextMeansTheDefaultDevice) {
  EXPECT_EQ(read_device_name(parse(R"({"name":"Beta"})")), "Beta");
  // A null, a number, a missing key and bodies that are no object are all treated alike, and none
  // of them may throw.
  for (const char* body : {R"({"name":null})", "{}", R"({"name":7})", "[]", "null"}) {
    EXPECT_EQ(read_device_name(parse(body)), "") << body;
  }
}

}  // namespace
}  // namespace nuvex::server::api
