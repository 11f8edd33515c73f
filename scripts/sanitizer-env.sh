# Sourced by the scripts that run the sanitizer build's tests: one set of run-time options.
# Leaks are checked; scripts/lsan.supp names the system caches that are not leaks.
# shellcheck shell=bash
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
