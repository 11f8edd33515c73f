// A program that only asks for the display modes gets the X server's list (the XRandR
// settings register at start-up), not the single desktop entry.
#include <Nuv/NuvScreen.h>

#include <cstdio>

#include "UsageCheck.h"

using namespace nuv;

int main() {
  const int count = VideoModeCount();
  for (int i = 0; i < count; ++i)
    std::printf("%d: %dx%d\n", i, VideoModes()[i].Width, VideoModes()[i].Height);
  Check(count > 2, "the server's modes are listed (" + std::to_string(count) + " entries)");
  return UsageFailures ? 1 : 0;
}
