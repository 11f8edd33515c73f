// The request the window program hands to planet-snapshot: every value arrives exactly,
// and an argument that is not one of the request's is refused, naming it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "PlanetSnapshot.h"

using namespace nuv;

namespace {

// Turns the parser's outcome into plain text, so a test can compare a refusal word for word.
// Accepted arguments give "accepted", and an exception of another type passes through and fails
// the test.
std::string RefusalOf(const std::vector<std::string>& arguments) {
  try {
    ParseSnapshotArguments(arguments);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "accepted";
}

// The request goes out through SnapshotArguments and back through ParseSnapshotArguments, so this
// checks that the two agree, not how the text between them looks.
TEST(PlanetSnapshotRequest, ArgumentsCarryTheRequestExactly) {
  TSnapshotRequest r;
  // The value holds a space and a second equals sign. Splitting "--output=out dir/pic=1.png" at
  // its last equals sign would leave only "1.png".
  r.Output = "out dir/pic=1.png";
  r.Settings.MarkersFile = "/data/m,1.csv";
  r.Settings.TextureFile = "t.jpg";
  r.Settings.NightTextureFile = "";
  r.Settings.Width = 320;
  r.Settings.Height = 7;
  r.Settings.Time = 0.1;  // not a binary fraction: a decimal form would round it
  r.Settings.PickedDateTime = 37806.5780379167;
  // Negative and tiny: a fixed number of decimals would turn it into zero.
  r.Settings.Utc = -1e-300;
  r.Settings.Style = psSmoothAdditive;
  r.Settings.TrueSun = true;
  r.Settings.CityLights = true;
  // Opposite corners of the 320 by 7 picture. Columns run 0 to 319 and rows 0 to 6, so the second
  // pick is the last one inside.
  r.Picks = {{0, 0}, {319, 6}};
  r.Step = 1.0 / 3;
  const TSnapshotRequest back = ParseSnapshotArguments(SnapshotArguments(r));
  EXPECT_EQ(back.Output, r.Output);
  EXPECT_EQ(back.Settings.MarkersFile, r.Settings.MarkersFile);
  EXPECT_EQ(back.Settings.TextureFile, r.Settings.TextureFile);
  EXPECT_EQ(back.Settings.NightTextureFile, "");
  EXPECT_EQ(back.Settings.Width, 320);
  EXPECT_EQ(back.Settings.Height, 7);
  EXPECT_EQ(back.Settings.Time, 0.1);
  EXPECT_EQ(back.Settings.PickedDateTime, r.Settings.PickedDateTime);
  EXPECT_EQ(back.Settings.Utc, r.Settings.Utc);
  EXPECT_EQ(back.Settings.Style, psSmoothAdditive);
  EXPECT_TRUE(back.Settings.TrueSun);
  EXPECT_TRUE(back.Settings.CityLights);
  EXPECT_EQ(back.Picks, r.Picks);
  // Frames stays unset in the request because picks are refused with more than one frame, as with
  // "--frames=2" below.
  EXPECT_EQ(back.Frames, 0);
  EXPECT_EQ(back.Step, 1.0 / 3);

  // What is not given keeps the defaults.
  const TSnapshotRequest plain = ParseSnapshotArguments({"--output=a.png"});
  EXPECT_FALSE(plain.Settings.PickedDateTime);
  EXPECT_FALSE(plain.Settings.Utc);
  EXPECT_FALSE(plain.Settings.Style);
  EXPECT_FALSE(plain.Settings.TrueSun);
  EXPECT_EQ(plain.Settings.Width, kDeclaredViewerWidth);
}

TEST(PlanetSnapshotRequest, RealisticLightingArrives) {
  TSnapshotRequest r;
  r.Output = "a.png";
  // The same request makes the trip with the setting off and then on, so a parser stuck at either
  // value fails.
  EXPECT_FALSE(ParseSnapshotArguments(SnapshotArguments(r)).Settings.RealisticLighting);
  r.Settings.RealisticLighting = true;
  EXPECT_TRUE(ParseSnapshotArguments(SnapshotArguments(r)).Settings.RealisticLighting);
  EXPECT_EQ(RefusalOf({"--output=a.png", "--realistic-lighting=2"}), "invalid argument \"--realistic-lighting=2\"");
}

TEST(PlanetSnapshotRequest, BadArgumentsAreRefusedByName) {
  struct Case { std::vector<std::string> arguments; const char* message; };
  // Every row but the last gives an output, so a missing one can't be the cause of the refusal.
  // "1e999" overflows a double, "2s" has text after the number, and with a width of 10 the last
  // column is 9, so pick 10,0 is just outside.
  const Case cases[] = {
      {{"--output=a.png", "--width=0"}, "invalid argument \"--width=0\""},
      {{"--output=a.png", "--height=16385"}, "invalid argument \"--height=16385\""},
      {{"--output=a.png", "--time=nan"}, "invalid argument \"--time=nan\""},
      {{"--output=a.png", "--utc=1e999"}, "invalid argument \"--utc=1e999\""},
      {{"--output=a.png", "--step=2s"}, "invalid argument \"--step=2s\""},
      {{"--output=a.png", "--style=4"}, "invalid argument \"--style=4\""},
      {{"--output=a.png", "--frames=-1"}, "invalid argument \"--frames=-1\""},
      {{"--output=a.png", "--pick=3"}, "invalid argument \"--pick=3\""},
      {{"--output=a.png", "--colour=red"}, "invalid argument \"--colour=red\""},
      {{"--output=a.png", "markers.txt"}, "invalid argument \"markers.txt\""},
      {{"--output=a.png", "--width=10", "--pick=10,0"}, "a pick outside the picture"},
      {{"--output=a.png", "--frames=2", "--pick=1,1"}, "picks go with a single frame"},
      {{"--markers=m.txt"}, "no --output=FILE.png"},
  };
  for (const Case& c : cases) {
    // Adds the row's message to a failure report, since all rows share one expectation.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(RefusalOf(c.arguments), c.message);
  }
}

}  // namespace

namespace {

TEST(PlanetSnapshotRequest, CameraPlaceArrivesExactlyAndBadOnesAreRefused) {
  TSnapshotRequest r;
  r.Output = "a.png";
  r.Settings.LookAt = std::pair(-33.9 / 7, 0.1);
  r.Settings.Distance = 1.0 + 1.0 / 3;
  const TSnapshotRequest back = ParseSnapshotArguments(SnapshotArguments(r));
  EXPECT_EQ(back.Settings.LookAt, r.Settings.LookAt);
  EXPECT_EQ(back.Settings.Distance, r.Settings.Distance);
  r.Settings.Labels = true;
  // A comma separates the two numbers of a pick or a look-at, but in a path it must stay part of
  // the name.
  r.Settings.ArcsFile = "/data/routes, 1.csv";
  r.Settings.CloudsFile = "clouds=now.png";
  const TSnapshotRequest overlays = ParseSnapshotArguments(SnapshotArguments(r));
  EXPECT_TRUE(overlays.Settings.Labels);
  EXPECT_EQ(overlays.Settings.ArcsFile, r.Settings.ArcsFile);
  EXPECT_EQ(overlays.Settings.CloudsFile, r.Settings.CloudsFile);
  const TSnapshotRequest plain = ParseSnapshotArguments({"--output=a.png"});
  // LookAt holds a pair only when one was given, so this tests for absence, not for a place at
  // 0,0.
  EXPECT_FALSE(plain.Settings.LookAt);
  EXPECT_FALSE(plain.Settings.Distance);
  EXPECT_FALSE(plain.Settings.Labels);
  EXPECT_TRUE(plain.Settings.ArcsFile.empty());
  EXPECT_TRUE(plain.Settings.CloudsFile.empty());
  // A look-at needs two finite numbers. Distance 1 is itself refused, while the 1.333... above is
  // accepted.
  for (const char* bad : {"--look-at=1", "--look-at=1,x", "--look-at=nan,0", "--distance=1", "--distance=-3"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(RefusalOf({"--output=a.png", bad}), std::string("invalid argument \"") + bad + "\"");
  }
}

}  // namespace
