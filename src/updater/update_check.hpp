#pragma once
// Asks the update server whether a newer release is out.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_client.hpp"
#include "platform/outcome.hpp"
#include "updater/manifest.hpp"
#include "updater/updater_config.hpp"

namespace nuvex::updater {

// "nuvex-updater/" and the running version.
std::string user_agent(std::string_view current_version);

// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" filled
// in, in their plain and their percent-encoded forms.
std::string fill_placeholders(std::string endpoint, std::string_view current_version);

// A release newer than the running version; none when the server says there is none (204) or
// offers nothing newer; a failure for anything else. The endpoints are tried in order until one
// answers.
boost::asio::awaitable<platform::Outcome<std::optional<Release>>> check_for_update(
    platform::http::Client& client, const UpdaterConfig& config);

}  // namespace nuvex::updater
