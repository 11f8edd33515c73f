// The swap interval the viewer asks for, through a GLX table that keeps the interval: each
// swap-control extension, neither, and only writes that change something.
#include <Nuv/NuvSceneViewer.h>

#include <gtest/gtest.h>

#include "RecordingGL.h"

using namespace nuv;

namespace {

// The driver's state, seen by the stand-in entries below.
struct TSwapState {
  unsigned Interval = 1;
  int Writes = 0;
};
// Global because the entries below are lambdas without captures, as plain function pointers
// require, and so cannot reach a local of the test.
TSwapState gSwap;

TEST(SceneViewerVSync, SwapIntervalThroughEitherExtension) {
  struct Case {
    const char* name;
    bool ext, mesa;
    unsigned start;
    TVSyncMode mode;
    unsigned interval;
    int writes;
  };
  // Columns: EXT present, MESA present, starting interval, requested mode, expected interval,
  // expected writes. In "EXT: already on" the interval starts at 1 and vsmSync wants 1, so no
  // write is expected; with neither extension the 1 stays although vsmNoSync is asked for.
  const Case cases[] = {
      {"EXT: off", true, false, 1, vsmNoSync, 0, 1},
      {"EXT: on", true, false, 0, vsmSync, 1, 1},
      {"EXT: already on", true, false, 1, vsmSync, 1, 0},
      {"MESA: off", false, true, 1, vsmNoSync, 0, 1},
      {"MESA: already off", false, true, 0, vsmNoSync, 0, 0},
      {"EXT preferred over MESA", true, true, 0, vsmSync, 1, 1},
      {"neither: nothing is asked", false, false, 1, vsmNoSync, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingGL gl;
    static int fakeDisplay;
    // Only the address is used, as a non-null display; nothing reads through it.
    GL.glXGetCurrentDisplay = [] { return reinterpret_cast<Display*>(&fakeDisplay); };
    GL.glXGetCurrentDrawable = []() -> GLXDrawable { return 42; };
    GL.glXQueryDrawable = [](Display*, GLXDrawable drawable, int attribute, unsigned* value) {
      if (drawable == 42 && attribute == 0x20F1) *value = gSwap.Interval;  // GLX_SWAP_INTERVAL_EXT
    };
    GL.glXSwapIntervalEXT = [](Display*, GLXDrawable drawable, int interval) {
      // A call for another drawable changes nothing, so a wrong handle shows up in the checks.
      if (drawable == 42) gSwap.Interval = unsigned(interval), ++gSwap.Writes;
    };
    GL.glXGetSwapIntervalMESA = [] { return int(gSwap.Interval); };
    GL.glXSwapIntervalMESA = [](unsigned interval) {
      gSwap.Interval = interval, ++gSwap.Writes;
      return 0;
    };
    GLXExt.EXT_swap_control = c.ext;
    GLXExt.MESA_swap_control = c.mesa;
    // Set last before the call, so the count covers this case alone.
    gSwap = {c.start, 0};
    ApplyVSyncMode(c.mode);
    EXPECT_EQ(gSwap.Interval, c.interval);
    EXPECT_EQ(gSwap.Writes, c.writes);
  }
}

}  // namespace
