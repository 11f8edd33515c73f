// Dense point clouds drawn from a buffer object on a real driver, against the same clouds
// drawn from client arrays: the same pixels, the buffer following the lists, freed with its
// object and its context, and the client arrays where the driver offers no buffer objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <Nuv/NuvObjects.h>
#include "NuvOffscreenScene.h"
#include "OpenGL12Calls.h"
#include "Private/NuvPointsReduction.h"

using namespace nuv;

namespace {

// Forces the dense path for the test's lifetime.
class TForcedPath {
public:
  explicit TForcedPath(TDensePointsPath path) : FSaved(DensePointsPath()) { DensePointsPath() = path; }
  ~TForcedPath() { DensePointsPath() = FSaved; }
  void Set(TDensePointsPath path) { DensePointsPath() = path; }

private:
  TDensePointsPath FSaved;
};

// The buffer-object flags as the driver reported them, put back after a test changed them.
class TSavedBufferFlags {
public:
  ~TSavedBufferFlags() {
    OpenGLVersion1_5 = FVersion;
    GLExt.ARB_vertex_buffer_object = FExtension;
  }

private:
  bool FVersion = OpenGLVersion1_5, FExtension = GLExt.ARB_vertex_buffer_object;
};

std::uint32_t Next(std::uint32_t& seed) { return seed = seed * 1664525u + 1013904223u; }
float Unit(std::uint32_t& seed) { return (Next(seed) >> 8) / 16777216.0f; }

// A dense slab of points in front of the camera, part of it outside the view.
TNuvPoints* AddCloud(TNuvOffscreenScene& s, int count, int colors, std::uint32_t seed) {
  auto* points = s.Scene.Objects()->CreateChild<TNuvPoints>();
  points->SetReduceAbove(1000);
  for (int i = 0; i < count; ++i)
    points->Positions()->Add(TAffineVector{10 * Unit(seed) - 5, 10 * Unit(seed) - 5, 2 * Unit(seed) - 1});
  for (int i = 0; i < colors; ++i) points->Colors()->Add(TVector{Unit(seed), Unit(seed), Unit(seed), 1});
  points->GeometryChanged();
  return points;
}

// The buffer handles the viewer's context owns.
std::vector<TNuvBufferHandle*> Buffers(TNuvOffscreenScene& s) {
  std::vector<TNuvBufferHandle*> found;
  if (TNuvContext* context = s.Viewer.Buffer()->RenderingContext())
    for (TNuvContextHandle* h : context->OwnedHandles())
      if (auto* b = dynamic_cast<TNuvBufferHandle*>(h)) found.push_back(b);
  return found;
}

// Runs `check` in the viewer's context.
template <class F> auto InContext(TNuvOffscreenScene& s, F check) {
  TNuvContext* context = s.Viewer.Buffer()->RenderingContext();
  context->Activate();
  struct Deactivate {
    TNuvContext* c;
    ~Deactivate() { c->Deactivate(); }
  } deactivate{context};
  return check();
}

GLenum PendingError(TNuvOffscreenScene& s) {
  return InContext(s, [] { return glGetError(); });
}

}  // namespace

// For each style, with a colour a point, one colour for all and none, with and without
// depth writes and at a size the reduction leaves alone: drawn from the buffer, the cloud
// writes exactly the pixels the client arrays write.
TEST(NuvPointsGL, DenseCloudsFromABufferMatchClientArraysPixelForPixel) {
  const struct {
    const char* Name;
    TNuvPointStyle Style;
    int Colors;
    bool NoZWrite;
    float Size;
  } cases[] = {
      {"square, a colour a point", psSquare, -1, false, 3},
      {"round, a colour a point", psRound, -1, false, 4},
      {"smooth, a colour a point", psSmooth, -1, false, 4},
      {"additive, a colour a point", psSmoothAdditive, -1, false, 3},
      {"round, one colour", psRound, 1, false, 3},
      {"square, no colour", psSquare, 0, false, 2},
      {"round, more colours than points", psRound, -2, false, 3},
      {"smooth, no depth writes", psSmooth, -1, true, 5},
      {"square, fractional size", psSquare, -1, false, 2.5f},
  };
  constexpr int kPoints = 30'000, kSide = 96;
  TForcedPath forced(TDensePointsPath::Arrays);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TNuvOffscreenScene s(kSide, kSide);
    s.Viewer.Buffer()->SetBackgroundColor(0x302030);
    const int colors = c.Colors == -1 ? kPoints : c.Colors == -2 ? kPoints + 50 : c.Colors;
    auto* points = AddCloud(s, kPoints, colors, 11);
    points->SetStyle(c.Style);
    points->SetSize(c.Size);
    points->SetNoZWrite(c.NoZWrite);
    forced.Set(TDensePointsPath::Arrays);
    const auto arrays = s.Render();
    EXPECT_FALSE(points->Buffered());
    forced.Set(TDensePointsPath::Buffer);
    const auto buffered = s.Render();
    EXPECT_TRUE(points->Buffered());
    EXPECT_EQ(points->DrawnCount(), kPoints);
    EXPECT_EQ(Buffers(s).size(), 1u);
    EXPECT_TRUE(arrays == buffered) << "the pictures differ";
    long lit = 0;
    for (std::size_t i = 0; i < arrays.size(); i += 4) lit += arrays[i] != 0x30 || arrays[i + 2] != 0x30;
    EXPECT_GT(lit, kSide * kSide / 2);
    // The frame after it draws from the buffer as uploaded, and leaves no error behind.
    EXPECT_TRUE(s.Render() == buffered);
    EXPECT_EQ(PendingError(s), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// Positions and colours edited in place reach the buffer with GeometryChanged (and only
// then: the buffer is not uploaded each frame); a cloud that grows is drawn whole.
TEST(NuvPointsGL, TheBufferFollowsTheListsAfterGeometryChanged) {
  constexpr int kPoints = 20'000, kSide = 96;
  TForcedPath forced(TDensePointsPath::Buffer);
  TNuvOffscreenScene s(kSide, kSide);
  auto* points = AddCloud(s, kPoints, kPoints, 5);
  points->SetSize(3);
  const auto before = s.Render();
  ASSERT_TRUE(points->Buffered());
  // Edited without telling the object: the buffer keeps what it was given.
  TAffineVector* p = points->Positions()->List();
  TVector* colors = points->Colors()->List();
  for (int i = 0; i < kPoints; ++i) {
    p[i].X = -p[i].X;
    colors[i] = TVector{colors[i].Z, colors[i].X, colors[i].Y, 1};
  }
  EXPECT_TRUE(s.Render() == before) << "uploaded again without a change";
  points->GeometryChanged();
  const auto edited = s.Render();
  EXPECT_FALSE(edited == before);
  forced.Set(TDensePointsPath::Arrays);
  EXPECT_TRUE(s.Render() == edited) << "the buffer does not hold the edited lists";
  // More points than were uploaded.
  forced.Set(TDensePointsPath::Buffer);
  std::uint32_t seed = 9;
  for (int i = 0; i < kPoints; ++i) {
    points->Positions()->Add(TAffineVector{10 * Unit(seed) - 5, 10 * Unit(seed) - 5, 2 * Unit(seed) - 1});
    points->Colors()->Add(TVector{1, 1, Unit(seed), 1});
  }
  points->GeometryChanged();
  const auto grown = s.Render();
  EXPECT_EQ(points->DrawnCount(), 2 * kPoints);
  forced.Set(TDensePointsPath::Arrays);
  EXPECT_TRUE(s.Render() == grown);
  EXPECT_EQ(PendingError(s), static_cast<GLenum>(GL_NO_ERROR));
}

// The buffer is an object of the viewer's context: freed with the points (its name is no
// buffer any more), freed with the context, and made again in the next context (the memory
// viewer's resize, a context destroyed and created) with the same picture.
TEST(NuvPointsGL, TheBufferIsFreedWithItsObjectAndWithItsContext) {
  constexpr int kPoints = 20'000;
  TForcedPath forced(TDensePointsPath::Buffer);
  TNuvOffscreenScene s(80, 80);
  auto* points = AddCloud(s, kPoints, kPoints, 3);
  points->SetSize(3);
  const auto first = s.Render();
  ASSERT_EQ(Buffers(s).size(), 1u);
  const GLuint name = Buffers(s)[0]->Handle();
  EXPECT_TRUE(InContext(s, [&] { return BufferObjectCommands().IsBuffer(name) != 0; }));

  // A new context: the old one deleted the buffer with itself, the new one has its own.
  TNuvBufferHandle* old = Buffers(s)[0];
  s.Viewer.Buffer()->DestroyContext();
  EXPECT_EQ(old->Handle(), 0u);
  EXPECT_EQ(old->OwnerContext(), nullptr);
  EXPECT_TRUE(s.Render() == first);
  EXPECT_TRUE(points->Buffered());
  ASSERT_EQ(Buffers(s).size(), 1u);

  // The memory viewer's resize makes a new context too.
  s.Viewer.SetWidth(96);
  s.Width = 96;
  const auto wider = s.Render();
  EXPECT_TRUE(points->Buffered());
  ASSERT_EQ(Buffers(s).size(), 1u);
  forced.Set(TDensePointsPath::Arrays);
  EXPECT_TRUE(s.Render() == wider);
  forced.Set(TDensePointsPath::Buffer);
  s.Render();

  // Freed with the points, in their context.
  const GLuint last = Buffers(s)[0]->Handle();
  delete points;
  EXPECT_TRUE(Buffers(s).empty());
  EXPECT_FALSE(InContext(s, [&] { return BufferObjectCommands().IsBuffer(last) != 0; }));
  EXPECT_EQ(PendingError(s), static_cast<GLenum>(GL_NO_ERROR));
}

// Without buffer objects (neither the version nor the extension reported) the forced
// buffer path draws from client arrays, the same picture; either report alone is enough.
TEST(NuvPointsGL, WithoutBufferObjectsTheCloudIsDrawnFromClientArrays) {
  constexpr int kPoints = 20'000;
  TForcedPath forced(TDensePointsPath::Arrays);
  TSavedBufferFlags saved;
  TNuvOffscreenScene s(80, 80);
  auto* points = AddCloud(s, kPoints, kPoints, 7);
  points->SetSize(3);
  const auto arrays = s.Render();
  forced.Set(TDensePointsPath::Buffer);
  const struct {
    const char* Name;
    bool Version, Extension, Buffered;
  } cases[] = {
      {"neither", false, false, false},
      {"the version alone", true, false, true},
      {"the extension alone", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenGLVersion1_5 = c.Version;
    GLExt.ARB_vertex_buffer_object = c.Extension;
    points->GeometryChanged();
    EXPECT_TRUE(s.Render() == arrays);
    EXPECT_EQ(points->Buffered(), c.Buffered);
    EXPECT_EQ(points->DrawnCount(), kPoints);
    EXPECT_EQ(PendingError(s), static_cast<GLenum>(GL_NO_ERROR));
  }
}
