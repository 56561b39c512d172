/*
 * Makes a temporary connection, waits for the server's first answers and checks the default sink's
 * name.
 */
#include "player/output/pulse_probe.hpp"

#include <chrono>
#include <exception>

#include "player/output/pulse_connection.hpp"

namespace nuvex::output {

std::optional<std::string> pulse_server_lacks_output() {
  try {
    PulseConnection connection;
    if (auto why = connection.connect(std::chrono::seconds(1))) return why;
    // Declared after the connection, so it unlocks before the connection is destroyed.
    const PulseLock lock(connection);
    if (connection.default_sink().empty()) return "the sound server has no output yet";
    return std::nullopt;
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace nuvex::output
