// The smaller members of the scene graph: the proxy object, the direct-render object and
// the viewers without a window.
#include <Nuv/NuvScene.h>

#include <cmath>
#include <gtest/gtest.h>

#include "MessageOf.h"
#include "NullContext.h"
#include "RecordingGL.h"

using namespace nuv;

namespace {

// Emits one vertex carrying its tag, every frame; answers rays as a unit sphere in its own
// axes (exact for any placement, so the proxy's mapping alone decides the hit).
class TBall : public TNuvSceneObject {
public:
  // The direct style is added to whatever style the base set, so EmitGeometry runs again in each
  // frame. A ball compiled into a display list would emit its tag only in the frame that builds
  // the list.
  explicit TBall(TComponent* owner) : TNuvSceneObject(owner) { FObjectStyle |= sfDirectRender; }
  void EmitGeometry(TRenderContextInfo&) override {
    glBegin(GL_POINTS);
    glVertex3f(static_cast<float>(Tag), 0, 0);
    glEnd();
  }
  // Solves |s + t*d|^2 = 1 in the ball's own axes. The direction is not normalised, so t means the
  // same along the local and the world ray. Example: s = (0, 0, 10), d = (0, 0, -1) gives a = 1, b
  // = -20, c = 99, disc = 4, t = 9 and the local hit (0, 0, 1).
  bool IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                    TVector* hitNormal) override {
    // W = 1 lets the start point take the translation of the inverse matrix; W = 0 on the next
    // line keeps the direction free of it.
    const TVector s = AbsToLocal({rayStart.X, rayStart.Y, rayStart.Z, 1});
    const TVector d = AbsToLocal({rayVector.X, rayVector.Y, rayVector.Z, 0});
    const float a = Vec3Dot(d, d), b = 2 * Vec3Dot(s, d), c = Vec3Dot(s, s) - 1;
    const float disc = b * b - 4 * a * c;
    if (disc < 0) return false;
    // The root with the minus sign is the nearer one, since a is positive for a direction that is
    // not zero. A ray starting inside the ball gets a negative t here and counts as a miss; the
    // far root is not tried.
    const float t = (-b - std::sqrt(disc)) / (2 * a);
    if (t < 0) return false;
    const TVector p{s.X + t * d.X, s.Y + t * d.Y, s.Z + t * d.Z, 1};
    if (hitPoint) *hitPoint = LocalToAbs(p);
    // On a unit sphere around the origin the local point is also the normal. It travels with W =
    // 0, so translation drops out, and is normalised afterwards because a scale in the matrix
    // stretches it.
    if (hitNormal) {
      TVector n = LocalToAbs({p.X, p.Y, p.Z, 0});
      Vec4Normalize(n);
      *hitNormal = n;
    }
    return true;
  }
  // Three different values, none of them the 0.5 a proxy without a master reports, so an extent
  // taken from the wrong place or in the wrong order shows up.
  TVector UnscaledHalfExtents() const override { return {1, 2, 3, 0}; }
};

// A post-effect that logs the tag of its object.
std::vector<int> vPostEffects;
// The log is a variable outside the class because Effects()->Add creates the effect and leaves the
// test no place to hand it a target. It outlives each test, so the fixture clears it before use.
class TTagEffect : public TNuvObjectPostEffect {
  NUV_XCOLLECTION_ITEM(TTagEffect, TNuvObjectPostEffect)
  using TNuvObjectPostEffect::TNuvObjectPostEffect;
  static std::string DisplayLabel() { return "Tag"; }
  void Render(TNuvSceneBuffer*, TRenderContextInfo&) override {
    vPostEffects.push_back(static_cast<int>(OwnerBaseSceneObject()->Tag));
  }
};

struct ProxyFixture : ::testing::Test {
  ProxyFixture() {
    vPostEffects.clear();
    OpenGLVersion1_1 = true;
    // Has to precede CreateContext below, which then gets the null context rather than one that
    // needs a window or a driver.
    RegisterNullContextClass();
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, 50);
    buffer.SetViewport(0, 0, 64, 48);
    buffer.CreateContext(TNuvDevice{}, true);
    buffer.SetCamera(camera);
    // Hooked up as the last step, so signals raised by the setup itself are not in the count.
    buffer.OnChange = [this](TObject*) { ++changes; };
  }
  TBall* Ball(TNuvBaseSceneObject* parent, int tag) {
    auto* b = parent->CreateChild<TBall>();
    b->Tag = tag;
    return b;
  }
  // The master may be null: tests that need a cycle create the proxy first and link it once the
  // other end exists.
  TNuvProxyObject* Proxy(TNuvBaseSceneObject* parent, TNuvBaseSceneObject* master) {
    auto* p = parent->CreateChild<TNuvProxyObject>();
    p->SetMasterObject(master);
    return p;
  }
  // One frame: the tags of the vertices emitted, in order.
  std::vector<int> Frame() {
    // The recording starts afresh, so whatever a test counts in gl after Frame() belongs to the
    // latest frame alone.
    gl.Clear();
    buffer.Render();
    std::vector<int> tags;
    for (const auto& c : gl.Calls())
      if (c.Name == "glVertex3f") tags.push_back(static_cast<int>(c.Args[0]));
    return tags;
  }
  // The translation rows (x, y, z of row 3) of the matrices multiplied in, in order.
  std::vector<TAffineVector> Translations() const {
    std::vector<TAffineVector> rows;
    for (const auto& c : gl.Calls())
      if (c.Name == "glMultMatrixf") rows.push_back({float(c.Data[12]), float(c.Data[13]), float(c.Data[14])});
    return rows;
  }
  // Declared first and therefore destroyed last: the recorder is still there while the buffer and
  // the scene are torn down.
  TRecordingGL gl;
  TNuvScene scene{nullptr};
  TNuvSceneBuffer buffer{nullptr};
  TNuvCamera* camera = nullptr;
  int changes = 0;
};

// ---------------------------------------------------------------------------------------
// Proxy

TEST_F(ProxyFixture, OptionsDecideWhatIsTakenFromTheMaster) {
  // Master and proxy are moved along different axes, 5 in x and 10 in y, so that each matrix in
  // the recording can be told apart by its translation.
  TBall* master = Ball(scene.ObjectRoot(), 1);
  master->Position()->SetPosition(5, 0, 0);
  master->Effects()->Add<TTagEffect>();
  Ball(master, 2);  // the master's child comes along
  TNuvProxyObject* proxy = Proxy(scene.ObjectRoot(), master);
  proxy->Position()->SetPosition(0, 10, 0);
  Ball(proxy, 3);
  EXPECT_EQ(proxy->ProxyOptions(), pooEffects | pooObjects | pooTransformation);
  EXPECT_EQ(proxy->ObjectStyle(), sfResetStateAfter);
  struct Case {
    const char* name;
    TNuvProxyObjectOptions options;
    std::vector<int> tags;
    std::vector<int> effects;
    bool masterMatrix;
  };
  // The master's own turn in the walk always gives tags 1, 2 and one effect entry, and the proxy's
  // child always gives 3. The options decide the middle: pooObjects adds a second 1, 2 and
  // pooEffects a second effect entry. With pooEffects alone that makes tags 1, 2, 3 and effects 1,
  // 1.
  const Case cases[] = {
      {"everything", pooEffects | pooObjects | pooTransformation, {1, 2, 1, 2, 3}, {1, 1}, true},
      {"objects only: in the proxy's place, without effects", pooObjects, {1, 2, 1, 2, 3}, {1}, false},
      {"effects only", pooEffects, {1, 2, 3}, {1, 1}, false},
      {"nothing: the proxy's children", 0, {1, 2, 3}, {1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy->SetProxyOptions(c.options);
    vPostEffects.clear();
    EXPECT_EQ(Frame(), c.tags);
    EXPECT_EQ(vPostEffects, c.effects);
    // Root, master, master's child, root? The proxy's own matrix, then the master's on top
    // of it only with the transformation.
    const std::vector<TAffineVector> t = Translations();
    // The lambda below indexes without a bounds check, so the size is asserted before the first
    // four entries are read.
    ASSERT_GE(t.size(), 4u);
    const auto at = [&](std::size_t i) { return std::vector<float>{t[i].X, t[i].Y, t[i].Z}; };
    EXPECT_EQ(at(1), (std::vector<float>{5, 0, 0}));   // the master in its own place
    EXPECT_EQ(at(3), (std::vector<float>{0, 10, 0}));  // the proxy
    if (c.masterMatrix) {
      ASSERT_GE(t.size(), 5u);
      EXPECT_EQ(at(4), (std::vector<float>{5, 0, 0}));
    } else {
      // The size is tested first so that at(4) is not read from a list of four. A fifth matrix may
      // exist, since child objects push theirs too, but those stand at the origin of their parent.
      EXPECT_TRUE(t.size() == 4 || at(4) != (std::vector<float>{5, 0, 0}));
    }
  }
}

TEST_F(ProxyFixture, ProxiesReachedAgainWhileDrawingDrawNothingTheSecondTime) {
  struct Case { const char* name; std::function<void(TNuvBaseSceneObject* root)> build; std::vector<int> tags; };
  // In the second case p draws through q, which finds p already being drawn and adds nothing, then
  // p's child gives 7; q then draws p in the same way for the other 7. In the third, the ball
  // gives 1, its child proxy draws the ball again for the second 1, and the inner visit to that
  // proxy stops.
  const Case cases[] = {
      {"its own master", [this](TNuvBaseSceneObject* root) {
         TNuvProxyObject* p = Proxy(root, nullptr);
         p->SetMasterObject(p);
         Ball(p, 7);
       }, {7}},
      {"a proxy of a proxy of itself", [this](TNuvBaseSceneObject* root) {
         TNuvProxyObject* p = Proxy(root, nullptr);
         TNuvProxyObject* q = Proxy(root, p);
         p->SetMasterObject(q);
         Ball(p, 7);
       }, {7, 7}},  // once through each proxy
      {"below its own master", [this](TNuvBaseSceneObject* root) {
         TBall* master = Ball(root, 1);
         Proxy(master, master);
       }, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a root of its own, deleted at the end of the loop, so the next case sees only
    // the objects it built. Deleting it also takes apart proxies that refer to each other.
    TNuvBaseSceneObject* root = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
    c.build(root);
    EXPECT_EQ(Frame(), c.tags);
    EXPECT_EQ(gl.Count("glPushMatrix"), gl.Count("glPopMatrix"));
    EXPECT_EQ(Frame(), c.tags);  // the guards are down again after the frame
    delete root;
  }
}

TEST_F(ProxyFixture, FreeingTheMasterLeavesTheProxyItsChildren) {
  TBall* master = Ball(scene.ObjectRoot(), 1);
  TNuvProxyObject* proxy = Proxy(scene.ObjectRoot(), master);
  Ball(proxy, 3);
  EXPECT_EQ(Frame(), (std::vector<int>{1, 1, 3}));
  changes = 0;
  delete master;
  EXPECT_EQ(proxy->MasterObject(), nullptr);
  EXPECT_GT(changes, 0);  // the picture changed
  EXPECT_EQ(Frame(), (std::vector<int>{3}));
  // And the other way round: a freed proxy no longer listens to its master.
  TBall* other = Ball(scene.ObjectRoot(), 4);
  // The proxy is freed while its master lives on. There is nothing to compare afterwards: the
  // check is that deleting the master does not call into the freed proxy.
  delete Proxy(scene.ObjectRoot(), other);
  delete other;
}

TEST_F(ProxyFixture, SettersRepaintAssignCopiesTheMasterAndTheClassesAreRegistered) {
  TBall* master = Ball(scene.ObjectRoot(), 1);
  TNuvProxyObject* proxy = Proxy(scene.ObjectRoot(), nullptr);
  Frame();
  changes = 0;
  proxy->SetMasterObject(master);
  EXPECT_EQ(changes, 1);
  Frame();
  changes = 0;
  // Setting the master it already has must not signal, which is why the counter still stands at 0
  // for the options change that follows.
  proxy->SetMasterObject(master);
  EXPECT_EQ(changes, 0);
  proxy->SetProxyOptions(pooObjects);
  EXPECT_EQ(changes, 1);

  TNuvProxyObject* copy = scene.ObjectRoot()->CreateChild<TNuvProxyObject>();
  copy->Assign(proxy);
  EXPECT_EQ(copy->MasterObject(), master);
  delete master;
  EXPECT_EQ(copy->MasterObject(), nullptr);  // the copy asked to be told as well

  // The created objects are given an owner because the loop keeps no pointer through which to
  // delete them.
  TComponent owner(nullptr);
  for (const char* name : {"TNuvProxyObject", "TNuvDirectOpenGL"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CreateSceneObject(name, &owner)->ClassName(), name);
  }
}

TEST_F(ProxyFixture, ExtentsAndSilhouetteAreTheMasters) {
  TBall* master = Ball(scene.ObjectRoot(), 1);
  TNuvProxyObject* proxy = Proxy(scene.ObjectRoot(), nullptr);
  // Without a master the proxy answers with half-unit extents and no silhouette; the cycle at the
  // end of the test must come back to these same answers.
  EXPECT_TRUE(Vec4Equal(proxy->UnscaledHalfExtents(), {0.5f, 0.5f, 0.5f, 0}));
  EXPECT_EQ(proxy->BuildSilhouette(TSilhouetteRequest{{0, 0, 10}}), nullptr);
  proxy->SetMasterObject(master);
  EXPECT_TRUE(Vec4Equal(proxy->UnscaledHalfExtents(), {1, 2, 3, 0}));
  const TSilhouetteRequest request{{0, 0, 10}};
  std::unique_ptr<TNuvSilhouette> own = master->BuildSilhouette(request);
  std::unique_ptr<TNuvSilhouette> proxied = proxy->BuildSilhouette(request);
  ASSERT_NE(proxied, nullptr);
  ASSERT_EQ(proxied->Vertices()->Count(), own->Vertices()->Count());
  // The counts were asserted equal above, so the index is valid in both vertex lists.
  for (int i = 0; i < own->Vertices()->Count(); ++i) EXPECT_TRUE(Vec4Equal(proxied->Vertices()->ItemAt(i), own->Vertices()->ItemAt(i)));
  // A cycle of proxies answers without recursing forever.
  TNuvProxyObject* other = Proxy(scene.ObjectRoot(), proxy);
  // Closes the ring proxy, other, proxy. A query that comes back to where it began is answered as
  // if there were no master.
  proxy->SetMasterObject(other);
  EXPECT_TRUE(Vec4Equal(proxy->UnscaledHalfExtents(), {0.5f, 0.5f, 0.5f, 0}));
  EXPECT_EQ(proxy->BuildSilhouette(request), nullptr);
  EXPECT_FALSE(proxy->IntersectRay({0, 0, 10, 1}, {0, 0, -1, 0}));
}

TEST_F(ProxyFixture, RayHitsThroughAScaledRotatedProxyLandWhereItDrawsTheMaster) {
  // The master: a unit ball at (5, 0, 0) scaled by 2, in its default axes.
  TBall* master = Ball(scene.ObjectRoot(), 1);
  master->Position()->SetPosition(5, 0, 0);
  master->Scale()->SetDirection(2, 2, 2);
  // The proxy at (0, 10, 0), scaled by 3, looking along +X with up +Y: its local axes
  // x, y, z lie along world (0, 0, -1), (0, 1, 0), (1, 0, 0) (right = up x direction).
  TNuvProxyObject* proxy = Proxy(scene.ObjectRoot(), master);
  proxy->Position()->SetPosition(0, 10, 0);
  proxy->Direction()->SetDirection(1, 0, 0);
  proxy->Up()->SetDirection(0, 1, 0);
  proxy->Scale()->SetDirection(3, 3, 3);
  // The side ray has a direction of length 2: from x = -20 to the hit at x = -6 is 14 units, so t
  // is 7. The ray at y = 17 passes 7 from the centre, outside the radius of 6. The ray at (5, 0)
  // would strike the master itself but passes about 11 from the copy, so the proxy must answer no.
  struct Case {
    const char* name;
    TNuvProxyObjectOptions options;
    TVector start, vector;
    bool hit;
    TAffineVector point, normal;
  };
  // With the transformation, the ball's centre (5, 0, 0) in the proxy's axes is world
  // 5 * 3 * (0, 0, -1) + (0, 10, 0) = (0, 10, -15), radius 1 * 2 * 3 = 6: a ray down -Z from
  // z = 20 meets it at z = -15 + 6. Without it the ball sits at the proxy's origin with the
  // proxy's scale alone: centre (0, 10, 0), radius 3, met at z = 3.
  const Case cases[] = {
      {"with the master's transformation", pooObjects | pooTransformation, {0, 10, 20, 1}, {0, 0, -1, 0}, true,
       {0, 10, -9}, {0, 0, 1}},
      {"from the side", pooObjects | pooTransformation, {-20, 10, -15, 1}, {2, 0, 0, 0}, true, {-6, 10, -15},
       {-1, 0, 0}},
      {"without it", pooObjects, {0, 10, 20, 1}, {0, 0, -1, 0}, true, {0, 10, 3}, {0, 0, 1}},
      {"beside the drawn ball", pooObjects | pooTransformation, {0, 17, 20, 1}, {0, 0, -1, 0}, false, {}, {}},
      {"where the master itself is", pooObjects | pooTransformation, {5, 0, 20, 1}, {0, 0, -1, 0}, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy->SetProxyOptions(c.options);
    TVector point{}, normal{};
    ASSERT_EQ(proxy->IntersectRay(c.start, c.vector, &point, &normal), c.hit);
    // On a miss the point and normal carry no result, and the case gives no expected values for
    // them.
    if (!c.hit) continue;
    EXPECT_NEAR(point.X, c.point.X, 1e-4f);
    EXPECT_NEAR(point.Y, c.point.Y, 1e-4f);
    EXPECT_NEAR(point.Z, c.point.Z, 1e-4f);
    EXPECT_NEAR(normal.X, c.normal.X, 1e-5f);
    EXPECT_NEAR(normal.Y, c.normal.Y, 1e-5f);
    EXPECT_NEAR(normal.Z, c.normal.Z, 1e-5f);
  }
  // The scene's ray query finds the proxy's copy nearest along this ray.
  proxy->SetProxyOptions(pooObjects | pooTransformation);
  TVector point{};
  EXPECT_EQ(scene.FindNearestRayHit({0, 10, 20, 1}, {0, 0, -1, 0}, &point), proxy);
  EXPECT_NEAR(point.Z, -9, 1e-4f);
  proxy->SetMasterObject(nullptr);
  // The ray runs straight through the proxy's own position, so a fallback to the proxy's half-unit
  // extents would report a hit. Without a master there must be none.
  EXPECT_FALSE(proxy->IntersectRay({0, 10, 20, 1}, {0, 0, -1, 0}));
}

// ---------------------------------------------------------------------------------------
// Direct-render object

TEST_F(ProxyFixture, DirectRenderCallsItsHandlerEveryFrameOrOnceIntoItsList) {
  auto* direct = scene.ObjectRoot()->CreateChild<TNuvDirectOpenGL>();
  EXPECT_FALSE(direct->UseBuildList());
  EXPECT_EQ(direct->ObjectStyle(), sfDirectRender | sfResetStateAfter);
  int calls = 0;
  direct->OnRender = [&](TRenderContextInfo& rci) {
    ++calls;
    EXPECT_EQ(rci.Scene, &scene);
    glBegin(GL_POINTS);
    glVertex3f(9, 0, 0);
    glEnd();
  };
  Frame();
  Frame();
  EXPECT_EQ(calls, 2);
  // Counts the second frame only, as Frame() clears the recording; the handler's count runs on
  // over both frames.
  EXPECT_EQ(gl.Count("glNewList"), 0);

  // Switching to a list takes sfDirectRender out of the style and leaves sfResetStateAfter in
  // place; switching back further down restores it.
  direct->SetUseBuildList(true);
  EXPECT_EQ(direct->ObjectStyle(), sfResetStateAfter);
  calls = 0;
  Frame();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(gl.Count("glNewList"), 1);
  Frame();
  Frame();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(gl.Count("glCallList"), 1);
  // Marks the list as out of date, so the next frame calls the handler a second time to rebuild
  // it. Without this call a change in what the handler draws would not appear.
  direct->GeometryChanged();
  Frame();
  EXPECT_EQ(calls, 2);
  // The handler starts from the main texture coordinates, the mapping read afresh.
  EXPECT_EQ(TexCoordMapping(), mtcmMain);

  TNuvDirectOpenGL copy(nullptr);
  copy.Assign(direct);
  EXPECT_TRUE(copy.UseBuildList());
  EXPECT_EQ(copy.ObjectStyle(), sfResetStateAfter);
  direct->SetUseBuildList(false);
  EXPECT_EQ(direct->ObjectStyle(), sfDirectRender | sfResetStateAfter);
  // An empty handler is allowed: the frame still runs and simply emits no vertex.
  direct->OnRender = nullptr;
  EXPECT_TRUE(Frame().empty());
}

// ---------------------------------------------------------------------------------------
// Viewers without a window

struct ViewerFixture : ::testing::Test {
  // No context is created here. The viewer makes its own at the first Render, so the null context
  // class must be registered by then.
  ViewerFixture() {
    OpenGLVersion1_1 = true;
    RegisterNullContextClass();
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    viewer.SetCamera(camera);
  }
  TRecordingGL gl;
  TNuvScene scene{nullptr};
  TNuvMemoryViewer viewer{nullptr};
  TNuvCamera* camera = nullptr;
};

TEST_F(ViewerFixture, FrameEventsAreTheBuffersInFrameOrder) {
  std::vector<std::string> log;
  // The suffix is added only when exactly one glClear has been recorded. That is why the recording
  // is emptied before the second Render: a count of two would drop the suffix from each entry.
  const auto logger = [&](const char* name) {
    return [&log, name, this](TObject* sender) {
      EXPECT_EQ(sender, viewer.Buffer());
      log.push_back(name + std::string(gl.Count("glClear") == 1 ? " after clear" : ""));
    };
  };
  viewer.SetBeforeRender(logger("before"));
  viewer.SetPostRender(logger("post"));
  viewer.SetAfterRender(logger("after"));
  EXPECT_TRUE(static_cast<bool>(viewer.Buffer()->BeforeRender));
  EXPECT_TRUE(static_cast<bool>(viewer.AfterRender()));
  viewer.Render();
  EXPECT_EQ(log, (std::vector<std::string>{"before after clear", "post after clear", "after after clear"}));

  viewer.SetPostRender(nullptr);
  log.clear();
  gl.Clear();
  viewer.Render();
  EXPECT_EQ(log, (std::vector<std::string>{"before after clear", "after after clear"}));
}

TEST_F(ViewerFixture, SettingTheBufferCopiesItsSettingsIntoTheOwnedOne) {
  TNuvSceneBuffer* owned = viewer.Buffer();
  // Renders once so that a context exists; otherwise finding none after SetBuffer would prove
  // nothing.
  viewer.Render();
  ASSERT_NE(owned->RenderingContext(), nullptr);

  TNuvSceneBuffer settings(nullptr);
  settings.SetBackgroundColor(0x123456);
  settings.AmbientColor()->SetColor({0.1f, 0.2f, 0.3f, 0.4f});
  settings.SetContextOptions(roDoubleBuffer | roStencilBuffer);
  settings.SetDepthTest(false);
  settings.SetFaceCulling(false);
  settings.SetLighting(false);
  settings.SetFogEnable(true);
  settings.FogEnvironment()->SetFogEnd(55);
  settings.SetAntiAliasing(aa4x);
  settings.SetDepthPrecision(dp16bits);
  settings.SetColorDepth(cd16bits);
  settings.SetShadeModel(smFlat);
  // The argument is only read from: the viewer keeps its own buffer object, and the local settings
  // buffer stays with the test, which destroys it.
  viewer.SetBuffer(&settings);

  EXPECT_EQ(viewer.Buffer(), owned);  // the same buffer, with the new settings
  EXPECT_EQ(owned->BackgroundColor(), 0x123456u);
  EXPECT_TRUE(Vec4Equal(owned->AmbientColor()->Color(), {0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(owned->ContextOptions(), roDoubleBuffer | roStencilBuffer);
  EXPECT_FALSE(owned->DepthTest());
  EXPECT_FALSE(owned->FaceCulling());
  EXPECT_FALSE(owned->Lighting());
  EXPECT_TRUE(owned->FogEnable());
  EXPECT_EQ(owned->FogEnvironment()->FogEnd(), 55);
  EXPECT_EQ(owned->AntiAliasing(), aa4x);
  EXPECT_EQ(owned->DepthPrecision(), dp16bits);
  EXPECT_EQ(owned->ColorDepth(), cd16bits);
  EXPECT_EQ(owned->ShadeModel(), smFlat);
  // Still the viewer's: its camera stays, and a structural change dropped the context.
  EXPECT_EQ(owned->Camera(), camera);
  EXPECT_EQ(owned->RenderingContext(), nullptr);
  // The source must not pick up a structural-change handler through the copy; handlers belong to
  // the buffer the viewer owns.
  EXPECT_FALSE(static_cast<bool>(settings.OnStructuralChange));

  // A source of another class is refused with a message that names both classes, source first.
  TNuvCamera other(nullptr);
  EXPECT_EQ(MessageOf([&] { owned->Assign(&other); }), "Cannot assign a TNuvCamera to a TNuvSceneBuffer");
}

}  // namespace
