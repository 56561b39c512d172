/*
 * Asks the configured endpoints in turn for a manifest and decides whether it offers something
 * newer than the running version. check_endpoint handles one request from URL to parsed release,
 * and check_for_update moves on to the next endpoint when that fails. A successful outcome may
 * hold no release, which means there is nothing to install and also ends the search.
 */
#include "updater/update_check.hpp"

#include <array>
#include <utility>

#include "updater/body_reader.hpp"
#include "updater/linux_release.hpp"

namespace nuvex::updater {
namespace {

using CheckResult = platform::Outcome<std::optional<Release>>;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that itself contains `from` is not
  // replaced again and cannot make the loop endless.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

boost::asio::awaitable<CheckResult> check_endpoint(platform::http::Client& client,
                                                   const UpdaterConfig& config,
                                                   const SemanticVersion& current,
                                                   const std::string& endpoint) {
  platform::http::Request request;
  request.url = fill_placeholders(endpoint, config.current_version);
  request.headers = {{"accept", "application/json"}, {"user-agent", user_agent(config.current_version)}};
  request.limits.connect = config.check.connect;
  request.limits.whole = config.check.whole;
  auto response = co_await client.send(std::move(request));
  if (!response) co_return CheckResult::failure(response.error().message);
  const unsigned status = response->status();
  // Tested ahead of the general 2xx range, because a 204 has no manifest to parse and counts as an
  // answer, not a failure.
  if (status == 204) co_return std::optional<Release>{};
  if (status < 200 || status > 299) {
    co_return CheckResult::failure("the update server answered with status " + std::to_string(status));
  }
  std::string body;
  const std::string too_large =
      "the manifest is larger than " + std::to_string(config.check.max_manifest) + " bytes";
  const BodyPieceSink collect = [&body](std::span<const unsigned char> piece) {
    // Appending copies the bytes, so nothing depends on the piece after the call. The lambda
    // refers to `body`, which lives in the coroutine frame while read_body is awaited.
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return platform::done();
  };
  auto read = co_await read_body(response.value(), config.check.max_manifest, too_large, collect);
  if (!read) co_return CheckResult::failure(read.error());
  auto release = parse_manifest(body);
  if (!release) co_return CheckResult::failure(release.error());
  // Equal precedence is not an update: 1.2.0+7 offered to a running 1.2.0 compares as 0 and gives
  // none. An older version is passed over in the same way, while 1.3.0-rc.1 would be offered to
  // 1.2.0.
  if (compare_precedence(release->parsed_version, current) <= 0) co_return std::optional<Release>{};
  co_return std::optional<Release>(std::move(release).value());
}

}  // namespace

std::string user_agent(std::string_view current_version) {
  return "nuvex-updater/" + std::string(current_version);
}

std::string fill_placeholders(std::string endpoint, std::string_view current_version) {
  const std::array<std::pair<std::string_view, std::string_view>, 4> values = {{
      {"current_version", current_version},
      {"target", kTarget},
      {"arch", kArch},
      {"bundle_type", kBundleType},
  }};
  for (const auto& [name, value] : values) {
    // Both spellings are handled because the braces may have been percent-encoded in the
    // configured URL. The match is exact, so lower-case "%7b" is left alone.
    replace_all(endpoint, "{{" + std::string(name) + "}}", value);
    replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return endpoint;
}

boost::asio::awaitable<CheckResult> check_for_update(platform::http::Client& client,
                                                     const UpdaterConfig& config) {
  // Checked before any request, since without a valid running version no offer could be compared.
  const auto current = parse_semantic_version(config.current_version);
  if (!current) co_return CheckResult::failure("the running version is not a semantic version");
  if (config.endpoints.empty()) co_return CheckResult::failure("no update endpoint is set");
  CheckResult outcome = CheckResult::failure("no update endpoint answered");
  for (const auto& endpoint : config.endpoints) {
    outcome = co_await check_endpoint(client, config, *current, endpoint);
    // An outcome without a release also counts as success. If the first endpoint fails and the
    // second answers 204, the third is not asked. When all of them fail, the caller sees the
    // failure of the last one.
    if (outcome) break;
  }
  co_return outcome;
}

}  // namespace nuvex::updater
