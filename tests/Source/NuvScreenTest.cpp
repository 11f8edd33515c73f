/*
 * Checks the video mode list and full-screen switching against a hand-written display, so no real
 * screen changes. A test gives its modes to Install, which hands the display over through
 * SetNuvDisplaySettings; the list is then built on first use or by ReadVideoModes. Tests compare
 * the resulting entries, where entry 0 is the desktop, with the calls the display recorded.
 * Display and list are shared by the whole program, so the fixture removes its display after each
 * test. The tests of restoring at program end run in child processes.
 */
#include <Nuv/NuvScreen.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace nuv;

namespace {

// A display by hand: lists the given modes, accepts what it lists (or everything), and
// records what it was asked.
class THandDisplay : public INuvDisplaySettings {
public:
  TNuvDisplayMode Current{1280, 1024, 32, 60};
  std::vector<TNuvDisplayMode> Modes;
  std::vector<TNuvDisplayMode> Unlisted;  // accepted, though not enumerated
  bool AcceptsAnything = false;
  // Changes also holds refused requests, so its size tells how many switches reached the display,
  // not how many succeeded.
  std::vector<TNuvDisplayMode> Tested, Changes;
  int Restores = 0;
  int Reads = 0;

  TNuvDisplayMode CurrentMode() override { return Current; }
  bool EnumMode(int index, TNuvDisplayMode& mode) override {
    // The call that returns false at the end of the list counts too, so Reads exceeds the number
    // of modes after a full enumeration.
    ++Reads;
    if (index < 0 || index >= static_cast<int>(Modes.size())) return false;
    mode = Modes[static_cast<std::size_t>(index)];
    return true;
  }
  // The refresh rate is not compared: with 800 x 600, 32 bpp listed at 60, a request at 0 or 75 is
  // accepted as well. AcceptsAnything answers before either list is looked at.
  bool TestMode(const TNuvDisplayMode& mode) override {
    Tested.push_back(mode);
    if (AcceptsAnything) return true;
    for (const auto* list : {&Modes, &Unlisted})
      for (const auto& m : *list)
        if (m.Width == mode.Width && m.Height == mode.Height && m.BitsPerPixel == mode.BitsPerPixel) return true;
    return false;
  }
  // Recorded before the test, so a refused switch still shows in Changes. The inner TestMode call
  // also adds to Tested.
  bool ChangeMode(const TNuvDisplayMode& mode) override {
    Changes.push_back(mode);
    if (!TestMode(mode)) return false;
    Current = mode;
    return true;
  }
  // Only counts; Current keeps the switched mode.
  void RestoreMode() override { ++Restores; }
};

// Installs a hand display for one test and takes it away afterwards.
class NuvScreen : public ::testing::Test {
protected:
  // Ownership moves to the module, and the raw pointer lets the test go on adjusting and
  // inspecting the display. It is taken before the move, which empties the unique_ptr, and must
  // not be used once another display is installed.
  THandDisplay* Install(std::vector<TNuvDisplayMode> modes, bool acceptsAnything = false) {
    auto display = std::make_unique<THandDisplay>();
    display->Modes = std::move(modes);
    display->AcceptsAnything = acceptsAnything;
    THandDisplay* raw = display.get();
    SetNuvDisplaySettings(std::move(display));
    return raw;
  }
  void TearDown() override { SetNuvDisplaySettings(nullptr); }
};

// Copies just the filled entries, since VideoModes() has room beyond VideoModeCount().
std::vector<TVideoMode> Listed() {
  const auto& modes = VideoModes();
  return {modes.begin(), modes.begin() + VideoModeCount()};
}

TEST_F(NuvScreen, EntryZeroIsTheDesktopAsFound) {
  THandDisplay* display = Install({{800, 600, 32, 60}});
  // Set after Install yet expected in entry 0: the desktop is read at first use, not on
  // installation.
  display->Current = {1920, 1080, 24, 50};
  const TVideoMode& desktop = VideoModes()[0];
  EXPECT_EQ(desktop.Width, 1920);
  EXPECT_EQ(desktop.Height, 1080);
  EXPECT_EQ(desktop.BitsPerPixel, 24);
  EXPECT_EQ(desktop.Description, "default");
  EXPECT_EQ(CurrentVideoMode(), 0);
}

TEST_F(NuvScreen, ListIsReadOnceAtFirstUse) {
  THandDisplay* display = Install({{800, 600, 32, 60}});
  EXPECT_EQ(display->Reads, 0);
  // The desktop plus the one listed mode. This call triggers the reading, and the calls after it
  // must leave Reads as it is.
  EXPECT_EQ(VideoModeCount(), 2);
  const int reads = display->Reads;
  FindVideoMode(640, 480, 16);
  VideoModes();
  EXPECT_EQ(display->Reads, reads);
}

TEST_F(NuvScreen, RefreshRatesOfOneModeMergeIntoTheHighest) {
  // The highest rate stands between two lower ones, so a merge that kept the first or the last
  // rate would give 60 or 75 instead of 85. The 16-bit mode differs in depth and gets an entry of
  // its own.
  Install({{800, 600, 32, 60}, {800, 600, 32, 85}, {800, 600, 32, 75}, {800, 600, 16, 70}});
  const auto list = Listed();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].MaxRefreshRate, 85);
  EXPECT_EQ(list[1].Description, "800 x 600, 32 bpp");
  EXPECT_EQ(list[2].BitsPerPixel, 16);
  EXPECT_EQ(list[2].MaxRefreshRate, 70);
}

TEST_F(NuvScreen, ModesTheDisplayRefusesAreNotListed) {
  THandDisplay* display = Install({{800, 600, 32, 60}});
  ReadVideoModes();
  const int count = VideoModeCount();
  TryAddVideoMode({1024, 768, 32, 60});  // not accepted by the display
  EXPECT_EQ(VideoModeCount(), count);
  EXPECT_EQ(display->Tested.back(), (TNuvDisplayMode{1024, 768, 32, 60}));
}

TEST_F(NuvScreen, BuiltInLowResolutionsAreTriedWhenTheTestIsTrustworthy) {
  THandDisplay* display = Install({{1024, 768, 32, 60}});
  // Given in the reverse of the built-in order, so the positions checked below show which order
  // the list follows.
  display->Unlisted = {{512, 384, 8, 0}, {320, 240, 16, 0}};
  ReadVideoModes();
  const auto list = Listed();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].Width, 1024);
  // In the built-in order, without a refresh rate.
  EXPECT_EQ(list[2].Description, "320 x 240, 16 bpp");
  EXPECT_EQ(list[2].MaxRefreshRate, 0);
  EXPECT_EQ(list[3].Description, "512 x 384, 8 bpp");
  // The bogus mode first, then all 60 built-in entries, sizes outer and depths inner.
  std::size_t bogus = 0;
  while (bogus < display->Tested.size() && !(display->Tested[bogus] == TNuvDisplayMode{42, 37, 8, 0})) ++bogus;
  // The bogus mode and 60 entries make 61. If the bogus mode was not tested, the search stops at
  // size() and this assertion fails before the indexing below.
  ASSERT_EQ(display->Tested.size(), bogus + 61);
  EXPECT_EQ(display->Tested[bogus + 1], (TNuvDisplayMode{320, 200, 8, 0}));
  EXPECT_EQ(display->Tested[bogus + 2], (TNuvDisplayMode{320, 200, 15, 0}));
  EXPECT_EQ(display->Tested[bogus + 6], (TNuvDisplayMode{320, 240, 8, 0}));
  EXPECT_EQ(display->Tested.back(), (TNuvDisplayMode{512, 384, 32, 0}));
}

TEST_F(NuvScreen, BogusModeAcceptedSkipsTheBuiltInList) {
  THandDisplay* display = Install({{1024, 768, 32, 60}, {800, 600, 16, 75}}, /*acceptsAnything=*/true);
  ReadVideoModes();
  EXPECT_EQ(VideoModeCount(), 3);
  for (const auto& t : display->Tested) EXPECT_FALSE(t.Width == 320 && t.Height == 200);
}

TEST_F(NuvScreen, ListNeverGrowsBeyondTwoHundredEntries) {
  struct Case {
    const char* name;
    int listed;
    // The desktop takes entry 0, so listed mode i lands at i + 1: entry 199 is i = 198, width
    // 1198. With 190 listed, 320 x 200 fills 191 to 195 in its five depths and 320 x 240 starts at
    // 196, which puts 24 bpp at 199.
    TNuvDisplayMode last;  // entry 199
  };
  // The low resolutions are accepted but not enumerated: only the built-in list adds them.
  const Case cases[] = {{"listed modes", 250, {1198, 700, 32, 60}},
                        {"listed then built-in", 190, {320, 240, 24, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TNuvDisplayMode> modes;
    for (int i = 0; i < c.listed; ++i) modes.push_back({1000 + i, 700, 32, 60});
    THandDisplay* display = Install(std::move(modes));
    for (const auto& size : {std::pair{320, 200}, std::pair{320, 240}, std::pair{400, 300}})
      for (int depth : {8, 15, 16, 24, 32}) display->Unlisted.push_back({size.first, size.second, depth, 0});
    ReadVideoModes();
    EXPECT_EQ(VideoModeCount(), MaxVideoModes);
    const TVideoMode& last = VideoModes()[MaxVideoModes - 1];
    EXPECT_EQ((TNuvDisplayMode{last.Width, last.Height, last.BitsPerPixel, last.MaxRefreshRate}), c.last);
    EXPECT_EQ(VideoModes()[MaxVideoModes].Width, 0);  // the spare entry stays empty
    // The display would accept this mode, so only the full list can keep it out.
    display->Unlisted.push_back({5000, 5000, 32, 60});
    TryAddVideoMode({5000, 5000, 32, 60});
    EXPECT_EQ(VideoModeCount(), MaxVideoModes);
  }
}

TEST_F(NuvScreen, FindVideoModeTakesTheSmallestSurplusesAndTheLastOfEqualOnes) {
  struct Case {
    const char* name;
    std::vector<TNuvDisplayMode> modes;
    int width, height, depth;
    // Index into the list, where 1 is the first listed mode; 0, the desktop, is also the answer
    // when nothing fits. In the width case 800 x 600 exceeds the request by 160 and 120, 1024 x
    // 768 by 384 and 288, and the smaller size wins despite its 16 surplus bits.
    int expected;
  };
  const Case cases[] = {
      {"exact depth before a deeper one", {{640, 480, 16, 60}, {640, 480, 32, 60}}, 640, 480, 16, 1},
      {"exact depth after a deeper one", {{640, 480, 32, 60}, {640, 480, 16, 60}}, 640, 480, 16, 2},
      {"width surplus outweighs exact depth", {{800, 600, 32, 60}, {1024, 768, 16, 60}}, 640, 480, 16, 1},
      {"nothing large enough", {{800, 600, 32, 60}}, 1024, 768, 16, 0},
      {"too shallow", {{1024, 768, 16, 60}}, 1024, 768, 32, 0},
      {"smaller second candidate", {{1024, 768, 32, 60}, {800, 600, 32, 60}}, 640, 480, 32, 2},
      {"mixed surpluses keep the first", {{800, 768, 32, 60}, {1024, 600, 32, 60}}, 640, 480, 32, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No ReadVideoModes here: the case relies on a new display making the module read its list
    // afresh.
    Install(c.modes);
    EXPECT_EQ(FindVideoMode(c.width, c.height, c.depth), c.expected);
  }
}

TEST_F(NuvScreen, SetFullScreenVideoModeLimitsTheRefreshRate) {
  struct Case {
    const char* name;
    int requested;
    int asked;
  };
  // Both rates merge into entry 1 with a maximum of 75, so 100 is cut to 75 and 60 passes. 0 must
  // reach the display unchanged.
  const Case cases[] = {{"above the highest", 100, 75}, {"below it", 60, 60}, {"any rate", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THandDisplay* display = Install({{800, 600, 32, 60}, {800, 600, 32, 75}});
    ASSERT_TRUE(SetFullScreenVideoMode(1, c.requested));
    ASSERT_EQ(display->Changes.size(), 1u);
    EXPECT_EQ(display->Changes[0], (TNuvDisplayMode{800, 600, 32, c.asked}));
    EXPECT_EQ(CurrentVideoMode(), 1);
  }
}

TEST_F(NuvScreen, FailedOrInvalidSwitchChangesNothing) {
  THandDisplay* display = Install({{800, 600, 32, 60}});
  // Also forces the list to be read while the mode is still there; otherwise entry 1 would not
  // exist after the clear.
  ASSERT_EQ(VideoModeCount(), 2);
  display->Modes.clear();  // the display no longer accepts it
  EXPECT_FALSE(SetFullScreenVideoMode(1, 0));
  EXPECT_EQ(CurrentVideoMode(), 0);
  EXPECT_FALSE(SetFullScreenVideoMode(0, 0));
  EXPECT_FALSE(SetFullScreenVideoMode(2, 0));
  EXPECT_FALSE(SetFullScreenVideoMode(-1, 0));
  // Only the first attempt reached the display. Index 0, the index just past the end and the
  // negative one are turned down beforehand.
  EXPECT_EQ(display->Changes.size(), 1u);
}

TEST_F(NuvScreen, RestoreDefaultVideoModeGoesBackToTheDesktop) {
  THandDisplay* display = Install({{800, 600, 32, 60}});
  ASSERT_TRUE(SetFullScreenVideoMode(1, 0));
  RestoreDefaultVideoMode();
  EXPECT_EQ(display->Restores, 1);
  EXPECT_EQ(CurrentVideoMode(), 0);
}

TEST(NuvScreenWithoutDisplay, ListHoldsTheDesktopEntryOnly) {
  SetNuvDisplaySettings(nullptr);
  ReadVideoModes();
  EXPECT_EQ(VideoModeCount(), 1);
  EXPECT_EQ(VideoModes()[0].Description, "default");
  EXPECT_EQ(FindVideoMode(1, 1, 1), 0);
  EXPECT_FALSE(SetFullScreenVideoMode(1, 0));
  RestoreDefaultVideoMode();  // nothing to restore, no failure
}

// A display whose restore writes a line the parent process can see.
class TTellingDisplay : public THandDisplay {
public:
  // Written to stderr because that is the stream a death test matches.
  void RestoreMode() override {
    std::fputs("display restored\n", stderr);
    std::fflush(stderr);
  }
};

// The child's side: switches a telling display and ends the program, after restoring the
// mode itself when asked to.
[[noreturn]] void SwitchAndExit(bool restoreFirst) {
  auto display = std::make_unique<TTellingDisplay>();
  display->Modes = {{800, 600, 32, 60}};
  SetNuvDisplaySettings(std::move(display));
  // _Exit skips the exit-time work, and code 3 makes the parent's check for code 0 fail.
  if (!SetFullScreenVideoMode(1, 0)) std::_Exit(3);
  if (restoreFirst) RestoreDefaultVideoMode();
  std::fputs("end\n", stderr);
  // std::exit runs the exit handlers and static destructors, which is where the restore without an
  // explicit call has to happen.
  std::exit(0);
}

TEST(NuvScreenAtExit, SwitchedDisplayIsRestoredWhenTheProgramEnds) {
  // This style runs the test program anew for the child, so it starts without a display or list
  // from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The order is the proof: the restore line after "end" can only come from the exit itself.
  EXPECT_EXIT(SwitchAndExit(false), ::testing::ExitedWithCode(0), "^end\ndisplay restored\n$");
  // Restored already: nothing more at the end.
  EXPECT_EXIT(SwitchAndExit(true), ::testing::ExitedWithCode(0), "^display restored\nend\n$");
}

}  // namespace
