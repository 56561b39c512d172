#pragma once

#include <filesystem>
#include <span>

#include "platform/outcome.hpp"

namespace nuvex::updater {

// Starts `program` with `args` without waiting for it: in a session of its own, its standard
// streams on /dev/null, no other descriptor of ours, default signal handling. The failure text
// is the system's.
platform::Outcome<platform::Done> start_detached(const std::filesystem::path& program,
                                                 std::span<const char* const> args);

}  // namespace nuvex::updater
