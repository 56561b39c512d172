#pragma once
// What the player thread opens tracks with: a URL and a file slot in, a playable source or an
// error text out. The real one downloads and decodes; tests script their own. May be called from
// the player thread and from a preload worker at the same time (on different slots).

#include <memory>
#include <string>

#include "player/output/sample_source.hpp"

namespace nuvex::player {

struct OpenedTrack {
  std::unique_ptr<output::SampleSource> source;  // set on success
  std::string error;                             // set on failure
};

class TrackOpener {
 public:
  virtual ~TrackOpener() = default;
  virtual OpenedTrack open(const std::string& url, unsigned slot) = 0;
};

}  // namespace nuvex::player
