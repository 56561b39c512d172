/*
 * Prepares the place a stream is stored in: finds and checks the folder, names the file of a slot,
 * and opens that file twice, once for the writer and once for the reader. Failures come back as
 * text in the Result, and a successful SlotFile leaves both descriptors for the caller to close.
 */
#include "player/stream/stream_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/user_folders.hpp"

namespace nuvex::player {

namespace {

Result<SlotFile> system_failure(int error) {
  return Result<SlotFile>::failure(std::strerror(error));
}

}  // namespace

Result<std::filesystem::path> stream_folder() {
  using Folder = Result<std::filesystem::path>;
  const auto cache = platform::xdg_base_folder("XDG_CACHE_HOME", ".cache");
  if (!cache) return Folder::failure("no cache folder: HOME is not set");
  // The user's cache folder may be a link (to another disk, say); it only has to be a folder.
  if (auto error = platform::ensure_user_folder(*cache); !error.empty()) return Folder::failure(error);
  const auto folder = *cache / kApplicationId;
  if (auto error = platform::ensure_private_folder(folder); !error.empty()) return Folder::failure(error);
  return folder;
}

// The name depends on the slot alone, so reusing slot 2 replaces "nuvex-play-2.tmp".
std::filesystem::path slot_path(const std::filesystem::path& folder, unsigned slot) {
  return folder / ("nuvex-play-" + std::to_string(slot) + ".tmp");
}

Result<SlotFile> create_slot_file(const std::filesystem::path& path) {
  // A slot used for the first time has no file yet, which is fine.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_failure(errno);
  // O_EXCL refuses whatever appeared in between, links included.
  const int write_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (write_fd < 0) return system_failure(errno);
  const int read_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (read_fd < 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(write_fd);
    return system_failure(error);
  }
  return SlotFile{write_fd, read_fd};
}

}  // namespace nuvex::player
