#pragma once
// The track id of the last accepted now-playing post, and the new-track test made against it.
// One process-wide record (last_track_id()); its mutex is held only to compare and record, or to
// read.

#include <cstdint>
#include <mutex>
#include <optional>

namespace nuvex::server::api {

class LastTrackId {
 public:
  // Records `id` (none included) and answers whether it starts a new track: a present id that
  // differs from the one recorded, or with nothing recorded before.
  bool note(std::optional<std::int64_t> id);
  std::optional<std::int64_t> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::int64_t> id_;
};

LastTrackId& last_track_id();

// The new-track test on the process-wide record.
bool note_track_id(std::optional<std::int64_t> id);

}  // namespace nuvex::server::api
