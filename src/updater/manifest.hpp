#pragma once
// The update manifest as the update server sends it: a JSON object with "version", "notes",
// "pub_date", and either "platforms" (entries of "url" and "signature" by platform key) or a
// top-level "url" and "signature".

#include <optional>
#include <string>
#include <string_view>

#include "platform/outcome.hpp"
#include "updater/semantic_version.hpp"

namespace nuvex::updater {

struct Release {
  std::string version;  // as written, a strict semantic version
  SemanticVersion parsed_version;
  std::optional<std::string> notes;
  std::string url;  // absolute http(s)
  std::string signature;
};

// The release the manifest offers to this build, or why it cannot be read.
platform::Outcome<Release> parse_manifest(std::string_view body);

}  // namespace nuvex::updater
