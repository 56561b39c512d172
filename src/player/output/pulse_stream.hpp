#pragma once
// Internal: a playback stream on a PulseAudio connection, the device of the PulseAudio backend.
// The server asks for samples in its write requests, and the connection's main loop thread
// renders the target straight into the server's buffer there.

#include <string>

#include "player/output/backend.hpp"
#include "player/output/pulse_connection.hpp"

namespace nuvex::output {

// Without the lock. Opens a stream on the sink of this server name ("" = the server's default,
// which the stream then follows), and waits until the server has taken it. `connection` and
// `target` must outlive the device.
DeviceOpen open_pulse_stream(PulseConnection& connection, const std::string& sink, RenderTarget& target);

}  // namespace nuvex::output
