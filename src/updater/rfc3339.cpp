/*
 * Checks a date and time against the RFC 3339 layout and explains the first thing that is wrong.
 * rfc3339_error walks the text once through a Reader, which holds the position and the first
 * error. Most steps can be called without checking for an error, because later failures do not
 * replace the first message. Steps that branch or use an earlier value test error() themselves.
 */
#include "updater/rfc3339.hpp"

namespace nuvex::updater {
namespace {

// Reads fixed-width fields left to right; the first failure is kept.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Returns 0 on failure, which can also be a real value, so callers rely on error() and not on
  // the result.
  int digits(std::size_t count, std::string_view field) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') {
        // Reports where the field starts, counted from 1. In "2026-1x" the month fails at index 6
        // with i = 1, giving position 6, the place of the "1".
        fail("expected " + std::to_string(count) + " digits for the " + std::string(field) + " at position " +
             std::to_string(at_ - i + 1));
        return 0;
      }
      value = value * 10 + (text_[at_++] - '0');
    }
    return value;
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
    return false;
  }
  void expect(std::string_view choices, std::string_view what) {
    // After an error the position no longer means anything, so nothing more is consumed.
    if (error_) return;
    if (at_ < text_.size() && choices.find(text_[at_]) != std::string_view::npos) {
      ++at_;
      return;
    }
    fail("expected " + std::string(what) + " at position " + std::to_string(at_ + 1));
  }
  void range(int value, int low, int high, std::string_view field) {
    // Skipped after an error, so the 0 from a failed digits call does not bring a second
    // complaint.
    if (!error_ && (value < low || value > high)) fail("the " + std::string(field) + " is out of range");
  }
  bool digit_next() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }
  void skip_digits() {
    while (digit_next()) ++at_;
  }
  bool at_end() const { return at_ == text_.size(); }
  void fail(std::string message) {
    // Keeps the first message, which is the one nearest the real cause.
    if (!error_) error_ = std::move(message);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::optional<std::string> error_;
};

bool leap_year(int year) {
  // 2024 and 2000 are leap years, 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, as it indexes the table.
  return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

}  // namespace

std::optional<std::string> rfc3339_error(std::string_view text) {
  Reader in(text);
  const int year = in.digits(4, "year");
  in.expect("-", "'-'");
  const int month = in.digits(2, "month");
  in.range(month, 1, 12, "month");
  in.expect("-", "'-'");
  const int day = in.digits(2, "day");
  // The guard protects the table lookup in days_in_month: after a failed month, `month` could be 0
  // or 13.
  if (!in.error()) in.range(day, 1, days_in_month(year, month), "day");
  in.expect("Tt", "'T'");
  in.range(in.digits(2, "hour"), 0, 23, "hour");
  in.expect(":", "':'");
  in.range(in.digits(2, "minute"), 0, 59, "minute");
  in.expect(":", "':'");
  // 60 is allowed because RFC 3339 permits leap seconds; it is accepted at any minute.
  in.range(in.digits(2, "second"), 0, 60, "second");
  // The fraction is optional and may have any number of digits, but at least one: "12:00:00."
  // fails.
  if (!in.error() && in.take('.')) {
    if (!in.digit_next()) in.fail("expected digits after the decimal point");
    in.skip_digits();
  }
  // Without a Z, an offset such as "+01:00" is required, so a time with no zone is rejected.
  if (!in.error() && !in.take('Z') && !in.take('z')) {
    in.expect("+-", "'Z' or a UTC offset");
    in.range(in.digits(2, "offset hour"), 0, 23, "offset hour");
    in.expect(":", "':'");
    in.range(in.digits(2, "offset minute"), 0, 59, "offset minute");
  }
  if (!in.error() && !in.at_end()) in.fail("unexpected text after the date and time");
  return in.error();
}

}  // namespace nuvex::updater
