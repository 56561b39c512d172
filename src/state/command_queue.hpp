#pragma once
// Commands for the web application, oldest first, at most COMMAND_QUEUE_MAX; the long poll drains
// them. The command route and the media controls both push here.

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "state/command_notify.hpp"

namespace nuvex::state {

struct CommandQueue {
  // Appends while fewer than COMMAND_QUEUE_MAX wait (otherwise drops the command), then wakes one
  // long poll either way. Any thread.
  void push(nlohmann::json command, CommandNotify& notify);

  std::mutex mutex;  // guards `commands`
  std::deque<nlohmann::json> commands;
};

}  // namespace nuvex::state
