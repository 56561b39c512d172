#pragma once
// The sound output the program plays on: the PulseAudio backend whenever a PulseAudio protocol
// server answers (PulseAudio, or PipeWire's pipewire-pulse), else SDL with its PipeWire or ALSA
// driver. When SDL_AUDIODRIVER is set, SDL with that driver alone, as the user asked.

#include <memory>

#include "player/output/backend.hpp"

namespace nuvex::output {

// Not connected yet; each connect() chooses again. Same rules of use as the backends it holds.
std::unique_ptr<Backend> make_system_backend();

}  // namespace nuvex::output
