/*
 * Starts a program that runs on independently of this process. `start_detached` first fills in the
 * spawn attributes and file actions, then builds argument and environment arrays that borrow their
 * strings, and passes everything to a single `posix_spawn`. The calls whose result is kept in `rc`
 * return an error number instead of setting `errno`, so the first failure is carried along and
 * turned into text.
 */
#include "updater/installer_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/webview/software_rendering.hpp"

extern char** environ;

namespace nuvex::updater {
namespace {

// posix_spawn's attributes and file actions, released however the start ends.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

platform::Outcome<platform::Done> start_detached(const std::filesystem::path& program,
                                                 std::span<const char* const> args) {
  using Result = platform::Outcome<platform::Done>;
  SpawnSetup setup;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The signal mask and defaults set below take effect only with their flags here. Blocked and
  // ignored signals would otherwise be inherited by the new program.
  int rc = posix_spawnattr_setflags(&setup.attributes,
                                    POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &all);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Must follow the opening of standard output, because it copies that descriptor: error output
  // then goes to /dev/null as well.
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  // Closes everything from descriptor 3 up, including files opened without close-on-exec. It comes
  // last, once the three standard streams are in place.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (rc != 0) return Result::failure(std::strerror(rc));

  const std::string path = program.string();
  // `argv` points into `path` and `args`, so both must stay alive until the spawn. The casts only
  // fit the C signature; `posix_spawn` does not modify the strings.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
  argv.push_back(nullptr);
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Entries the predicate recognises are left out, so this process's software rendering choice
    // is not passed on to the started program.
    if (!platform::is_software_rendering_variable(*entry)) environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  pid_t child = 0;
  // Uses the path as given, with no search through PATH. Success means only that the program was
  // started; its exit status is not collected here.
  rc = posix_spawn(&child, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environment.data());
  if (rc != 0) return Result::failure(std::strerror(rc));
  return platform::done();
}

}  // namespace nuvex::updater
