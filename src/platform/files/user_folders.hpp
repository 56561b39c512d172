#pragma once
// The user's own folders: the XDG base folders, and folders of the program's own below them
// that no other local user can reach into.

#include <filesystem>
#include <optional>
#include <string>

namespace nuvex::platform {

// `$variable` when it holds an absolute path, else `$HOME/under_home` when HOME is absolute;
// none when neither is there.
std::optional<std::filesystem::path> xdg_base_folder(const char* variable, const char* under_home);

// A folder of the user's (an XDG base folder, say): made with any missing parents (0700); it may
// be a link, as long as it leads to a folder. Returns an error text, empty on success.
std::string ensure_user_folder(const std::filesystem::path& folder);

// A folder of the program's own: made by us (0700), owned by us and closed to others (closed
// when it was open). A link, a plain file or another user's folder is refused, never followed.
// Returns an error text, empty on success.
std::string ensure_private_folder(const std::filesystem::path& folder);

}  // namespace nuvex::platform
