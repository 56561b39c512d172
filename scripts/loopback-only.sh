# Sourced by the test and benchmark runners: they talk to loopback only, so where we may they run
# again in a network namespace of their own, where nothing but 127.0.0.0/8 exists (no name server
# either) and port 17600 is free whatever else runs on the machine.
if [ -z "${NUVEX_TEST_NETNS:-}" ] && [ "$(id -u)" = 0 ] && command -v ip >/dev/null &&
  unshare --net true 2>/dev/null; then
  exec unshare --net env NUVEX_TEST_NETNS=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
