#!/usr/bin/env bash
# Runs every benchmark under bench/ (each an executable bench/*/run) inside the test bed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/loopback-only.sh
source "$root/scripts/loopback-only.sh"
build=${BUILD_DIR:-$root/build}
shopt -s nullglob
benches=("$root"/bench/*/run)
if [ ${#benches[@]} -eq 0 ]; then
  echo "bench: no benchmarks yet"
  exit 0
fi
bed=$(mktemp -d /tmp/nuvex-bed.XXXXXX)  # short: socket paths live under it
"$root/scripts/testbed.sh" start "$bed" || exit 1
trap '"$root/scripts/testbed.sh" stop "$bed"; rm -rf "$bed"' EXIT
# shellcheck source=/dev/null
source "$bed/env"
status=0
for b in "${benches[@]}"; do
  echo "== $(basename "$(dirname "$b")")"
  BUILD_DIR=$build "$b" || status=1
done
exit $status
