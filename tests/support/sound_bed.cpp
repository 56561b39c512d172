#include "support/sound_bed.hpp"

#include "support/sink_recording.hpp"

namespace nuvex::test {

std::string sound_bed(const std::string& command, const std::string& arguments) {
  return run_and_capture(std::string("bash '") + NUVEX_SOURCE_DIR + "/scripts/testbed.sh' " + command +
                         " \"$NUVEX_TESTBED_DIR\" " + arguments + " 2>&1");
}

bool sink_exists(const std::string& name) {
  return run_and_capture("pactl list short sinks 2>/dev/null").find("\t" + name + "\t") != std::string::npos;
}

void restore_sound_bed() {
  if (run_and_capture("pactl info >/dev/null 2>&1 && echo up") != "up\n") sound_bed("sound-start");
  if (sink_exists("gamma")) sound_bed("sink-remove", "gamma");
  if (!sink_exists("beta")) sound_bed("sink-add", "beta Beta");
  sound_bed("default-alpha");
}

}  // namespace nuvex::test
