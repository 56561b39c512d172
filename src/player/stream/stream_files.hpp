#pragma once
// Where stream files live: a folder of the user's own under the cache folder, mode 0700, holding
// "nuvex-play-N.tmp" (0600) for the four rotating slots.

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "nuvex/identity.hpp"

namespace nuvex::player {

using identity::kApplicationId;

// $XDG_CACHE_HOME (when absolute), else $HOME/.cache, joined with the application identifier.
// Creates what is missing; refuses a folder that is a link, not ours, or open to others (after
// trying to close it to others). Returns the folder or an error text.
Result<std::filesystem::path> stream_folder();

std::filesystem::path slot_path(const std::filesystem::path& folder, unsigned slot);

// The writer's and the reader's handles on a freshly made slot file.
struct SlotFile {
  int write_fd = -1;
  int read_fd = -1;
};

// Unlinks the slot's old file and creates a new one in its place, so that a reader still holding
// the old file keeps its bytes. Never follows a link. Returns the handles or the system's text.
Result<SlotFile> create_slot_file(const std::filesystem::path& path);

}  // namespace nuvex::player
