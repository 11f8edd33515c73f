// Under AddressSanitizer, linked into programs without a test framework: the leak check runs
// from an exit handler that comes before the libraries' destructors (it is registered while
// the program starts, after the libraries' own), once every thread is idle (see
// QuietLeakCheck.h).
#include "QuietLeakCheck.h"

#if defined(__SANITIZE_ADDRESS__)
#include <cstdlib>

NUV_SANITIZER_DEFAULT_OPTIONS

namespace {

[[maybe_unused]] const int Registered = std::atexit([] { NuvLeakCheck::CheckLeaksOnceThreadsAreQuiet(); });

}  // namespace
#endif
