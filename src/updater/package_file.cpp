/*
 * Holds an installer on disk under a temporary name until keep() moves it to its final one. create
 * opens the file, append adds bytes and counts them, and map exposes that count of bytes for
 * reading. The destructor removes the temporary file unless keep() succeeded, so an early return
 * anywhere leaves nothing behind under that name. After keep() the descriptor is closed, so append
 * and map belong before it.
 */
#include "updater/package_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace nuvex::updater {
namespace {

using platform::Done;
using platform::Outcome;

// The error number is passed by value, so building the path text cannot overwrite errno before it
// is read.
std::string system_text(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::strerror(error);
}

}  // namespace

// The source is left null and empty, so one object alone unmaps the region.
MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedBytes::~MappedBytes() {
  if (data_ != nullptr && size_ > 0) ::munmap(const_cast<void*>(data_), size_);
}

PackageFile::PackageFile(UniqueFd fd, std::filesystem::path temporary, std::filesystem::path final_path)
    : fd_(std::move(fd)), temporary_(std::move(temporary)), final_(std::move(final_path)) {}

// Marks the source as kept; otherwise its destructor would delete the file the new object now
// owns.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      temporary_(std::move(other.temporary_)),
      final_(std::move(other.final_)),
      size_(other.size_),
      kept_(std::exchange(other.kept_, true)) {}

PackageFile::~PackageFile() {
  if (!kept_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

Outcome<PackageFile> PackageFile::create(const std::filesystem::path& folder, std::string_view final_name) {
  // mkostemp opens with O_CREAT | O_EXCL, which never follows a link, and mode 0600.
  std::string name = (folder / ("." + std::string(final_name) + ".XXXXXX")).string();
  // mkostemp replaces the XXXXXX in place, so it needs a writable buffer ending in a null byte.
  // The temporary file sits in the same folder as the final one, which lets keep() rename it
  // without crossing file systems.
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return Outcome<PackageFile>::failure(system_text(folder, errno));
  return PackageFile(std::move(fd), std::filesystem::path(pattern.data()), folder / final_name);
}

Outcome<Done> PackageFile::append(std::span<const unsigned char> bytes) {
  // write may take fewer bytes than asked: of 10000 it might store 4096, and the loop goes on with
  // the other 5904. An interrupted call is simply repeated.
  while (!bytes.empty()) {
    const auto written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Outcome<Done>::failure(system_text(temporary_, errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    size_ += static_cast<std::size_t>(written);
  }
  return platform::done();
}

Outcome<MappedBytes> PackageFile::map() const {
  // mmap refuses a length of zero, so an empty file gets an empty mapping, which the destructor
  // knows not to unmap.
  if (size_ == 0) return MappedBytes(nullptr, 0);
  void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
  if (data == MAP_FAILED) return Outcome<MappedBytes>::failure(system_text(temporary_, errno));
  return MappedBytes(data, size_);
}

Outcome<std::filesystem::path> PackageFile::keep() {
  using Result = Outcome<std::filesystem::path>;
  // The data is flushed before the rename, so the final name does not come to stand for contents
  // still waiting to be written. Both this and fchmod need the descriptor, so they come before it
  // is closed.
  if (::fsync(fd_.get()) != 0) return Result::failure(system_text(temporary_, errno));
  if (::fchmod(fd_.get(), 0700) != 0) return Result::failure(system_text(temporary_, errno));
  // Closed before it runs: a file still open for writing cannot be started.
  fd_.reset();
  if (::rename(temporary_.c_str(), final_.c_str()) != 0) return Result::failure(system_text(final_, errno));
  // Set after the rename has worked; on any earlier failure the destructor still removes the
  // temporary file.
  kept_ = true;
  return final_;
}

}  // namespace nuvex::updater
