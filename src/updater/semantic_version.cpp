/*
 * Parses semantic versions and orders them by precedence. Parsing cuts the text from the back:
 * build metadata first, then the pre-release, and what is left must be three numbers. Comparison
 * relies on what parsing has enforced, above all that numeric pre-release identifiers carry no
 * leading zeros.
 */
#include "updater/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace nuvex::updater {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes and "01" does not.
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports overflow, so 18446744073709551616, one past the 64-bit maximum, makes the
  // version invalid instead of wrapping round.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Gives at least one part, and keeps empty ones: "1..2" becomes "1", "", "2". The callers count on
// this to notice missing pieces. The parts point into `s`.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool valid_identifiers(std::string_view s, bool numbers_without_leading_zero) {
  for (auto part : split(s, '.')) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    // Set for pre-releases and not for build metadata: "1.0.0-01" is refused and "1.0.0+01"
    // accepted. An identifier with a letter, such as "0a", may start with a zero either way.
    if (numbers_without_leading_zero && all_digits(part) && part.size() > 1 && part.front() == '0')
      return false;
  }
  return true;
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    // With no leading zeros, the longer number is the larger, so "9" comes before "10". Equal
    // lengths compare correctly as text, and numbers too long for 64 bits work as well.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_number != b_number) return a_number ? -1 : 1;  // numbers come first
  const int order = a.compare(b);
  return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  // The plus is looked for first because metadata may contain a dash: in "1.0.0+a-b" there is no
  // pre-release. A second plus is refused as an invalid character.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view prerelease;
  // Cuts at the first dash, so later ones stay in the identifiers: "1.0.0-a-b" has the single
  // identifier "a-b".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    prerelease = text.substr(dash + 1);
    if (!valid_identifiers(prerelease, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemanticVersion version;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  // A dash with nothing after it was refused above, so empty means there was no pre-release.
  // Splitting it anyway would add one empty identifier.
  if (!prerelease.empty()) {
    for (auto part : split(prerelease, '.')) version.prerelease.emplace_back(part);
  }
  return version;
}

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] :
       {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  const auto common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int order = compare_identifier(a.prerelease[i], b.prerelease[i]); order != 0) return order;
  }
  // When all shared identifiers are equal, the longer list comes later: 1.0.0-alpha, then
  // 1.0.0-alpha.1, then 1.0.0.
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace nuvex::updater
