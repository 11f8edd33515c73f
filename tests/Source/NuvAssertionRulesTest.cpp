// A broken precondition says which rule it broke, after the declared words and before the
// unit and line: "Assertion failure: RULE (UNIT, line N)".
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Nuv/Geometry.h>
#include <Nuv/NuvGraphics.h>
#include <Nuv/NuvMisc.h>
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/VectorLists.h>
#include <Nuv/XOpenGL.h>

using namespace nuv;

namespace {

// Runs one broken precondition per case and checks the parts of the exception as well as the
// complete message. The objects are shared: the lambdas hold references to them, so they must
// outlive the loop.
TEST(NuvAssertions, ABrokenPreconditionNamesItsRuleUnitAndLine) {
  TNuvCoordinates point(nullptr, {1, 2, 3, 1}, ckPoint), vector(nullptr, {1, 0, 0, 0}, ckVector);
  TAffineVectorList list;
  TNuvBitmap32 bitmap;
  // Two rows high, so the valid rows are 0 and 1 and ScanLine(2) is the first one outside.
  TNuvPicture picture(4, 2, pf32bit);
  // Room for 4 x 4 pixels of 4 bytes, so the 3 x 4 image fits and its width is what breaks the
  // rule.
  std::vector<std::uint8_t> pixels(64);
  TNuvSphere sphere(nullptr);
  // Stop must be lowered first: SetStart(120) breaks its rule because 120 is above 90.
  sphere.SetStop(90);
  TNuvSceneObject object(nullptr);
  struct Case {
    const char* rule;
    const char* unit;
    std::function<void()> call;
  };
  // Several arguments sit just past their limit: coordinate index 4 where 3 is the last, or 2^30 +
  // 1 = 1073741825, which still fits a 32-bit int.
  const Case cases[] = {
      {"the rotation order must be one of roXYZ to roZYX", "Source/Base/Geometry",
       [] { QuatFromEuler(1, 2, 3, static_cast<TRotationOrder>(6)); }},
      {"the count must not be negative", "Source/Base/VectorLists", [&] { list.SetCount(-1); }},
      {"EndTexCoordMappingUpdate needs a BeginTexCoordMappingUpdate before it", "Source/Base/XOpenGL",
       [] { EndTexCoordMappingUpdate(); }},
      {"a point has no direction", "Source/NuvMisc", [&] { point.SetDirection(0, 0, 1); }},
      {"a vector has no position", "Source/NuvMisc", [&] { vector.SetPosition(0, 0, 1); }},
      {"the coordinate index must be 0 to 3", "Source/NuvMisc", [&] { point.SetCoordinate(4, 1); }},
      {"the number must be at most 2^30", "Source/NuvMisc", [] { RoundUpToPowerOfTwo((1 << 30) + 1); }},
      {"the width must not be negative", "Source/NuvGraphics", [&] { bitmap.SetWidth(-1); }},
      {"the width and height must be powers of two", "Source/NuvGraphics",
       [&] { HalveImageRGBA(pixels.data(), 3, 4, pixels.data()); }},
      {"both sizes must be positive", "Source/NuvGraphics",
       [&] { ScaleImageRGBA(pixels.data(), 0, 4, pixels.data(), 2, 2); }},
      {"the row must lie inside the picture", "Source/NuvPictures", [&] { picture.ScanLine(2); }},
      {"Start must not be above Stop", "Source/NuvObjects", [&] { sphere.SetStart(120); }},
      {"the silhouette style must be 0 (omni) or 1 (parallel)", "Source/NuvScene",
       [&] {
         TSilhouetteRequest request;
         request.Viewpoint = {0, 0, 5};
         request.Style = 2;
         object.BuildSilhouette(request);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    try {
      c.call();
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), "Assertion failure");
      EXPECT_EQ(e.Rule(), c.rule);
      EXPECT_EQ(e.Source(), c.unit);
      // The line number comes from the exception itself, so moving code in the library does not
      // break this check; only the layout around the number is fixed.
      EXPECT_EQ(std::string(e.what()),
                "Assertion failure: " + std::string(c.rule) + " (" + c.unit + ", line " + std::to_string(e.Line()) + ")");
    }
  }
}

}  // namespace
