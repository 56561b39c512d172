/*
 * Keeps a bounded list of text lines in memory, which writers append to and readers copy out
 * whole.
 */
#include "state/debug_log.hpp"

#include "state/constants.hpp"

namespace nuvex::state {

void DebugLog::append(std::string line) {
  std::lock_guard lock(mutex_);
  // With the limit at 41, the 42nd line pushes out the first.
  if (lines_.size() >= DEBUG_LOG_MAX_LINES) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> DebugLog::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

DebugLog& process_debug_log() {
  // Built on the first call, so lines can be logged even during static initialisation.
  static DebugLog log;
  return log;
}

void debug_log(std::string_view line) {
  process_debug_log().append(std::string(line));
}

void debug_log_string(std::string line) {
  process_debug_log().append(std::move(line));
}

}  // namespace nuvex::state
