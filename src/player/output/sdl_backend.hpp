#pragma once
// Sound devices through SDL2 audio. Device names are what SDL reports (under PulseAudio and
// PipeWire: the sinks' descriptions). Opens 48 kHz stereo float; SDL converts to the device.
// connect() picks SDL's driver: the first of `drivers` that lists an output or opens its default
// device (only the one SDL_AUDIODRIVER names, when it is set); when none does it says, driver by
// driver, why ("pipewire: ...; alsa: ...").

#include <memory>
#include <string>
#include <vector>

#include "player/output/backend.hpp"

namespace nuvex::output {

// Not connected yet. While connected it holds SDL's audio subsystem. Use from one thread, and
// close every output stream opened on it before it goes.
std::unique_ptr<Backend> make_sdl_backend(std::vector<std::string> drivers = {"pulseaudio", "pipewire",
                                                                              "alsa"});

}  // namespace nuvex::output
