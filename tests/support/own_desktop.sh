#!/usr/bin/env bash
# Runs a test program with a desktop of its own beside the test bed: a session bus, an X server
# with its window manager, and a network namespace where only its loopback exists (port 17600
# free). The bed's sound server stays shared. So tests that need a display run side by side
# instead of one at a time; where no namespace can be made (not root), the program runs on the
# bed's own desktop as it is, and the tests keep their locks (tests/CMakeLists.txt).
#   own_desktop.sh PROGRAM ARGUMENTS...
set -uo pipefail
# Listing the tests needs no desktop.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
if [ -z "${NUVEX_TEST_NETNS:-}" ]; then exec "$@"; fi
if [ -z "${NUVEX_OWN_NETNS:-}" ]; then
  exec unshare --net env NUVEX_OWN_NETNS=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
# Under the bed's short temporary folder: the bus's socket path must stay under 108 bytes.
desktop=$(mktemp -d "${TMPDIR:-/tmp}/desktop.XXXXXX")
cleanup() {
  "$root/scripts/testbed.sh" stop "$desktop"
  rm -rf "$desktop"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
"$root/scripts/testbed.sh" desktop-start "$desktop" || { echo "own_desktop: the desktop did not start" >&2; exit 1; }
# shellcheck source=/dev/null
source "$desktop/env"
"$@"
status=$?
exit $status
