#pragma once
// The installer on its way to disk: a fresh temporary file in the installer folder, renamed over
// the final name only once it has been verified. Never follows a link.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/unique_fd.hpp"
#include "platform/outcome.hpp"

namespace nuvex::updater {

// A read-only mapping of a file's bytes; unmapped when dropped.
class MappedBytes {
 public:
  MappedBytes(const void* data, std::size_t size) : data_(data), size_(size) {}
  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&&) = delete;
  ~MappedBytes();
  [[nodiscard]] std::span<const unsigned char> bytes() const {
    return {static_cast<const unsigned char*>(data_), size_};
  }

 private:
  const void* data_;
  std::size_t size_;
};

// Owned by one task. Removes its temporary file when dropped unless it was kept.
class PackageFile {
 public:
  // Creates the temporary file (O_EXCL, 0600) in `folder`, named after `final_name`.
  static platform::Outcome<PackageFile> create(const std::filesystem::path& folder,
                                               std::string_view final_name);
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile();

  platform::Outcome<platform::Done> append(std::span<const unsigned char> bytes);
  // Everything appended so far.
  platform::Outcome<MappedBytes> map() const;
  // Flushes the file to disk, makes it 0700, closes it and renames it over the final name,
  // replacing an older file there. Returns the final path.
  platform::Outcome<std::filesystem::path> keep();

  [[nodiscard]] const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  PackageFile(UniqueFd fd, std::filesystem::path temporary, std::filesystem::path final_path);
  UniqueFd fd_;
  std::filesystem::path temporary_;
  std::filesystem::path final_;
  std::size_t size_ = 0;
  bool kept_ = false;
};

}  // namespace nuvex::updater
