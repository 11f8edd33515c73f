# Sourced by the scripts that run the sanitizer build's tests: one set of run-time options.
# Leaks are checked; scripts/lsan.supp names the system caches that are not leaks.
#
# intercept_tls_get_addr=0: GCC 12's LeakSanitizer records each thread's dynamic TLS blocks
# from __tls_get_addr and takes a block whose address is 16 past a page boundary for one
# with an old-glibc header in front of it. Under glibc 2.36 those 16 bytes are the
# allocator's chunk header, so the recorded block is a garbage range; the leak check scans
# it and its tracer dies ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal
# error") in about one GL test process of two hundred (Mesa's driver, LLVM and Qt use
# dynamic TLS). Without the interception the blocks are still scanned: glibc
# allocates them with malloc and reaches them from the thread's descriptor, which is scanned.
# shellcheck shell=bash
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
