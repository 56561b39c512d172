#pragma once
// Start at login through an XDG autostart entry.

#include <string>
#include <vector>

#include "platform/outcome.hpp"

namespace nuvex::platform {

struct AutostartEntry {
  std::string identifier;  // the file name: <identifier>.desktop
  std::string name;
  std::string executable;  // absolute path
  std::vector<std::string> args;
};

// $XDG_CONFIG_HOME/autostart (or ~/.config/autostart).
std::string autostart_folder();

// Writes (replaces) the entry so the session starts the program at login.
Outcome<Done> enable_autostart(const AutostartEntry& entry);

// The Exec value: every argument quoted, so no character of a path changes the command.
std::string desktop_exec_line(const std::string& executable, const std::vector<std::string>& args);

}  // namespace nuvex::platform
