/*
 * Chooses a parent folder and prepares the path from the outside in, stopping at the first step
 * that fails. The data folder is only ensured to exist for the user, while the two levels below it
 * must pass the private-folder check.
 */
#include "updater/installer_folder.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

#include "platform/files/user_folders.hpp"
#include "updater/linux_release.hpp"

namespace nuvex::updater {

platform::Outcome<std::filesystem::path> installer_folder() {
  using Result = platform::Outcome<std::filesystem::path>;
  std::filesystem::path own;
  if (const auto data = platform::xdg_base_folder("XDG_DATA_HOME", ".local/share")) {
    if (auto error = platform::ensure_user_folder(*data); !error.empty()) return Result::failure(error);
    own = *data / kApplicationId;
  } else {
    std::error_code ec;
    const auto temporary = std::filesystem::temp_directory_path(ec);
    if (ec) return Result::failure("no temporary folder: " + ec.message());
    // The temporary folder is shared between users, so the user id keeps their folders apart: ids
    // 1000 and 1001 get different names.
    own = temporary / (std::string(kApplicationId) + "-" + std::to_string(::geteuid()));
  }
  // The outer folder comes first: if another user controlled it, they could replace the inner one
  // after its check.
  if (auto error = platform::ensure_private_folder(own); !error.empty()) return Result::failure(error);
  const auto folder = own / kInstallerFolder;
  if (auto error = platform::ensure_private_folder(folder); !error.empty()) return Result::failure(error);
  return folder;
}

}  // namespace nuvex::updater
