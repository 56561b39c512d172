#include "server/api/last_track_id.hpp"

namespace nuvex::server::api {

bool LastTrackId::note(std::optional<std::int64_t> id) {
  std::lock_guard lock(mutex_);
  const bool new_track = id.has_value() && id_ != id;
  id_ = id;
  return new_track;
}

std::optional<std::int64_t> LastTrackId::get() const {
  std::lock_guard lock(mutex_);
  return id_;
}

LastTrackId& last_track_id() {
  // Never destroyed: handlers still running at exit may use it.
  static LastTrackId* const record = new LastTrackId();
  return *record;
}

bool note_track_id(std::optional<std::int64_t> id) {
  return last_track_id().note(id);
}

}  // namespace nuvex::server::api
