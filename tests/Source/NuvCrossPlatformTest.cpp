/*
 * Checks the platform functions in two states: with no hooks, where they report on stderr and hand
 * back defaults, and with hooks, where the installed callbacks supply the answers. The hooks are
 * process-wide state that CrossPlatformHooks() gives out by reference, so a hook set in one test
 * would still be there in the next without the fixture's reset. Colour bytes, the OS error
 * exception, FreeAndNil and the performance counter are checked directly.
 */
#include <gtest/gtest.h>

#include <Nuv/NuvCrossPlatform.h>

using namespace nuv;

namespace {

struct CrossPlatform : ::testing::Test {
  // Runs after a failed assertion too. It matters because a hook may capture a test's local by
  // reference, as the ShowMessage hook below does with `shown`, and must not be called once that
  // local is gone.
  ~CrossPlatform() override { CrossPlatformHooks() = {}; }
};

TEST_F(CrossPlatform, SplitsAColourIntoItsBytes) {
  constexpr std::uint32_t color = 0x00C08040;  // B=0xC0, G=0x80, R=0x40
  EXPECT_EQ(GetRValue(color), 0x40);
  EXPECT_EQ(GetGValue(color), 0x80);
  EXPECT_EQ(GetBValue(color), 0xC0);
}

TEST_F(CrossPlatform, WithoutHooksReportsOnStderrAndGivesTheDefault) {
  testing::internal::CaptureStderr();
  ShowMessage("Hello there");
  EXPECT_EQ(InputBox("Marker", "Name:", "Paris"), "Paris");
  std::string file = "/tmp/start.jpg";
  EXPECT_FALSE(OpenPictureDialog("Open picture", file));
  const std::string err = testing::internal::GetCapturedStderr();
  // A refused dialog leaves the caller's path as it was.
  EXPECT_EQ(file, "/tmp/start.jpg");
  EXPECT_NE(err.find("Hello there\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Marker: Name:"), std::string::npos) << err;
  EXPECT_NE(err.find("Open picture"), std::string::npos) << err;
  EXPECT_EQ(GetCurrentColorDepth(), 24);
}

TEST_F(CrossPlatform, InstalledHooksAnswer) {
  std::string shown;
  CrossPlatformHooks().ShowMessage = [&](const std::string& m) { shown = m; };
  CrossPlatformHooks().InputBox = [](const std::string& c, const std::string& p, const std::string& d) {
    return c + "|" + p + "|" + d;
  };
  CrossPlatformHooks().OpenPictureDialog = [](const std::string& title, std::string& file) {
    file = title + ".png";
    return true;
  };
  CrossPlatformHooks().ScreenColorDepth = [] { return 16; };
  ShowMessage("shown");
  EXPECT_EQ(shown, "shown");
  EXPECT_EQ(InputBox("a", "b", "c"), "a|b|c");
  std::string file;
  EXPECT_TRUE(OpenPictureDialog("earth", file));
  EXPECT_EQ(file, "earth.png");
  EXPECT_EQ(GetCurrentColorDepth(), 16);
}

TEST_F(CrossPlatform, RaisesTheLastOSErrorWithCodeAndText) {
  try {
    RaiseLastOSError(ENOENT);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_STREQ(e.what(), "System Error.  Code: 2.\nNo such file or directory");
  }
}

TEST_F(CrossPlatform, FreeAndNilClearsTheReferenceBeforeFreeing) {
  struct Probe {
    Probe** watched;
    bool* clearedFirst;
    // Looks through `watched` at the caller's pointer while the object is being destroyed, so it
    // is true only if the pointer was already null by then.
    ~Probe() { *clearedFirst = *watched == nullptr; }
  };
  Probe* p = nullptr;
  bool clearedFirst = false;
  p = new Probe{&p, &clearedFirst};
  FreeAndNil(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(clearedFirst);
}

TEST_F(CrossPlatform, PerformanceCounterIsNanosecondsOfAMonotonicClock) {
  std::int64_t frequency = 0;
  EXPECT_TRUE(QueryPerformanceFrequency(frequency));
  EXPECT_EQ(frequency, 1000000000);
  // The direct clock reading is taken between two counter readings, so a counter using the same
  // clock and unit must give a <= clock <= b.
  const std::int64_t a = QueryPerformanceCounter();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::int64_t b = QueryPerformanceCounter();
  const std::int64_t clock = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  EXPECT_LE(a, clock);
  EXPECT_LE(clock, b);
}

}  // namespace
