#pragma once

namespace nuvex::shell {

// SIGTERM, SIGINT and SIGHUP (a session ending, a terminal's Ctrl-C) end the program with 0
// through the event loop. Installed before the sound library starts, which otherwise takes
// SIGTERM and SIGINT for itself and never ends the process.
void end_on_termination_signals();

}  // namespace nuvex::shell
