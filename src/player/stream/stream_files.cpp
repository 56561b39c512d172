#include "player/stream/stream_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nuvex::player {

namespace {

std::string system_text(int error) {
  return std::strerror(error);
}

// The user's cache folder may be a link (to another disk, say); it only has to be a folder.
std::string ensure_cache_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_text(errno);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return system_text(errno);
  if (!S_ISDIR(info.st_mode)) return folder.string() + ": not a folder";
  return {};
}

// Our own folder: made by us, owned by us and closed to others; a link is refused, not followed.
std::string ensure_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_text(errno);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return system_text(errno);
  if (!S_ISDIR(info.st_mode)) return folder.string() + ": not a folder";
  if (info.st_uid != ::geteuid()) return folder.string() + ": owned by another user";
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return system_text(errno);
  return {};
}

}  // namespace

std::variant<std::filesystem::path, std::string> stream_folder() {
  std::filesystem::path cache;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::string("no cache folder: HOME is not set");
    cache = std::filesystem::path(home) / ".cache";
  }
  if (auto error = ensure_cache_folder(cache); !error.empty()) return error;
  const auto folder = cache / kApplicationId;
  if (auto error = ensure_private_folder(folder); !error.empty()) return error;
  return folder;
}

std::filesystem::path slot_path(const std::filesystem::path& folder, unsigned slot) {
  return folder / ("nuvex-play-" + std::to_string(slot) + ".tmp");
}

std::variant<SlotFile, std::string> create_slot_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_text(errno);
  // O_EXCL refuses whatever appeared in between, links included.
  const int write_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (write_fd < 0) return system_text(errno);
  const int read_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (read_fd < 0) {
    const int error = errno;
    ::close(write_fd);
    return system_text(error);
  }
  return SlotFile{write_fd, read_fd};
}

}  // namespace nuvex::player
