#pragma once
// Sound devices through SDL2 audio. Device names are what SDL reports (under PulseAudio and
// PipeWire: the sinks' descriptions). Opens 48 kHz stereo float; SDL converts to the device.

#include <memory>

#include "player/output/backend.hpp"

namespace nuvex::output {

// Initialises SDL's audio subsystem for the backend's life. Use from one thread, and close every
// output stream opened on it before it goes.
std::unique_ptr<Backend> make_sdl_backend();

}  // namespace nuvex::output
