#pragma once
// What the player thread opens tracks with: a URL and a file slot in, a playable source or an
// error text out. The real one downloads and decodes; tests script their own. Called on open
// tasks, several at a time (on different slots); a stop request on `cancel` makes an open that
// is still waiting give up promptly (its result is not wanted any more).

#include <memory>
#include <stop_token>
#include <string>

#include "common/result.hpp"
#include "player/output/sample_source.hpp"

namespace nuvex::player {

// A playable source, or why the track cannot play.
using OpenedTrack = Result<std::unique_ptr<output::SampleSource>>;

class TrackOpener {
 public:
  virtual ~TrackOpener() = default;
  virtual OpenedTrack open(const std::string& url, unsigned slot, std::stop_token cancel) = 0;
  // Gets ready ahead what the first open would otherwise spend time on; called once, on a task
  // of its own, possibly while opens run.
  virtual void warm_up() {}
};

}  // namespace nuvex::player
