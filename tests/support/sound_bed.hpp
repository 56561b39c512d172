#pragma once
// The test bed's sound server, changed from a test through scripts/testbed.sh: stopped and
// started, sinks plugged in and out. Needs the bed's environment (NUVEX_TESTBED_DIR).

#include <string>

namespace nuvex::test {

// Runs `testbed.sh COMMAND "$NUVEX_TESTBED_DIR" ARGUMENTS` and returns what it printed.
std::string sound_bed(const std::string& command, const std::string& arguments = "");

// Whether the server lists a sink of this name ("alpha", "beta").
bool sink_exists(const std::string& name);

// Puts the bed back as every test expects it: the server up with Alpha (the default) and Beta,
// and no sink "gamma".
void restore_sound_bed();

}  // namespace nuvex::test
