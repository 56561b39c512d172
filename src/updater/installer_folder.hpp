#pragma once
// Where downloaded installers are kept: "updates" in a folder of the user's own.

#include <filesystem>

#include "platform/outcome.hpp"

namespace nuvex::updater {

// "updates" under the user's data folder ($XDG_DATA_HOME, else ~/.local/share) joined with the
// application identifier; when there is no data folder, under "<tmp>/<identifier>-<uid>". Each
// folder of the program's own is made 0700 and refused when it is a link, a plain file or
// another user's, so no other local user can plant or swap a file in it.
platform::Outcome<std::filesystem::path> installer_folder();

}  // namespace nuvex::updater
