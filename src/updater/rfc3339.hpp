#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvex::updater {

// Why `text` is not an RFC 3339 date and time ("2026-01-31T12:00:00.5+01:00"), or none when it is.
std::optional<std::string> rfc3339_error(std::string_view text);

}  // namespace nuvex::updater
