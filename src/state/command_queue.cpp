#include "state/command_queue.hpp"

#include <utility>

#include "state/constants.hpp"

namespace nuvex::state {

void CommandQueue::push(nlohmann::json command, CommandNotify& notify) {
  {
    std::lock_guard lock(mutex);
    if (commands.size() < COMMAND_QUEUE_MAX) commands.push_back(std::move(command));
  }
  notify.notify_one();
  // A dropped command is freed here, after the wake-up.
}

}  // namespace nuvex::state
