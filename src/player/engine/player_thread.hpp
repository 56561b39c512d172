#pragma once
// The player thread: the only owner of the audio output and of all playback state.

#include "player/engine/player_core.hpp"
#include "player/player_types.hpp"

namespace nuvex::player {

// The body of the player thread in the program: the system's sound output, tracks downloaded and decoded.
// Returns when every sender of the channel is gone, or at once when no output can be opened.
void player_thread_main(PlayerCommandReceiver receiver, SharedPlayerStatus status);

// The command loop over the given dependencies: waits up to 200 ms for a command (or for an open
// task's wake-up), carries it out, then steps and publishes. Never throws.
void run_player_loop(PlayerCommandReceiver& receiver, const SharedPlayerStatus& status,
                     PlayerDependencies deps);

// Runs each task on a detached thread of its own; a task that cannot get a thread is dropped.
void run_on_detached_thread(std::function<void()> task);

}  // namespace nuvex::player
