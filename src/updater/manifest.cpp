/*
 * Turns the body of an update manifest into a Release, or into a failure text saying which field
 * is at fault. parse_manifest goes through the version, the notes and date, then the download
 * fields, and stops at the first problem. Fields are looked up through member, and both manifest
 * layouts end in take_download, so they share the same checks.
 */
#include "updater/manifest.hpp"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "updater/linux_release.hpp"
#include "updater/rfc3339.hpp"

namespace nuvex::updater {
namespace {

using Json = nlohmann::json;
using Result = platform::Outcome<Release>;

// A field set to JSON null counts as absent, so `"notes": null` is accepted while `"version":
// null` gives the "was not set" error. The pointer refers into `object` and lives no longer than
// it does.
const Json* member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::string invalid(std::string_view key, std::string_view why) {
  return "invalid value for `" + std::string(key) + "`: " + std::string(why);
}

bool is_download_url(std::string_view text) {
  const auto parsed = boost::urls::parse_absolute_uri(text);
  return parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") &&
         !parsed->encoded_host().empty();
}

// "url" and "signature" of `entry`, into `release`; an error text when one is missing or wrong.
std::optional<std::string> take_download(const Json& entry, Release& release) {
  const Json* url = member(entry, "url");
  if (url == nullptr) return "the `url` field was not set on the updater response";
  // get_ref throws when the value has another type, so the is_string test has to come first.
  if (!url->is_string() || !is_download_url(url->get_ref<const std::string&>())) {
    return invalid("url", "not an absolute http(s) URL");
  }
  const Json* signature = member(entry, "signature");
  if (signature == nullptr) return "the `signature` field was not set on the updater response";
  if (!signature->is_string()) return invalid("signature", "not a text");
  // Written after both fields have passed, so a failed call leaves `release` as it was.
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  return std::nullopt;
}

}  // namespace

Result parse_manifest(std::string_view body) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which has to be tested
  // before anything else is read.
  const Json manifest = Json::parse(body, nullptr, false);
  if (manifest.is_discarded()) return Result::failure("the manifest is not JSON");
  if (!manifest.is_object()) return Result::failure("the manifest is not a JSON object");

  Release release;
  const Json* version = member(manifest, "version");
  if (version == nullptr) return Result::failure("the `version` field was not set on the updater response");
  if (!version->is_string()) return Result::failure(invalid("version", "not a text"));
  const auto& version_text = version->get_ref<const std::string&>();
  auto parsed = parse_semantic_version(version_text);
  if (!parsed) return Result::failure(invalid("version", "not a semantic version: " + version_text));
  // Keeps the text as sent, build metadata included; parsed_version is the form used for
  // comparing.
  release.version = version_text;
  release.parsed_version = std::move(*parsed);

  if (const Json* notes = member(manifest, "notes")) {
    if (!notes->is_string()) return Result::failure(invalid("notes", "not a text"));
    release.notes = notes->get<std::string>();
  }
  // The date is checked but has no field in Release; a malformed one still rejects the whole
  // manifest.
  if (const Json* date = member(manifest, "pub_date")) {
    if (!date->is_string()) return Result::failure(invalid("pub_date", "not a text"));
    if (auto error = rfc3339_error(date->get_ref<const std::string&>())) {
      return Result::failure(invalid("pub_date", *error));
    }
  }

  if (const Json* platforms = member(manifest, "platforms")) {
    if (!platforms->is_object()) return Result::failure(invalid("platforms", "not an object"));
    const Json* entry = nullptr;
    // The order of kPlatformKeys is the order of preference. The first key with a non-null entry
    // is taken, and if that entry turns out to be bad the parse fails without trying the next key.
    for (auto key : kPlatformKeys) {
      if ((entry = member(*platforms, key)) != nullptr) break;
    }
    if (entry == nullptr) {
      return Result::failure("the platform `" + std::string(kPlatformKeys[0]) +
                             "` was not found on the response `platforms` object");
    }
    if (!entry->is_object()) return Result::failure(invalid("platforms", "an entry that is not an object"));
    if (auto error = take_download(*entry, release)) return Result::failure(*error);
  } else if (auto error = take_download(manifest, release)) {
    // Reached when "platforms" is absent or null; when it is present, a top-level "url" and
    // "signature" are not looked at.
    return Result::failure(*error);
  }
  return release;
}

}  // namespace nuvex::updater
