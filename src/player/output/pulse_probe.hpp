#pragma once
// Asks a PulseAudio server (or PipeWire's) whether it has an output yet. SDL's PulseAudio driver
// crashes when it starts against a server that has no default sink, as one has for a moment
// while it starts up; so the driver is tried only once this says yes.

#include <optional>
#include <string>

namespace nuvex::output {

// No value when the server answers with a default sink; otherwise why not (no server, no sink
// yet, or no answer within a second).
std::optional<std::string> pulse_server_lacks_output();

}  // namespace nuvex::output
