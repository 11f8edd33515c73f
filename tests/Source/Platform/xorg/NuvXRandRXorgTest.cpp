// Display modes on a real X server with several modes: Xorg with the dummy driver, started
// for this binary by scripts/with-xorg-dummy.sh (see tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include "MessageOf.h"
#include "TestApplication.h"
#include "TestQuad.h"

#include <QElapsedTimer>
#include <QWidget>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include <Nuv/NuvFullScreenViewer.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvScreen.h>
#include <Nuv/NuvXRandR.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

using namespace nuv;

namespace {

// What the server says, read with plain XRandR calls on a connection of the test's own.
struct TServerState {
  int Width = 0, Height = 0;  // the screen
  unsigned long Mode = 0;     // the CRTC's mode
  int RefreshRate = 0;
  std::map<std::pair<int, int>, int> HighestRates;  // the output's sizes and their best rate
};

// Opens a connection for each call, so the answer comes from the server and not from anything the
// display settings under test remember. With no display the state stays all zero, which then fails
// the callers' size checks. Only the first connected output that has a CRTC is read.
TServerState ReadServer() {
  TServerState s;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return s;
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  s.Width = attributes.width;
  s.Height = attributes.height;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  // The null check sits in the loop condition, so a failed query still leaves the screen size
  // filled in and the modes empty.
  for (int o = 0; resources && o < resources->noutput; ++o) {
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[o]);
    const bool driven = output && output->connection == RR_Connected && output->crtc;
    if (driven) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
      for (int k = 0; k < resources->nmode; ++k) {
        const XRRModeInfo& m = resources->modes[k];
        // Pixels per second over pixels per frame, blanking included, rounded to whole hertz: a 40
        // MHz clock with totals of 1056 x 628 gives 60.3, so 60.
        const int rate = static_cast<int>(std::lround(double(m.dotClock) / (double(m.hTotal) * m.vTotal)));
        // The resources list the modes of the whole screen; only those this output names count
        // towards its best rates.
        for (int i = 0; i < output->nmode; ++i)
          if (output->modes[i] == m.id) {
            int& best = s.HighestRates[{int(m.width), int(m.height)}];
            best = std::max(best, rate);
          }
        if (crtc && m.id == crtc->mode) s.Mode = m.id, s.RefreshRate = rate;
      }
      if (crtc) XRRFreeCrtcInfo(crtc);
    }
    // The flag was worked out before this free, so the test below does not touch the released
    // output.
    if (output) XRRFreeOutputInfo(output);
    if (driven) break;
  }
  if (resources) XRRFreeScreenResources(resources);
  XCloseDisplay(display);
  return s;
}

// The search starts at 1 because entry 0 is the desktop itself. That leaves 0 free to mean that no
// entry has this size.
int IndexOf(int width, int height) {
  for (int i = 1; i < VideoModeCount(); ++i)
    if (VideoModes()[i].Width == width && VideoModes()[i].Height == height) return i;
  return 0;
}

// Nothing installed by hand: the list comes from the server's XRandR, as in a program that
// just links the platform library. First in the file, before any viewer registers anything.
TEST(XorgDummyAtStart, ListIsReadThroughXRandRWithoutSetUp) {
  SetNuvDisplaySettings(nullptr);
  EXPECT_NE(dynamic_cast<TNuvXRandRDisplaySettings*>(NuvDisplaySettings()), nullptr);
  // One more than the server's distinct sizes, for the desktop entry at the front.
  EXPECT_EQ(VideoModeCount(), 1 + static_cast<int>(ReadServer().HighestRates.size()));
  SetNuvDisplaySettings(nullptr);
}

struct XorgDummy : ::testing::Test {
  XorgDummy() {
    // Read before the settings are installed, so the reference cannot be affected by them.
    original = ReadServer();
    SetNuvDisplaySettings(std::make_unique<TNuvXRandRDisplaySettings>());
  }
  // The assertions stand here because the fatal kind cannot be used in a constructor; a failure in
  // SetUp also keeps the test body from running.
  void SetUp() override {
    // Under any other server the tests below would prove nothing.
    ASSERT_EQ(original.Width, 1024) << "run this binary through scripts/with-xorg-dummy.sh";
    ASSERT_EQ(original.Height, 768);
    ASSERT_GE(original.HighestRates.size(), 5u);
  }
  // Runs even when a test stops at a failed assertion, so a mode left switched is reported against
  // the test that left it. The settings are dropped first, and the server is read only once they
  // are gone.
  ~XorgDummy() override {
    SetNuvDisplaySettings(nullptr);
    const TServerState now = ReadServer();
    EXPECT_EQ(now.Width, original.Width) << "the screen is as it was";
    EXPECT_EQ(now.Height, original.Height);
    EXPECT_EQ(now.Mode, original.Mode);
  }
  TServerState original;
};

TEST_F(XorgDummy, EntryZeroIsTheScreenAndTheListTheOutputsModes) {
  const TVideoMode& desktop = VideoModes()[0];
  EXPECT_EQ(desktop.Width, 1024);
  EXPECT_EQ(desktop.Height, 768);
  EXPECT_EQ(desktop.BitsPerPixel, 32);  // depth 24 in 32-bit pixels
  std::map<std::pair<int, int>, int> listed;
  for (int i = 1; i < VideoModeCount(); ++i) {
    const TVideoMode& m = VideoModes()[i];
    EXPECT_EQ(m.BitsPerPixel, 32) << m.Description;
    // The insertion reports false when the size is already there, so two entries of one size fail
    // even if their rates differ.
    EXPECT_TRUE(listed.emplace(std::pair{int(m.Width), int(m.Height)}, int(m.MaxRefreshRate)).second)
        << "listed twice: " << m.Description;
  }
  EXPECT_EQ(listed, original.HighestRates);
  // The configuration's modelines: 800 x 600 at 60 and 85 Hz, 1024 x 768 at 60 and 75 Hz.
  EXPECT_EQ(listed[std::pair(800, 600)], 85);
  // Indexing yields 0 for a size that is absent, which fails the comparison instead of throwing.
  // It may insert an entry, so it comes after the maps are compared.
  EXPECT_GE(listed[std::pair(1024, 768)], 75);
}

TEST_F(XorgDummy, SwitchesToAListedModeAndBack) {
  const int index = FindVideoMode(800, 600, 32);
  ASSERT_EQ(index, IndexOf(800, 600));
  ASSERT_TRUE(SetFullScreenVideoMode(index, 60));
  TServerState now = ReadServer();
  EXPECT_EQ(now.Width, 800);
  EXPECT_EQ(now.Height, 600);
  EXPECT_EQ(now.RefreshRate, 60);
  EXPECT_EQ(CurrentVideoMode(), index);
  // Another mode while switched, above its highest rate: the highest one.
  ASSERT_TRUE(SetFullScreenVideoMode(IndexOf(640, 480), 200));
  now = ReadServer();
  EXPECT_EQ(now.Width, 640);
  EXPECT_EQ(now.RefreshRate, VideoModes()[IndexOf(640, 480)].MaxRefreshRate);
  RestoreDefaultVideoMode();
  EXPECT_EQ(CurrentVideoMode(), 0);
  now = ReadServer();
  EXPECT_EQ(now.Width, 1024);
  // The size alone would not do: 1024 x 768 exists at more than one rate, and only the mode's
  // identifier tells them apart.
  EXPECT_EQ(now.Mode, original.Mode);
}

TEST_F(XorgDummy, UnlistedModesAreRefused) {
  const TServerState before = ReadServer();
  TNuvXRandRDisplaySettings settings;
  ASSERT_TRUE(settings.Available());
  EXPECT_FALSE(settings.TestMode({42, 37, 8, 0}));
  EXPECT_FALSE(settings.TestMode({800, 600, 16, 0})) << "X cannot change the depth";
  EXPECT_FALSE(settings.ChangeMode({1000, 700, 32, 0}));
  EXPECT_FALSE(settings.Switched());
  EXPECT_EQ(ReadServer().Mode, before.Mode);
}

TEST_F(XorgDummy, FullScreenViewerSwitchesCoversAndRestores) {
  TestApplication();
  TNuvScene scene(nullptr);
  auto* camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
  camera->Position()->SetPosition(0, 0, 20);
  scene.ObjectRoot()->CreateChild<TTestQuad>();
  TNuvFullScreenViewer viewer(nullptr);
  viewer.SetCamera(camera);
  int renders = 0;
  viewer.Buffer()->AfterRender = [&](TObject*) { ++renders; };
  viewer.SetWidth(800);
  viewer.SetHeight(600);
  viewer.SetActive(true);
  EXPECT_TRUE(viewer.ModeSwitched());
  EXPECT_EQ(ReadServer().Width, 800);
  ASSERT_NE(viewer.Form(), nullptr);
  EXPECT_EQ(viewer.Form()->geometry(), QRect(0, 0, 800, 600));
  EXPECT_TRUE(PumpUntil([&] { return renders > 0; })) << "no frame rendered";
  viewer.SetActive(false);
  EXPECT_FALSE(viewer.ModeSwitched());
  EXPECT_EQ(ReadServer().Width, 1024);

  // The screen's own size: the mode is left alone.
  viewer.SetWidth(1024);
  viewer.SetHeight(768);
  viewer.SetActive(true);
  EXPECT_FALSE(viewer.ModeSwitched());
  viewer.SetActive(false);
}

// X keeps one depth (24 in 32-bit pixels): a request it can meet only with the mode in
// effect leaves the display alone, and no rate is chosen for it.
TEST_F(XorgDummy, ARequestMetOnlyByTheModeInEffectLeavesTheModeAlone) {
  TestApplication();
  ASSERT_LT(original.RefreshRate, original.HighestRates[std::pair(1024, 768)]) << "the server starts at its lower rate";
  for (const TNuvScreenDepth depth : {sd16bits, sd24bits, sd32bits}) {
    SCOPED_TRACE(8 * (depth + 1));
    TNuvFullScreenViewer viewer(nullptr);
    viewer.SetScreenDepth(depth);
    viewer.SetWidth(1024);
    viewer.SetHeight(768);
    viewer.SetActive(true);
    EXPECT_FALSE(viewer.ModeSwitched());
    EXPECT_EQ(ReadServer().Mode, original.Mode);
    viewer.SetActive(false);
  }
  // Asked for the size in effect at any rate: the rate in effect.
  ASSERT_TRUE(SetFullScreenVideoMode(IndexOf(1024, 768), 0));
  EXPECT_EQ(ReadServer().Mode, original.Mode);
  RestoreDefaultVideoMode();
}

TEST_F(XorgDummy, FullScreenViewerStartUpThatThrowsRestoresTheMode) {
  TestApplication();
  TNuvFullScreenViewer viewer(nullptr);
  viewer.SetWidth(800);
  viewer.SetHeight(600);
  viewer.Buffer()->OnPrepareContext = [&](TNuvSceneBuffer*) {
    EXPECT_EQ(ReadServer().Width, 800) << "thrown after the switch";
    throw Exception("no context today");
  };
  // The callback's exception has to reach the caller of SetActive, with the form, the active flag
  // and the mode all undone by then.
  EXPECT_EQ(MessageOf([&] { viewer.SetActive(true); }), "no context today");
  EXPECT_FALSE(viewer.Active());
  EXPECT_FALSE(viewer.ModeSwitched());
  EXPECT_EQ(viewer.Form(), nullptr);
  EXPECT_EQ(CurrentVideoMode(), 0);
  EXPECT_EQ(ReadServer().Width, 1024);
}

// The child's side: switches and ends the program without restoring.
[[noreturn]] void SwitchAndExit() {
  SetNuvDisplaySettings(std::make_unique<TNuvXRandRDisplaySettings>());
  // The failure exits use _Exit, which skips exit handlers and static destructors, with a separate
  // code for each cause. The successful path uses exit, which runs them, and the mode has to be
  // restored there.
  if (!SetFullScreenVideoMode(IndexOf(800, 600), 0)) std::_Exit(3);
  if (ReadServer().Width != 800) std::_Exit(4);
  std::exit(0);
}

TEST(XorgDummyAtExit, ProgramEndRestoresTheMode) {
  // This style runs the test binary afresh for the child instead of continuing in a bare fork, so
  // the child does not share X connections the parent already opened.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TServerState before = ReadServer();
  ASSERT_EQ(before.Width, 1024) << "run this binary through scripts/with-xorg-dummy.sh";
  EXPECT_EXIT(SwitchAndExit(), ::testing::ExitedWithCode(0), "");
  // The macro above waits for the child to end, so this reads what the finished program left
  // behind.
  const TServerState after = ReadServer();
  EXPECT_EQ(after.Width, 1024);
  EXPECT_EQ(after.Mode, before.Mode);
}

// The child's side: switches and ends by `signal`, with no chance to restore anything.
[[noreturn]] void SwitchAndDie(int signal) {
  SetNuvDisplaySettings(std::make_unique<TNuvXRandRDisplaySettings>());
  if (!SetFullScreenVideoMode(IndexOf(800, 600), 0)) std::_Exit(3);
  if (ReadServer().Width != 800) std::_Exit(4);
  std::raise(signal);
  std::_Exit(5);
}

struct XorgDummyAtSignal : ::testing::TestWithParam<int> {};

TEST_P(XorgDummyAtSignal, ProgramEndedBySignalOrCrashRestoresTheMode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TServerState before = ReadServer();
  ASSERT_EQ(before.Width, 1024) << "run this binary through scripts/with-xorg-dummy.sh";
  // Killed by the signal; a crash under a sanitizer ends with the sanitizer's report and
  // exit status instead.
  const int signal = GetParam();
  const auto ended = [signal](int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == signal) ||
           (signal == SIGSEGV && WIFEXITED(status) && WEXITSTATUS(status) != 0);
  };
  EXPECT_EXIT(SwitchAndDie(signal), ended, "");
  // The restoring is the guardian's, after the program is gone: give it a moment.
  QElapsedTimer wall;
  wall.start();
  while (ReadServer().Mode != before.Mode && wall.elapsed() < 5000) usleep(20000);
  const TServerState after = ReadServer();
  EXPECT_EQ(after.Width, 1024);
  EXPECT_EQ(after.Mode, before.Mode);
}

INSTANTIATE_TEST_SUITE_P(Signals, XorgDummyAtSignal,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGKILL, SIGSEGV, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
