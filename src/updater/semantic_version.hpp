#pragma once
// Semantic versions (semver.org 2.0.0), read strictly: no "v", no leading zeros, no empty
// identifiers, nothing but the characters the format allows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvex::updater {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
  // Build metadata is accepted and has no say in precedence.
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: negative when a comes before b, zero when equal, positive after.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace nuvex::updater
