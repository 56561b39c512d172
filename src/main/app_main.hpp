#pragma once

namespace nuvex::shell {

// The process entry: brings the system up in order on the main thread and runs the event loop
// until an exit request. Ends the process itself (status 101 on a start-up failure, 0 after a
// handover to the running instance, the exit request's code otherwise).
[[noreturn]] void app_main();

}  // namespace nuvex::shell
