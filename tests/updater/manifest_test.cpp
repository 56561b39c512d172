// What the update task reads from the update server: versions, dates, manifests and the offer.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "updater/manifest.hpp"
#include "updater/rfc3339.hpp"
#include "updater/semantic_version.hpp"
#include "updater/update_dialogs.hpp"

namespace nuvex::updater {
namespace {

// Checks the parsers behind the update offer and the dialogs that present it, all with plain
// strings and no network. Version and date tests pair accepted forms with near misses, so a parser
// that grows more lenient fails here. The manifest test covers the choice of a download and the
// error for each unusable answer. The dialog tests compare whole texts, so any change of wording
// has to be made here too.
TEST(SemanticVersion, PrecedenceInTheOrderOfTheFormat) {
  // The list holds the traps: a numeric identifier comes before a word, "beta.2" before "beta.11"
  // and 1.2.0 before 1.10.0 because numbers are not compared as text, and a pre-release before its
  // release. The last entry has the largest major number that fits in 64 bits.
  const std::vector<std::string> ascending = {"1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0",
                                              "1.0.1",
                                              "1.2.0",
                                              "1.10.0",
                                              "2.0.0",
                                              "18446744073709551615.0.0"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    const auto a = parse_semantic_version(ascending[i]);
    ASSERT_TRUE(a) << ascending[i];
    EXPECT_EQ(compare_precedence(*a, *a), 0) << ascending[i];
    // Every later entry is compared in both directions, 78 pairs for the 13 versions, so an
    // ordering that holds only between neighbours is caught.
    for (std::size_t j = i + 1; j < ascending.size(); ++j) {
      const auto b = parse_semantic_version(ascending[j]);
      ASSERT_TRUE(b) << ascending[j];
      EXPECT_LT(compare_precedence(*a, *b), 0) << ascending[i] << " < " << ascending[j];
      EXPECT_GT(compare_precedence(*b, *a), 0) << ascending[j] << " > " << ascending[i];
    }
  }
  // Build metadata takes no part in precedence, so the two differ as text but compare as equal.
  EXPECT_EQ(compare_precedence(*parse_semantic_version("0.7.0+b"), *parse_semantic_version("0.7.0")), 0);
}

TEST(SemanticVersion, OnlyStrictVersionsAreRead) {
  // A lone 0 is a valid numeric identifier, hyphens may stand inside identifiers, and build
  // metadata may follow a pre-release.
  for (const char* good :
       {"0.7.1", "1.0.0-0.3.7", "1.0.0-x-y.7.z.92", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5"}) {
    EXPECT_TRUE(parse_semantic_version(good)) << good;
  }
  // Among the near misses are leading zeros, also in a numeric pre-release identifier
  // ("1.2.3-01"), empty identifiers and a trailing space. The last one is one above the 64-bit
  // maximum and must be refused, not wrapped round to 0.
  for (const char* bad :
       {"1.0.0/../../x", "v1.2.0", "01.2.0", "1.02.0", "1.2", "1.2.3.4", "1.2.3-", "1.2.3+", "1.2.3-rc..1",
        "1.2.3-01", "1.2.3-rc/1", "1.2.3 ", "", "1.2.-3", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(Rfc3339, DatesAndTimes) {
  // Covers a leap day in 2024 and in 2000, which is divisible by 400, second 60 for a leap second,
  // lower-case separators and an offset close to a full day.
  for (const char* good : {"2026-01-31T12:00:00Z", "2024-02-29T23:59:60.25+01:00", "2026-12-31t00:00:00z",
                           "2000-02-29T00:00:00-23:59"}) {
    // The function returns the error text, so an empty optional means that the date is valid.
    EXPECT_EQ(rfc3339_error(good), std::nullopt) << good;
  }
  // 1900 is divisible by 100 but not by 400, so it has no 29 February. The others miss one detail
  // each, such as the zone, the digits after the point or the colon in the offset.
  for (const char* bad :
       {"2026-02-29T12:00:00Z", "1900-02-29T12:00:00Z", "2026-13-01T12:00:00Z", "2026-01-31 12:00:00Z",
        "2026-01-31T12:00:00", "2026-01-31T24:00:00Z", "2026-01-31T12:00:00.Z", "2026-01-31T12:00:00+0100",
        "2026-01-31T12:00:00Zjunk", "today", ""}) {
    EXPECT_NE(rfc3339_error(bad), std::nullopt) << bad;
  }
}

TEST(Manifest, FieldsAndTheirErrors) {
  struct Case {
    std::string body;
    std::optional<std::string> url;  // the download chosen; none: a failure with `error`
    std::string error;
  };
  // A fragment without braces, so each row can place it among other fields; it supplies a usable
  // top-level download.
  const std::string top = R"("url":"https://example.test/top.run","signature":"c2ln")";
  // The rows fix the order of choice: "linux-x86_64-run" wins over "linux-x86_64", and both over
  // the top-level url. Once a `platforms` object is there, a missing platform is an error even
  // though the top-level fields would do, as the windows row shows.
  const std::vector<Case> cases = {
      {R"({"version":"1.2.0",)" + top + "}", "https://example.test/top.run", ""},
      {R"({"version":"1.2.0","pub_date":"2026-01-31T12:00:00Z","notes":null,)" + top + "}",
       "https://example.test/top.run", ""},
      {R"({"version":"1.2.0",)" + top +
           R"(,"platforms":{"linux-x86_64-run":{"url":"https://example.test/run","signature":"s"},)"
           R"("linux-x86_64":{"url":"https://example.test/plain","signature":"s"}}})",
       "https://example.test/run", ""},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://example.test/plain","signature":"s"}}})",
       "https://example.test/plain", ""},
      {R"({"version":"1.2.0",)" + top +
           R"(,"platforms":{"windows-x86_64":{"url":"https://e.test/x","signature":"s"}}})",
       std::nullopt, "the platform `linux-x86_64-run` was not found on the response `platforms` object"},
      {R"({"version":"1.2.0","signature":"s"})", std::nullopt,
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://example.test/top.run"})", std::nullopt,
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"/relative.run","signature":"s"})", std::nullopt,
       "invalid value for `url`: not an absolute http(s) URL"},
      {R"({"version":"1.2.0","pub_date":"yesterday",)" + top + "}", std::nullopt,
       "invalid value for `pub_date`: expected 4 digits for the year at position 1"},
      {R"({"version":"1.0.0/../../x",)" + top + "}", std::nullopt,
       "invalid value for `version`: not a semantic version: 1.0.0/../../x"},
      {R"({)" + top + "}", std::nullopt, "the `version` field was not set on the updater response"},
      {"<html>", std::nullopt, "the manifest is not JSON"},
      {"[]", std::nullopt, "the manifest is not a JSON object"},
  };
  for (const auto& c : cases) {
    const auto release = parse_manifest(c.body);
    if (c.url) {
      ASSERT_TRUE(release) << c.body << ": " << release.error();
      EXPECT_EQ(release->url, *c.url) << c.body;
      // Every row that succeeds uses version 1.2.0, so the expected value needs no column of its
      // own.
      EXPECT_EQ(release->version, "1.2.0") << c.body;
    } else {
      ASSERT_FALSE(release) << c.body;
      // The whole message is compared, including the name of the field at fault and, for dates,
      // the position.
      EXPECT_EQ(release.error(), c.error) << c.body;
    }
  }
}

TEST(OfferDialog, NotesTrimmedOfUnicodeWhiteSpace) {
  // The text expected when nothing is left of the notes; they must then leave no extra blank line
  // behind.
  const std::string without =
      "Nuvex Music 0.7.1 is ready to install.\n\nIt takes a few seconds and the app reopens by itself.";
  struct Case {
    std::optional<std::string> notes;
    std::string text;
  };
  // No-break space, line separator, ideographic space, next line and vertical tab all count as
  // white space, so notes made only of them vanish. The zero width space does not count and stays
  // at both ends. Line breaks inside the notes are kept, as the list under "Fixes:" shows.
  const std::vector<Case> cases = {
      {std::nullopt, without},
      {"", without},
      {" \n\t\r\n  ", without},
      {"\u00a0\u2028\u3000\u0085\u000b", without},
      {"\n\n Hello \u3000\n",
       "Nuvex Music 0.7.1 is ready to install.\n\nHello\n\nIt takes a few seconds and the app reopens by "
       "itself."},
      {"  Fixes:\n- one\n- two  \n",
       "Nuvex Music 0.7.1 is ready to install.\n\nFixes:\n- one\n- two\n\nIt takes a few seconds and the app "
       "reopens "
       "by itself."},
      {"\u200bZero width stays\u200b",
       "Nuvex Music 0.7.1 is ready to install.\n\n\u200bZero width stays\u200b\n\nIt takes a few seconds and "
       "the app "
       "reopens by itself."},
  };
  for (const auto& c : cases) {
    const auto dialog = offer_dialog("0.7.1", c.notes);
    EXPECT_EQ(dialog.title, "Update available");
    // An absent optional is shown as "(none)", which tells it apart from an empty string when a
    // row fails.
    EXPECT_EQ(dialog.text, c.text) << c.notes.value_or("(none)");
    EXPECT_EQ(dialog.accept_label, "Install and reopen");
    EXPECT_EQ(dialog.decline_label, "Later");
  }
}

TEST(FailureDialogs, TitlesTextsAndOneButton) {
  // The reason is placed in the text unchanged. The last dialog also names the saved installer, so
  // the user can still run it by hand.
  const std::vector<std::pair<platform::MessageDialog, std::string>> cases = {
      {download_failed_dialog("Download request failed with status: 404"),
       "The update could not be downloaded: Download request failed with status: 404"},
      {save_failed_dialog("No space left on device"),
       "The update could not be saved: No space left on device"},
      {start_failed_dialog("No such file or directory", "/data/updates/nuvex-music-1.2.0-setup.run"),
       "The installer could not be started (No such file or directory).\n\nIt was saved to:\n"
       "/data/updates/nuvex-music-1.2.0-setup.run\n\nRunning it by hand will finish the update."},
  };
  for (const auto& [dialog, text] : cases) {
    EXPECT_EQ(dialog.title, "Update failed");
    EXPECT_EQ(dialog.text, text);
    EXPECT_EQ(dialog.accept_label, "OK");
    // Without a decline label the dialog has a single button, as there is nothing to choose after
    // a failure.
    EXPECT_EQ(dialog.decline_label, std::nullopt);
  }
}

}  // namespace
}  // namespace nuvex::updater
