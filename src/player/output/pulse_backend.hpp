#pragma once
// Sound devices through a PulseAudio protocol server (PulseAudio, or PipeWire's pipewire-pulse),
// over libpulse. Device names are the sinks' descriptions; the default device is the server's
// default sink, followed when it changes. Opens 48 kHz stereo float; the server converts.
//
// The connection stays up between devices (and is made again once the server went away), so
// opening a device costs one exchange with the server.

#include <memory>

#include "player/output/backend.hpp"

namespace nuvex::output {

// Not connected yet. Use from one thread, and close every output stream opened on it before it
// goes; its devices render on a thread of its own.
std::unique_ptr<Backend> make_pulse_backend();

}  // namespace nuvex::output
