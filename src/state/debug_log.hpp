#pragma once
// The diagnostics log: the last DEBUG_LOG_MAX_LINES text lines, oldest first, in memory only.

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nuvex::state {

// Thread-safe; `mutex_` guards `lines_` and is held only to append or copy.
class DebugLog {
 public:
  void append(std::string line);
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// The process-wide log.
DebugLog& process_debug_log();

// Append one line to the process-wide log: a copy of `line`, or `line` itself.
void debug_log(std::string_view line);
void debug_log_string(std::string line);

}  // namespace nuvex::state
