# Sanitizer run-time options for the native tests of a sanitizer build; sourced by
# scripts/run-tests.sh when the build folder carries the marker the root CMakeLists.txt writes.
sanitizer_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Any report fails the test; the first one ends the process with its full stack.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS=suppressions=$sanitizer_dir/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$sanitizer_dir/tsan.supp:print_suppressions=0
unset sanitizer_dir
