#!/usr/bin/env bash
# Starts the test bed, runs the test suites and stops the bed again.
#   run-tests.sh [native] [web] [browser] [double]   (all of them when none is named)
# BUILD_DIR picks the native build (default build); CTEST_ARGS is passed to ctest.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=scripts/loopback-only.sh
source "$root/scripts/loopback-only.sh"
build=${BUILD_DIR:-$root/build}
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(native web browser double)

# A short path: Unix socket paths under it (sound server, bus, single instance) must stay under
# 108 bytes however deep the checkout is.
bed=$(mktemp -d /tmp/nuvex-bed.XXXXXX)
"$root/scripts/testbed.sh" start "$bed" || { echo "run-tests: the test bed did not start" >&2; exit 1; }
trap '"$root/scripts/testbed.sh" stop "$bed"; rm -rf "$bed"' EXIT
# shellcheck source=/dev/null
source "$bed/env"

export NO_COLOR=1
# A sanitizer build: its run-time options and suppressions, and without the tests that cannot
# run under the sanitizers.
sanitize_args=
if [ -f "$build/nuvex-sanitize" ]; then
  # shellcheck source=../tests/sanitizer/options.sh
  source "$root/tests/sanitizer/options.sh"
  sanitize_args="-LE no-sanitize"
fi
# Most native tests wait (on sockets, timers, windows) far more than they compute: CTest runs twice
# as many at once as there are cores (NUVEX_TEST_JOBS to choose), and the tests that share a
# resource hold its lock. A sound test takes all of those slots and so runs alone: beside five
# others on a busy machine the SDL output's recording at 44.1 kHz had gaps.
cores=$(nproc)
test_jobs=${NUVEX_TEST_JOBS:-$((2 * cores))}
export NUVEX_TEST_SOUND_SLOTS=$test_jobs
failed=()
for suite in "${suites[@]}"; do
  echo "== $suite tests"
  case $suite in
    native)
      # shellcheck disable=SC2086
      ctest --test-dir "$build" -j "$test_jobs" --output-on-failure --no-tests=error $sanitize_args ${CTEST_ARGS:-} || failed+=(native)
      ;;
    web)
      (cd "$root/web" && ./node_modules/.bin/vitest run) || failed+=(web)
      ;;
    browser)
      (cd "$root/web" && NUVEX_DIST="$build/dist" NUVEX_BUILD_DIR="$build" \
        ./node_modules/.bin/vitest run --config vitest.browser.config.ts) || failed+=(browser)
      ;;
    double)
      # The music-server double's own tests; its generated media are kept in the build folder.
      (cd "$root/testing/music-server" && NUVEX_MUSIC_SERVER_CACHE="$build/music-server-cache" node --test test/) || failed+=(double)
      ;;
    *) echo "run-tests: unknown suite $suite" >&2; failed+=("$suite") ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "run-tests: FAILED: ${failed[*]}"
  exit 1
fi
echo "run-tests: all suites passed (${suites[*]})"
