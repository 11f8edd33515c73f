// Under AddressSanitizer, the leak check of a test binary runs when the last test has been
// torn down (every thread is idle and every library loaded then), not at process exit (see
// QuietLeakCheck.h).
#include <gtest/gtest.h>

#include "QuietLeakCheck.h"


#if defined(__SANITIZE_ADDRESS__)
NUV_SANITIZER_DEFAULT_OPTIONS

namespace {

class TLeakCheckAfterLastTest : public ::testing::Environment {
public:
  void TearDown() override { NuvLeakCheck::CheckLeaksOnceThreadsAreQuiet(); }
};

const ::testing::Environment* const LeakCheckAfterLastTest =
    ::testing::AddGlobalTestEnvironment(new TLeakCheckAfterLastTest);

}  // namespace
#endif
