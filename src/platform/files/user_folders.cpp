/*
 * Finds base folders from the environment and makes folders on disk, reporting a failure as text
 * that starts with the path. The two makers differ in what they accept: one builds missing parents
 * and follows links, the other makes a single level and checks link, type, owner and mode. The
 * parent of a private folder therefore has to exist before the folder is asked for.
 */
#include "platform/files/user_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/unique_fd.hpp"

namespace nuvex::platform {
namespace {

std::string system_text(const std::filesystem::path& folder, int error) {
  return folder.string() + ": " + std::strerror(error);
}

bool absolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

}  // namespace

std::optional<std::filesystem::path> xdg_base_folder(const char* variable, const char* under_home) {
  // An empty or relative value counts as unset, so the search moves on to HOME.
  if (const char* value = std::getenv(variable); absolute(value)) return std::filesystem::path(value);
  if (const char* home = std::getenv("HOME"); absolute(home)) {
    return std::filesystem::path(home) / under_home;
  }
  return std::nullopt;
}

std::string ensure_user_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // ENOENT means a parent is missing, so the parents are made first and this folder is tried
    // again. The parent tests end the recursion at `/`, which is its own parent, and at a single
    // relative name, which has none.
    if (errno == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
      if (auto error = ensure_user_folder(folder.parent_path()); !error.empty()) return error;
      // EEXIST is no failure: another process may have made it since the first try, and the `stat`
      // below judges what is there.
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_text(folder, errno);
    } else if (errno != EEXIST) {
      return system_text(folder, errno);
    }
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return system_text(folder, errno);
  if (!S_ISDIR(info.st_mode)) return folder.string() + ": not a folder";
  return {};
}

std::string ensure_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_text(folder, errno);
  struct stat info {};
  // `lstat` looks at the link itself, where `stat` would report the folder it leads to.
  if (::lstat(folder.c_str(), &info) != 0) return system_text(folder, errno);
  if (S_ISLNK(info.st_mode)) return folder.string() + ": a link, not a folder";
  if (!S_ISDIR(info.st_mode)) return folder.string() + ": not a folder";
  if (info.st_uid != ::geteuid()) return folder.string() + ": owned by another user";
  // Any group or other bit leads on to the closing: 0750 leaves 050 here, while 0700 leaves 0 and
  // is done.
  if ((info.st_mode & 077) == 0) return {};
  // Closed through a handle on the folder itself, so a link swapped in meanwhile is not followed.
  UniqueFd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle) return system_text(folder, errno);
  struct stat opened {};
  if (::fstat(handle.get(), &opened) != 0) return system_text(folder, errno);
  // Device and inode together identify a folder, so a match shows that the owner checked above is
  // the owner of what is now open.
  if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
    return folder.string() + ": replaced meanwhile";
  if (::fchmod(handle.get(), 0700) != 0) return system_text(folder, errno);
  return {};
}

}  // namespace nuvex::platform
