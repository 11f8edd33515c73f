// The solids on a real driver: each covers the screen region its shape says, in its
// material's colour, with the faces turned to the light brighter than the others; the
// sprite faces the camera from any direction.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include <Nuv/NuvObjects.h>
#include "NuvOffscreenScene.h"

using namespace nuv;

namespace {

using TRGB = std::array<int, 3>;

TRGB At(const std::vector<std::uint8_t>& pixels, int width, const TPixelPosition& p) {
  const int height = static_cast<int>(pixels.size() / 4) / width;
  if (p.X < 0 || p.Y < 0 || p.X >= width || p.Y >= height) return {-1, -1, -1};
  const std::uint8_t* q = TNuvOffscreenScene::Pixel(pixels, width, p.X, p.Y);
  return {q[0], q[1], q[2]};
}

std::string Text(const TRGB& c) { return Format("(%d, %d, %d)", c[0], c[1], c[2]); }
int Sum(const TRGB& c) { return c[0] + c[1] + c[2]; }
// Lit green material: green well above the ambient grey of the other channels.
bool Green(const TRGB& c) { return c[1] > 60 && c[1] > c[0] + 40 && c[1] > c[2] + 40; }
bool Background(const TRGB& c) { return c == TRGB{0, 0, 0}; }

TAffineVector Normalized(TAffineVector v) {
  Vec3Normalize(v);
  return v;
}

// A scene with a parallel light and the camera at `eye` looking at `target`.
struct TLitScene {
  TLitScene(int size, const TAffineVector& eye, const TAffineVector& target, const TAffineVector& toLight)
      : S(size, size) {
    S.Camera->Position()->SetPosition(eye.X, eye.Y, eye.Z);
    const TAffineVector d = Vec3Sub(target, eye);
    S.Camera->Direction()->SetDirection(d.X, d.Y, d.Z);
    auto* light = S.Scene.Objects()->CreateChild<TNuvLightSource>();
    light->SetLightStyle(lsParallel);
    light->SpotDirection()->SetDirection(toLight.X, toLight.Y, toLight.Z);
  }
  template <class T> T* Add() {
    T* object = S.Scene.Objects()->CreateChild<T>();
    object->Material()->FrontProperties()->Diffuse()->SetColor({0, 1, 0, 1});
    return object;
  }
  TRGB Seen(const TAffineVector& p) { return At(Pixels, S.Width, S.Project(p)); }
  void Render() { Pixels = S.Render(); }
  TNuvOffscreenScene S;
  std::vector<std::uint8_t> Pixels;
};

struct TProbe {
  const char* name;
  TAffineVector at;
};

void ExpectCovered(TLitScene& s, std::initializer_list<TProbe> inside, std::initializer_list<TProbe> outside) {
  for (const auto& p : inside) {
    const TRGB c = s.Seen(p.at);
    EXPECT_TRUE(Green(c)) << p.name << ": " << Text(c);
  }
  for (const auto& p : outside) {
    const TRGB c = s.Seen(p.at);
    EXPECT_TRUE(Background(c)) << p.name << ": " << Text(c);
  }
}

TEST(NuvCubeGL, FrontFaceCoversItsSquare) {
  TLitScene s(160, {0, 0, 10}, {0, 0, 0}, {0, 0, 1});
  auto* cube = s.Add<TNuvCube>();
  cube->SetCubeWidth(2);
  cube->SetCubeHeight(3);
  s.Render();
  ExpectCovered(s, {{"centre", {0, 0, 0.5f}}, {"near a corner", {0.9f, 1.4f, 0.5f}}, {"opposite", {-0.9f, -1.4f, 0.5f}}},
                {{"right of it", {1.1f, 0, 0.5f}}, {"above it", {0, 1.6f, 0.5f}}, {"off the corner", {1.4f, 1.9f, 0}}});
}

TEST(NuvCubeGL, TheFaceTurnedToTheLightIsTheBrightestAndInwardNormalsDarkenIt) {
  for (const TNormalDirection direction : {ndOutside, ndInside}) {
    SCOPED_TRACE(direction == ndOutside ? "outside" : "inside");
    TLitScene s(200, {6, 5, 8}, {0, 0, 0}, {0, 0, 1});
    auto* cube = s.Add<TNuvCube>();
    cube->SetCubeWidth(2);
    cube->SetCubeHeight(2);
    cube->SetCubeDepth(2);
    cube->SetNormalDirection(direction);
    s.Render();
    const TRGB front = s.Seen({0, 0, 1}), right = s.Seen({1, 0, 0}), top = s.Seen({0, 1, 0});
    EXPECT_FALSE(Background(right)) << Text(right);
    EXPECT_FALSE(Background(top)) << Text(top);
    if (direction == ndOutside) {
      EXPECT_TRUE(Green(front)) << Text(front);
      EXPECT_GT(Sum(front), Sum(right) + 100) << Text(front) << " " << Text(right);
      EXPECT_GT(Sum(front), Sum(top) + 100) << Text(front) << " " << Text(top);
    } else {
      // Turned away from the light: only the ambient share.
      EXPECT_LT(Sum(front), 60) << Text(front);
    }
  }
}

TEST(NuvFrustrumGL, TopLitFromAboveOutshinesTheSlantedFrontAndTheRegionMatches) {
  TLitScene s(200, {0, 4, 8}, {0, 0.5f, 0}, {0, 1, 0});
  auto* f = s.Add<TNuvFrustrum>();
  f->SetBaseWidth(2);
  f->SetBaseDepth(2);
  f->SetApexHeight(2);
  f->SetHeight(1);
  s.Render();
  // Top: a 1 x 1 square at y = 1; front: slanted from z = 1 at the base to 0.5 at the cut.
  const TRGB top = s.Seen({0, 1, 0}), front = s.Seen({0, 0.5f, 0.75f});
  EXPECT_TRUE(Green(top)) << Text(top);
  EXPECT_TRUE(Green(front)) << Text(front);
  EXPECT_GT(top[1], front[1] + 60) << Text(top) << " " << Text(front);
  ExpectCovered(s, {{"near the base corner", {0.9f, 0.05f, 0.95f}}, {"near the cut corner", {-0.45f, 1, 0.45f}}},
                {{"beside the base", {1.2f, 0, 1}}, {"over the back of the cut", {0, 1.6f, -1.5f}}, {"beside the cut", {0.75f, 1, 0.5f}}});
}

// Right half against left half, lit from the right.
void ExpectRightSideLit(TLitScene& s, float radius, int factor = 3) {
  const TPixelPosition c = s.S.Project({0, 0, 0}), r = s.S.Project({radius, 0, 0});
  const int w = r.X - c.X;
  ASSERT_GT(w, 15);
  long lit = 0, dark = 0;
  for (int dy = -w / 3; dy <= w / 3; ++dy)
    for (int dx = w / 4; dx <= w / 2; ++dx) {
      lit += Sum(At(s.Pixels, s.S.Width, {c.X + dx, c.Y + dy}));
      dark += Sum(At(s.Pixels, s.S.Width, {c.X - dx, c.Y + dy}));
    }
  EXPECT_GT(lit, factor * dark) << "lit " << lit << ", dark " << dark;
}

TEST(NuvDodecahedronGL, CoversItsCircumsphereAndIsLitFromTheLightSide) {
  TLitScene s(160, {0, 0, 10}, {0, 0, 0}, {1, 0, 0.3f});
  auto* d = s.Add<TNuvDodecahedron>();
  // Drawn directly: Mesa's llvmpipe keeps 144 bytes of a display list holding triangle
  // fans past the context's end, which the leak check of the sanitizer build reports.
  d->SetObjectStyle(sfDirectRender);
  d->Scale()->SetDirection(3, 3, 3);  // circumradius 0.3 sqrt(3) x 3 = 1.56, inradius 1.24
  s.Render();
  ExpectCovered(s, {{"centre", {0, 0, 1}}, {"right, within the inradius", {1.1f, 0, 0}}},
                {{"beyond the circumsphere", {1.7f, 0, 0}}, {"above it", {0, 1.7f, 0}}, {"below-left", {-1.3f, -1.3f, 0}}});
  ExpectRightSideLit(s, 1.2f);
}

TEST(NuvTeapotGL, BodyCoversTheCentreSpoutAndHandleStickOutAndTheLitSideIsBright) {
  TLitScene s(200, {0, 0, 10}, {0, 0, 0}, {1, 0, 0.3f});
  auto* teapot = s.Add<TNuvTeapot>();
  teapot->SetGrid(8);
  teapot->Scale()->SetDirection(5, 5, 5);  // body radius 1.5 x 0.15 x 5 = 1.125
  s.Render();
  // Scaled by 0.15 x 5 and lowered by 1.25, the patch data puts the body between y = -1.25
  // and 1.11 with a radius of 1.5, the handle's outer tube (data x -3.0 .. -2.7) at
  // x = -2.25 .. -2.0 and the spout's rising tube round x = 1.9 at y = 0.
  ExpectCovered(s, {{"centre", {0, 0, 0}}, {"spout", {1.95f, 0, 0}}, {"handle", {-2.13f, 0, 0}}},
                {{"inside the handle's loop", {-1.7f, 0, 0}}, {"beyond the handle", {-2.45f, 0, 0}},
                 {"beyond the spout", {2.4f, 0, 0}}, {"above the lid", {0, 1.5f, 0}},
                 {"below the base", {0, -1.5f, 0}}});
  ExpectRightSideLit(s, 1.0f, 2);
}

TEST(NuvPlaneGL, CoversItsRectangleFacingTheLight) {
  TLitScene s(160, {0, 0, 10}, {0, 0, 0}, {0, 0, 1});
  auto* plane = s.Add<TNuvPlane>();
  plane->SetWidth(3);
  plane->SetHeight(1);
  plane->SetXTiles(3);
  plane->SetStyle(psTileTexture);  // the mesh form
  s.Render();
  ExpectCovered(s, {{"centre", {0, 0, 0}}, {"right end", {1.45f, 0.45f, 0}}, {"left end", {-1.45f, -0.45f, 0}}},
                {{"beyond the right", {1.6f, 0, 0}}, {"above", {0, 0.6f, 0}}});
  EXPECT_GT(s.Seen({0, 0, 0})[1], 200);  // lit straight on
}

TEST(NuvSpriteGL, FacesTheCameraFromAnyDirection) {
  struct View {
    const char* name;
    TAffineVector eye;
    float rotation;
  };
  const View views[] = {{"front", {0, 0, 10}, 0},        {"side", {10, 0, 0}, 0},    {"behind, above", {-4, 6, -7}, 0},
                        {"from below", {3, -8, 4}, 0},  {"rotated", {5, 5, 5}, 45}, {"rotated behind", {-6, 1, -6}, 45}};
  for (const auto& v : views) {
    SCOPED_TRACE(v.name);
    TNuvOffscreenScene s(160, 160);
    s.Camera->Position()->SetPosition(v.eye.X, v.eye.Y, v.eye.Z);
    s.Camera->Direction()->SetDirection(-v.eye.X, -v.eye.Y, -v.eye.Z);
    auto* sprite = s.Scene.Objects()->CreateChild<TNuvSprite>();
    sprite->SetWidth(2);
    sprite->SetHeight(2);
    sprite->SetRotation(v.rotation);
    // Unlit colour: emission only, so the check does not depend on the light.
    sprite->Material()->FrontProperties()->Diffuse()->SetColor({0, 0, 0, 1});
    sprite->Material()->FrontProperties()->Emission()->SetColor({0, 1, 0, 1});
    const auto pixels = s.Render();
    // The view plane's axes, made here from the eye and the world's up.
    const TAffineVector dir = Normalized(Vec3Sub({0, 0, 0}, v.eye));
    const TAffineVector right = Normalized(Vec3Cross(dir, {0, 1, 0}));
    const TAffineVector up = Vec3Cross(right, dir);
    const auto seen = [&](float a, float b) {
      return At(pixels, s.Width, s.Project(Vec3Combine(right, up, a, b)));
    };
    EXPECT_TRUE(Green(seen(0, 0))) << Text(seen(0, 0));
    if (v.rotation == 0) {
      // A square of half size 1 across the view.
      for (const auto& [a, b] : {std::pair{0.9f, 0.9f}, {-0.9f, 0.9f}, {-0.9f, -0.9f}, {0.9f, -0.9f}})
        EXPECT_TRUE(Green(seen(a, b))) << a << ", " << b << ": " << Text(seen(a, b));
      for (const auto& [a, b] : {std::pair{1.15f, 0.0f}, {0.0f, 1.15f}, {-1.15f, 0.0f}, {0.0f, -1.15f}})
        EXPECT_TRUE(Background(seen(a, b))) << a << ", " << b << ": " << Text(seen(a, b));
    } else {
      // Turned by 45 degrees: its corners now lie on the view axes.
      for (const auto& [a, b] : {std::pair{1.3f, 0.0f}, {0.0f, 1.3f}, {-1.3f, 0.0f}, {0.0f, -1.3f}})
        EXPECT_TRUE(Green(seen(a, b))) << a << ", " << b << ": " << Text(seen(a, b));
      for (const auto& [a, b] : {std::pair{0.8f, 0.8f}, {-0.8f, 0.8f}, {-0.8f, -0.8f}, {0.8f, -0.8f}})
        EXPECT_TRUE(Background(seen(a, b))) << a << ", " << b << ": " << Text(seen(a, b));
    }
  }
}

TEST(NuvDummyCubeGL, VisibleAtRunTimeDrawsTheWireEdgesOnly) {
  TNuvOffscreenScene s(160, 160);
  auto* cube = s.Scene.Objects()->CreateChild<TNuvDummyCube>();
  cube->SetCubeSize(2);
  auto pixels = s.Render();
  const auto count = [&] {
    long n = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) n += pixels[i] | pixels[i + 1] | pixels[i + 2] ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(), 0) << "invisible at run time";
  cube->SetVisibleAtRunTime(true);
  TNuvColor red(nullptr, {1, 0, 0, 1});
  cube->SetEdgeColor(&red);
  pixels = s.Render();
  EXPECT_GT(count(), 100);
  EXPECT_TRUE(Background(At(pixels, s.Width, s.Project({0, 0, 1})))) << "the faces are not filled";
  // Somewhere along the front top edge (dotted and smoothed), a reddish pixel.
  int reds = 0;
  for (float x = -0.9f; x <= 0.9f; x += 0.05f) {
    const TRGB c = At(pixels, s.Width, s.Project({x, 1, 1}));
    reds += c[0] > 60 && c[1] < 30 && c[2] < 30;
  }
  EXPECT_GT(reds, 5);
}

TEST(NuvDummyCubeGL, AmalgamatedSubtreeShowsFromItsOwnListEveryFrame) {
  TLitScene s(120, {0, 0, 10}, {0, 0, 0}, {0, 0, 1});
  auto* group = s.S.Scene.Objects()->CreateChild<TNuvDummyCube>();
  group->SetAmalgamate(true);
  auto* cube = group->CreateChild<TNuvCube>();
  cube->Material()->FrontProperties()->Diffuse()->SetColor({0, 1, 0, 1});
  cube->Position()->SetPosition(-1, 0, 0);
  auto* plane = group->CreateChild<TNuvPlane>();
  plane->Material()->FrontProperties()->Diffuse()->SetColor({0, 1, 0, 1});
  plane->Position()->SetPosition(1, 0, 0);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    s.Render();
    EXPECT_NE(group->AmalgamationList(), 0u);
    EXPECT_TRUE(Green(s.Seen({-1, 0, 0.5f}))) << Text(s.Seen({-1, 0, 0.5f}));
    EXPECT_TRUE(Green(s.Seen({1, 0, 0}))) << Text(s.Seen({1, 0, 0}));
    EXPECT_TRUE(Background(s.Seen({0, 0, 0})));
  }
  // The cube's own change frees the list; the next frame compiles the moved child.
  plane->Position()->SetPosition(0, 0, 0);
  group->GeometryChanged();
  s.Render();
  EXPECT_TRUE(Green(s.Seen({0, 0, 0}))) << Text(s.Seen({0, 0, 0}));
}

}  // namespace
