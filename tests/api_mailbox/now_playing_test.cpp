/*
 * Checks the functions that turn a posted now-playing document into typed values, and the record
 * that decides whether a post starts a new track. Documents are written as JSON text and parsed in
 * the test, because the parser's choice between integer, unsigned and floating-point numbers is
 * part of what is tested. Values of the wrong type or out of range are expected to come back as
 * absent or as a fallback, not as an exception. Ids and seconds run as parameterised tables; the
 * other tests walk through their own cases.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>

#include <nlohmann/json.hpp>

#include "server/api/last_track_id.hpp"
#include "server/api/now_playing.hpp"

namespace nuvex::server::api {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// One document and the id expected from it, with nullopt where the document has no usable id.
struct IdCase {
  const char* document;
  std::optional<std::int64_t> id;
};

// GoogleTest finds this overload through the namespace of IdCase and prints the JSON in its
// messages instead of raw bytes. It must stay in the same namespace as the type.
void PrintTo(const IdCase& c, std::ostream* out) {
  *out << c.document;
}

class TrackId : public ::testing::TestWithParam<IdCase> {};

TEST_P(TrackId, OnlyAnIntegerThatFitsSigned64BitsCounts) {
  const auto& c = GetParam();
  EXPECT_EQ(read_track_id(nlohmann::json::parse(c.document)), c.id) << c.document;
}

// The edges of the signed range are accepted, and 9223372036854775808, one above the top, is
// refused instead of wrapping to a negative id. 7.0 is refused although it is whole, because the
// parser keeps it as a floating-point number. An "id" beside "track" does not count.
INSTANTIATE_TEST_SUITE_P(Documents, TrackId,
                         ::testing::Values(IdCase{R"({"track":{"id":7}})", 7},
                                           IdCase{R"({"track":{"id":-3}})", -3},
                                           IdCase{R"({"track":{"id":9223372036854775807}})", INT64_MAX},
                                           IdCase{R"({"track":{"id":-9223372036854775808}})", INT64_MIN},
                                           IdCase{R"({"track":{"id":9223372036854775808}})", std::nullopt},
                                           IdCase{R"({"track":{"id":7.0}})", std::nullopt},
                                           IdCase{R"({"track":{"id":12.5}})", std::nullopt},
                                           IdCase{R"({"track":{"id":1e20}})", std::nullopt},
                                           IdCase{R"({"track":{"id":"7"}})", std::nullopt},
                                           IdCase{R"({"track":{}})", std::nullopt},
                                           IdCase{R"({"track":null,"id":7})", std::nullopt},
                                           IdCase{R"({"track":[7]})", std::nullopt},
                                           IdCase{"[]", std::nullopt}, IdCase{"null", std::nullopt}));

struct SecondsCase {
  const char* value;
  std::optional<nanoseconds> duration;
};

void PrintTo(const SecondsCase& c, std::ostream* out) {
  *out << c.value;
}

class Seconds : public ::testing::TestWithParam<SecondsCase> {};

// The upper limit is on the seconds, not on the nanoseconds, so a number can pass it and still be
// too large for the result type; such a value is held at the maximum.
TEST_P(Seconds, BecomeADurationFromZeroToBelow2To64) {
  const auto& c = GetParam();
  EXPECT_EQ(seconds_as_duration(nlohmann::json::parse(c.value)), c.duration) << c.value;
}

// 18446744073709551616 is 2 to the 64th and is refused. 18446744073709550000 becomes the double
// 18446744073709549568, just below that limit, so it is accepted; as nanoseconds it would overflow
// and gives nanoseconds::max(). Negative zero counts as zero, while -0.5 is refused and not
// rounded up to it.
INSTANTIATE_TEST_SUITE_P(
    Values, Seconds,
    ::testing::Values(SecondsCase{"0", 0ns}, SecondsCase{"-0.0", 0ns}, SecondsCase{"83.25", 83s + 250ms},
                      SecondsCase{"240", 240s}, SecondsCase{"0.000000001", 1ns},
                      SecondsCase{"-5", std::nullopt}, SecondsCase{"-0.5", std::nullopt},
                      SecondsCase{"18446744073709551616", std::nullopt}, SecondsCase{"1e300", std::nullopt},
                      SecondsCase{"18446744073709550000", nanoseconds::max()},
                      SecondsCase{"\"12\"", std::nullopt}, SecondsCase{"true", std::nullopt},
                      SecondsCase{"null", std::nullopt}));

TEST(MediaMetadata, TakesEachTextAndTheDurationWhenOfTheRightType) {
  const auto document = nlohmann::json::parse(R"({
    "track": {"id": 5, "title": "Song", "artist": "Band", "album": "Record", "state": "x"},
    "artUrl": "http://127.0.0.1:17600/art/5", "duration": 241.5})");
  // The track id is handed in by the caller and copied to the result; the second document below
  // has no id and still yields 9.
  const auto metadata = read_media_metadata(document, 5);
  EXPECT_EQ(metadata.title, "Song");
  EXPECT_EQ(metadata.artist, "Band");
  EXPECT_EQ(metadata.album, "Record");
  EXPECT_EQ(metadata.cover_url, "http://127.0.0.1:17600/art/5");
  EXPECT_EQ(metadata.duration, 241s + 500ms);
  EXPECT_EQ(metadata.track_id, 5);

  // Each field is judged by itself: a wrong type makes that one absent and leaves the others
  // alone.
  const auto sparse = read_media_metadata(
      nlohmann::json::parse(R"({"track":{"title":3,"artist":null},"artUrl":[],"duration":-5,"album":"top"})"),
      9);
  EXPECT_EQ(sparse.title, std::nullopt);
  EXPECT_EQ(sparse.artist, std::nullopt);
  EXPECT_EQ(sparse.album, std::nullopt);  // looked up inside "track" only
  EXPECT_EQ(sparse.cover_url, std::nullopt);
  EXPECT_EQ(sparse.duration, std::nullopt);
  EXPECT_EQ(sparse.track_id, 9);
}

// The state and the position are read independently, so a paused report can still carry a position
// and a playing one can lack it.
TEST(Playback, PlayingOnlyForJsonTrue) {
  struct Case {
    const char* document;
    platform::PlaybackState state;
    std::optional<nanoseconds> position;
  };
  // A usable position is cut to the duration: 1e10 against 200.5 gives 200.5 seconds. With the
  // duration missing or not a number, the position becomes 0. So it does with a duration of 1e10
  // seconds, which is 1e19 ns and more than the roughly 9.22e18 a signed 64-bit count can hold. A
  // negative position or 1e300 is absent whatever the duration.
  const Case cases[] = {
      {R"({"playing":true,"position":12.5,"duration":200})", platform::PlaybackState::playing, 12s + 500ms},
      {R"({"playing":1,"position":1e300,"duration":200})", platform::PlaybackState::paused, std::nullopt},
      // Held inside the track.
      {R"({"playing":true,"position":1e10,"duration":200.5})", platform::PlaybackState::playing,
       200s + 500ms},
      {R"({"playing":true,"position":200.5,"duration":200.5})", platform::PlaybackState::playing,
       200s + 500ms},
      {R"({"playing":true,"position":12.5})", platform::PlaybackState::playing, 0ns},
      {R"({"playing":true,"position":1e10,"duration":"200"})", platform::PlaybackState::playing, 0ns},
      {R"({"playing":true,"position":12,"duration":1e10})", platform::PlaybackState::playing, 0ns},
      {R"({"playing":true,"position":-3,"duration":200})", platform::PlaybackState::playing, std::nullopt},
      {R"({"playing":"true"})", platform::PlaybackState::paused, std::nullopt},
      {R"({"playing":false,"position":0})", platform::PlaybackState::paused, 0ns},
      {"[true]", platform::PlaybackState::paused, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto report = read_playback(nlohmann::json::parse(c.document));
    EXPECT_EQ(report.state, c.state) << c.document;
    EXPECT_EQ(report.position, c.position) << c.document;
  }
}

// note() both answers and records, so calling it twice for one post would make a new track look
// old.
TEST(LastTrackId, ANewTrackIsAPresentIdThatDiffersFromTheOneRecorded) {
  LastTrackId last;
  struct Step {
    std::optional<std::int64_t> id;
    bool new_track;
  };
  const Step steps[] = {
      {7, true},              // nothing recorded yet
      {7, false},             // the same id every second
      {8, true},              // the next track
      {std::nullopt, false},  // a post without an id is never new, but clears the record
      {8, true},              // so the same id counts again
      {std::nullopt, false},
      {std::nullopt, false},
  };
  // One LastTrackId goes through all steps, so reordering the table changes the expected answers.
  for (const auto& step : steps) {
    EXPECT_EQ(last.note(step.id), step.new_track);
    // The record follows the latest post even when note() returned false, including the change to
    // no id.
    EXPECT_EQ(last.get(), step.id);
  }
}

}  // namespace
}  // namespace nuvex::server::api
