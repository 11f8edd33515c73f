/*
 * Exercises the scene graph from its tree up to whole frames, without a window or a graphics
 * driver. The early tests change objects and count the signals that reach a registered buffer,
 * then check placement and camera arithmetic against values worked out by hand. The later ones
 * render through a null context into a call recorder and read the result from the recorded GL
 * calls, where a probe's tag appears as the x of its vertex. The recorder and the null context
 * class must be in place before a context is created or a frame is drawn.
 */
#include <Nuv/NuvScene.h>
#include "OpenGL12Calls.h"

#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NullContext.h"
#include "RecordingGL.h"

using namespace nuv;

namespace {

// A primitive that logs its geometry emission and can claim to be blended.
class TProbe : public TNuvSceneObject {
public:
  explicit TProbe(TComponent* owner) : TNuvSceneObject(owner) {}
  // Runs each frame only for a probe set to sfDirectRender. In the default style it runs when the
  // display list is compiled, so tests that compare several frames switch the style first.
  void EmitGeometry(TRenderContextInfo&) override {
    ++Emits;
    glBegin(GL_POINTS);
    glVertex3f(static_cast<float>(Tag), 0, 0);
    glEnd();
  }
  // Answers from a plain flag instead of the material, so that the sorting tests need no material
  // set up.
  bool IsBlended() override { return Blended; }
  bool Blended = false;
  int Emits = 0;
};

void ExpectVec(const TVector& v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v.X, x, tol);
  EXPECT_NEAR(v.Y, y, tol);
  EXPECT_NEAR(v.Z, z, tol);
}

// A scene with a buffer registered, counting the change signals that reach the buffer.
struct SceneFixture : ::testing::Test {
  SceneFixture() {
    buffer.OnChange = [this](TObject*) { ++changes; };
    scene.AddBuffer(&buffer);
  }
  // The body runs before any member is destroyed, so scene and buffer are both still whole when
  // they are parted.
  ~SceneFixture() override { scene.RemoveBuffer(&buffer); }
  TNuvScene scene{nullptr};
  TNuvSceneBuffer buffer{nullptr};
  int changes = 0;
};

// ---------------------------------------------------------------------------------------
// Tree and notification

TEST_F(SceneFixture, NewSceneHasNamedRootsAndDefaultModes) {
  EXPECT_EQ(scene.ObjectRoot()->Name(), "ObjectRoot");
  EXPECT_EQ(scene.CameraRoot()->Name(), "CameraRoot");
  EXPECT_EQ(scene.ObjectRoot()->Scene(), &scene);
  EXPECT_EQ(scene.ObjectsSorting(), osRenderBlendedLast);
  EXPECT_EQ(scene.VisibilityCulling(), vcNone);
  // Moves away from the default first, so that its return is visible. The scene has nothing above
  // it to inherit from, and setting the inherited mode therefore gives the default again.
  scene.SetObjectsSorting(osNone);
  scene.SetObjectsSorting(osInherited);
  EXPECT_EQ(scene.ObjectsSorting(), osRenderBlendedLast);
  scene.SetVisibilityCulling(vcInherited);
  EXPECT_EQ(scene.VisibilityCulling(), vcNone);
}

TEST_F(SceneFixture, IndexMovesAmongSiblingsClamped) {
  auto* root = scene.ObjectRoot();
  auto* a = root->CreateChild<TProbe>();
  auto* b = root->CreateChild<TProbe>();
  auto* c = root->CreateChild<TProbe>();
  EXPECT_EQ(c->Index(), 2);
  // Positions outside the list are pulled to its ends: -5 becomes 0, and 99 becomes 2, the last of
  // three.
  c->SetIndex(-5);
  EXPECT_EQ(root->ChildList(), (std::vector<TNuvBaseSceneObject*>{c, a, b}));
  c->SetIndex(99);
  EXPECT_EQ(root->ChildList(), (std::vector<TNuvBaseSceneObject*>{a, b, c}));
  changes = 0;
  c->SetIndex(2);
  EXPECT_EQ(changes, 0) << "moving to the present index signals nothing";
  // An object without a parent has no place among siblings and reports -1.
  EXPECT_EQ(TNuvBaseSceneObject(nullptr).Index(), -1);

  // A move is a removal and an insertion: a light takes the first free number again and
  // the object's placement counts as changed.
  auto* l1 = root->CreateChild<TNuvLightSource>();
  auto* l2 = root->CreateChild<TNuvLightSource>();
  ASSERT_EQ(l2->LightID(), static_cast<GLenum>(GL_LIGHT0 + 1));
  // Frees the first light number while l2 still holds the second, so the move below has a lower
  // number to pick up.
  delete l1;
  // Reading the matrix brings it up to date and lowers its change flag; only then does the raised
  // flag after the move say something about the move.
  l2->LocalMatrix();
  changes = 0;
  l2->SetIndex(0);
  EXPECT_EQ(root->Children(0), l2);
  EXPECT_EQ(l2->LightID(), static_cast<GLenum>(GL_LIGHT0));
  EXPECT_TRUE(l2->ChangeFlags() & chLocalMatrix);
  EXPECT_EQ(changes, 1) << "once, at the end of the scene's bracket";
}

TEST_F(SceneFixture, RemoveChildKeepingChildrenMovesThemUpInOrder) {
  auto* root = scene.ObjectRoot();
  auto* first = root->CreateChild<TProbe>();
  auto* child = root->CreateChild<TProbe>();
  auto* x = child->CreateChild<TProbe>();
  auto* y = child->CreateChild<TProbe>();
  // With true the grandchildren take the removed child's place. The child itself is only detached,
  // not freed, and is the caller's to delete.
  root->RemoveChild(child, true);
  EXPECT_EQ(root->ChildList(), (std::vector<TNuvBaseSceneObject*>{first, x, y}));
  EXPECT_EQ(child->Count(), 0);
  EXPECT_EQ(child->Parent(), nullptr);
  EXPECT_EQ(x->Parent(), root);
  delete child;  // not in the tree any more: freeing it leaves the tree alone
  EXPECT_EQ(root->Count(), 3);
}

TEST_F(SceneFixture, FreeingAParentFreesCamerasFirstAndTheirChildrenWithIt) {
  auto* parent = scene.ObjectRoot()->CreateChild<TProbe>();
  auto* camera = parent->CreateChild<TNuvCamera>();
  auto* underCamera = camera->CreateChild<TProbe>();
  underCamera->SetName("kept");
  // Only cameras are removed, while what hangs below them is handed to the camera's parent. The
  // later delete of the parent then frees that object along with it.
  parent->FreeCamerasBelow();
  ASSERT_EQ(parent->Count(), 1) << "the camera went, its child moved up";
  EXPECT_EQ(parent->Children(0), underCamera);
  delete parent;
  EXPECT_EQ(scene.ObjectRoot()->Count(), 0);
}

TEST_F(SceneFixture, LightsGetDistinctNumbersAndGiveThemBack) {
  // The group is built outside any scene. Its lights get their numbers when the whole branch is
  // attached, in child order.
  auto* group = new TProbe(nullptr);
  auto* l1 = group->CreateChild<TNuvLightSource>();
  auto* l2 = group->CreateChild<TNuvLightSource>();
  scene.ObjectRoot()->AppendChild(group);
  EXPECT_EQ(l1->LightID(), static_cast<GLenum>(GL_LIGHT0));
  EXPECT_EQ(l2->LightID(), static_cast<GLenum>(GL_LIGHT0 + 1));
  // With false the lights stay below the group and leave the scene with it, so all eight slots
  // must be empty again.
  scene.ObjectRoot()->RemoveChild(group, false);
  EXPECT_EQ(std::count(scene.Lights().begin(), scene.Lights().end(), nullptr), 8);
  scene.ObjectRoot()->AppendChild(group);
  auto* l3 = scene.ObjectRoot()->CreateChild<TNuvLightSource>();
  EXPECT_EQ(l3->LightID(), static_cast<GLenum>(GL_LIGHT0 + 2));
  delete l1;  // a freed light leaves its slot
  // Numbers 1 and 2 are still taken, so the new light gets the freed GL_LIGHT0 and not the next
  // higher number.
  auto* l4 = scene.ObjectRoot()->CreateChild<TNuvLightSource>();
  EXPECT_EQ(l4->LightID(), static_cast<GLenum>(GL_LIGHT0));
}

TEST_F(SceneFixture, UpdateBracketsSignalOnceAtTheOutermostEnd) {
  auto* o = scene.ObjectRoot()->CreateChild<TProbe>();
  changes = 0;
  // Brackets nest by counting. The change inside is held back at the inner EndUpdate, where the
  // count falls from 2 to 1, and is signalled once when it reaches 0.
  o->BeginUpdate();
  o->BeginUpdate();
  o->SetVisible(false);
  o->EndUpdate();
  EXPECT_EQ(changes, 0);
  o->EndUpdate();
  EXPECT_EQ(changes, 1);
  // One EndUpdate too many must throw and leave the count at 0. A count of -1 would throw off the
  // next, correctly paired bracket.
  try {
    o->EndUpdate();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Unbalanced Begin/EndUpdate");
    EXPECT_EQ(e.Source(), "Source/NuvScene");
  }
  EXPECT_EQ(o->UpdateCount(), 0);

  changes = 0;
  // The scene's bracket also covers changes made through its objects: visibility and position are
  // two changes but arrive as one signal.
  scene.BeginUpdate();
  o->SetVisible(true);
  o->Position()->SetX(3);
  EXPECT_EQ(changes, 0);
  scene.EndUpdate();
  EXPECT_EQ(changes, 1);
}

TEST_F(SceneFixture, GeometryChangedSignalsOncePerInvalidationUnlessDirect) {
  auto* listed = scene.ObjectRoot()->CreateChild<TProbe>();
  // While the flag is up, further calls stay silent because the list is already due to be rebuilt.
  // It is lowered first so that the first call has something to signal.
  listed->ClearChangeFlag(chDisplayList);  // as after a compile
  changes = 0;
  listed->GeometryChanged();
  listed->GeometryChanged();
  EXPECT_EQ(changes, 1);
  auto* direct = scene.ObjectRoot()->CreateChild<TProbe>();
  // A directly rendered object has no list waiting to be rebuilt, so nothing absorbs the second
  // call and both reach the buffer.
  direct->SetObjectStyle(sfDirectRender);
  changes = 0;
  direct->GeometryChanged();
  direct->GeometryChanged();
  EXPECT_EQ(changes, 2);
}

TEST_F(SceneFixture, ProgressVisitsChildrenLastToFirstAndParentsAfterChildren) {
  std::vector<std::string> order;
  auto record = [&](TObject* sender, double, double) { order.push_back(static_cast<TComponent*>(sender)->Name()); };
  auto* a = scene.ObjectRoot()->CreateChild<TProbe>();
  auto* b = scene.ObjectRoot()->CreateChild<TProbe>();
  auto* a1 = a->CreateChild<TProbe>();
  a->SetName("A");
  b->SetName("B");
  a1->SetName("A1");
  for (auto* o : {static_cast<TNuvBaseSceneObject*>(a), static_cast<TNuvBaseSceneObject*>(b),
                  static_cast<TNuvBaseSceneObject*>(a1)})
    o->OnProgress = record;
  // Among the root's children B comes last and so goes first. Then A is entered, whose child A1
  // reports before A itself.
  scene.Progress(0.1, 2.0);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A1", "A"}));
}

TEST_F(SceneFixture, AssignCopiesWholeSubtreesWithTheirClasses) {
  RegisterSceneObjectClass<TProbe>("TProbe");
  RegisterSceneObjectClass<TNuvLightSource>("TNuvLightSource");
  auto* src = scene.ObjectRoot()->CreateChild<TProbe>();
  src->Position()->SetPosition(1, 2, 3);
  src->SetShowAxes(true);
  src->TagFloat = 2.5f;
  auto* c1 = src->CreateChild<TProbe>();
  c1->Position()->SetPosition(4, 5, 6);
  src->CreateChild<TNuvLightSource>();
  auto* dst = scene.ObjectRoot()->CreateChild<TProbe>();
  // The target starts with a child of its own, which Assign must replace: the count afterwards is
  // 2, not 3.
  dst->CreateChild<TProbe>();
  dst->Assign(src);
  ASSERT_EQ(dst->Count(), 2);
  EXPECT_NE(dynamic_cast<TProbe*>(dst->Children(0)), nullptr);
  EXPECT_NE(dynamic_cast<TNuvLightSource*>(dst->Children(1)), nullptr);
  ExpectVec(dst->Children(0)->Position()->Value(), 4, 5, 6);
  ExpectVec(dst->Position()->Value(), 1, 2, 3);
  EXPECT_TRUE(dst->ShowAxes());
  EXPECT_EQ(dst->TagFloat, 2.5f);
  // A colour is no scene object, and copying from it must fail with a conversion error instead of
  // changing nothing in silence.
  TNuvColor notAnObject(nullptr);
  EXPECT_THROW(dst->Assign(&notAnObject), EConvertError);
}

// ---------------------------------------------------------------------------------------
// Placement

TEST(ScenePlacement, DirectionAndUpStayOrthonormal) {
  TNuvBaseSceneObject o(nullptr);
  const TMatrix& identity = o.AbsoluteMatrix();
  // Compares the bytes, not the values within a tolerance: an object that was not moved must give
  // the exact identity, where even a negative zero would fail.
  EXPECT_EQ(std::memcmp(&identity, &IdentityMatrix, sizeof(TMatrix)), 0);
  o.Direction()->SetDirection(1, 0, 0);
  // The rows are right, up, direction and position. Right is up x direction, here (0, 1, 0) x (1,
  // 0, 0) = (0, 0, -1).
  const TMatrix& m = o.LocalMatrix();
  ExpectVec(m[0], 0, 0, -1);
  ExpectVec(m[1], 0, 1, 0);
  ExpectVec(m[2], 1, 0, 0);
  ExpectVec(m[3], 0, 0, 0);
  EXPECT_EQ(m[3].W, 1);

  TNuvBaseSceneObject p(nullptr);
  // The direction just set is kept, and up is the one that gives way so that the two stay
  // perpendicular.
  p.Direction()->SetDirection(0, 1, 0);  // parallel to up: right falls back to Z x up
  ExpectVec(p.Up()->Value(), 0, 0, -1);
  ExpectVec(p.Direction()->Value(), 0, 1, 0);

  TNuvBaseSceneObject q(nullptr);
  q.Up()->SetDirection(0, 0, 0);  // zero length resets to +Y
  ExpectVec(q.Up()->Value(), 0, 1, 0);
}

TEST(ScenePlacement, TurnAngleRotatesAndWraps) {
  TNuvBaseSceneObject o(nullptr);
  o.SetTurnAngle(90);
  ExpectVec(o.Direction()->Value(), 1, 0, 0);
  EXPECT_EQ(o.TurnAngle(), 90);
  // The angle is absolute: going from 90 to 270 turns the object by a further 180, which takes +X
  // to -X. It is read back as 270 - 360 = -90.
  o.SetTurnAngle(270);
  EXPECT_EQ(o.TurnAngle(), -90);
  ExpectVec(o.Direction()->Value(), -1, 0, 0);

  // While loading, the angle is only stored.
  TNuvBaseSceneObject loading(nullptr);
  loading.BeginLoading();
  // A turn of 180 applied to this direction would give +Z. That it is still -Z after Loaded shows
  // that a stored angle does not rotate axes that were stored with it.
  loading.Direction()->SetDirection(0, 0, -1);
  loading.SetTurnAngle(180);
  loading.Loaded();
  EXPECT_EQ(loading.TurnAngle(), 180);
  ExpectVec(loading.Direction()->Value(), 0, 0, -1);
}

TEST(ScenePlacement, AbsoluteMatricesFollowParentsAndInvert) {
  TNuvScene scene(nullptr);
  auto* parent = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
  auto* child = parent->CreateChild<TNuvBaseSceneObject>();
  // Worked through: the turn by 90 takes the child's offset (0, 0, 2) to (2, 0, 0), and adding the
  // parent's (1, 2, 3) gives (3, 2, 3).
  parent->Position()->SetPosition(1, 2, 3);
  parent->SetTurnAngle(90);
  child->Position()->SetPosition(0, 0, 2);
  // The child's local +Z is the parent's +X after the turn.
  ExpectVec(child->AbsPosition(), 3, 2, 3);
  ExpectVec(child->AbsToLocal({3, 2, 3, 1}), 0, 0, 0);
  ExpectVec(child->LocalToAbs({0, 0, 1, 0}), 1, 0, 0);
  // Moving the parent marks the child out of date.
  parent->Position()->SetPosition(0, 0, 0);
  ExpectVec(child->AbsPosition(), 2, 0, 0);
  // Scaled: the general inverse.
  child->Scale()->SetDirection(2, 2, 2);
  // Inverting by transposing the rotation would apply the scale of 2 twice and return (4, 8, 12);
  // the round trip holds only if the inverse divides by the scale.
  ExpectVec(child->AbsToLocal(child->LocalToAbs({1, 2, 3, 1})), 1, 2, 3);
}

TEST(ScenePlacement, OrbitKeepsDistanceAndClampsNearThePoles) {
  TNuvScene scene(nullptr);
  auto* target = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
  auto* o = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
  o->Position()->SetPosition(0, 0, 10);
  o->OrbitAroundObject(target, 0, 90);
  ExpectVec(o->AbsPosition(), 10, 0, 0, 1e-4f);
  o->Position()->SetPosition(0, 0, 10);
  // The object starts level with the target, 90 degrees from +Y, so a pitch of 200 would carry it
  // over the pole. It stops at pi - 0.025 = 3.1165926 from +Y, where up and the view direction are
  // not yet parallel.
  o->OrbitAroundObject(target, 200, 0);
  const TVector p = o->AbsPosition();
  EXPECT_NEAR(Vec3Length(p), 10, 1e-4);
  EXPECT_NEAR(std::acos(p.Y / 10), 3.1165926, 1e-4) << "0.025 rad short of straight below";
  o->OrbitAroundObject(nullptr, 10, 10);  // nothing without a target
  EXPECT_NEAR(o->AbsPosition().Y, p.Y, 1e-6);
}

TEST(ScenePlacement, BoundsAndRayHits) {
  struct TBox : TNuvBaseSceneObject {
    using TNuvBaseSceneObject::TNuvBaseSceneObject;
    TVector UnscaledHalfExtents() const override { return {1, 2, 3, 0}; }
  } box(nullptr);
  box.Scale()->SetDirection(2, 1, 1);
  // The scaled half extents are (2, 2, 3), and the radius is the largest of them, not the length
  // of the diagonal, about 4.12.
  EXPECT_EQ(box.BoundingRadius(), 3);
  // The containment check uses the scaled box and counts its surface as inside: this point is the
  // exact corner, though it lies farther out than the bounding radius of 3.
  EXPECT_TRUE(box.ContainsPoint({2, 2, 3, 1}));
  EXPECT_FALSE(box.ContainsPoint({2.01f, 0, 0, 1}));
  TVector hit{}, normal{};
  // The hit at x = 3 and not at the box face x = 2 shows that rays are tested against the bounding
  // sphere. The normal points outwards even though the ray starts inside.
  ASSERT_TRUE(box.IntersectRay({0, 0, 0, 1}, {1, 0, 0, 0}, &hit, &normal));
  ExpectVec(hit, 3, 0, 0);  // from inside: the exit point
  ExpectVec(normal, 1, 0, 0);
  EXPECT_FALSE(box.IntersectRay({0, 10, 0, 1}, {1, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------
// Camera

TEST(SceneCamera, ProjectionOfTheViewerWindow) {
  TRecordingGL gl;
  TNuvScene scene(nullptr);
  auto* camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
  camera->ApplyProjection({0, 0, 483, 462}, 483, 462, 96);
  const TNuvGLCall* f = gl.Find("glFrustum");
  ASSERT_NE(f, nullptr);
  // The longer side, 483, spans 1 unit, so the half height is 462 / (2 * 483). The far plane is
  // the near plane plus the depth of view of 100.
  const double expected[] = {-0.5, 0.5, -462.0 / 966, 462.0 / 966, 0.7825, 100.7825};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(f->Args[i], expected[i], 1e-4) << i;
  EXPECT_NEAR(camera->NearPlane(), 0.7825, 1e-4);
  // The recording is not cleared before this call, so the count of 1 is still the first
  // projection.
  camera->ApplyProjection({0, 0, 0, 0}, 0, 462, 96);
  EXPECT_EQ(gl.Count("glFrustum"), 1) << "zero-sized buffers leave the projection alone";

  // Doubling the scene scale halves the window at the same near distance, from 0.5 to 0.25, which
  // makes the picture twice as large.
  camera->SetSceneScale(2);
  gl.Clear();
  camera->ApplyProjection({0, 0, 483, 462}, 483, 462, 96);
  EXPECT_NEAR(gl.Find("glFrustum")->Args[1], 0.25, 1e-6);
  EXPECT_NEAR(gl.Find("glFrustum")->Args[4], 0.7825, 1e-4);
}

TEST(SceneCamera, SetterRules) {
  TNuvCamera camera(nullptr);
  struct Case { float in, focal; };
  // A focal length of zero or less becomes 1. The scene scale below is looser: only zero is
  // replaced, and a negative value is kept.
  for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{35, 35}}) {
    camera.SetFocalLength(c.in);
    EXPECT_EQ(camera.FocalLength(), c.focal);
  }
  camera.SetSceneScale(0);
  EXPECT_EQ(camera.SceneScale(), 1);
  camera.SetSceneScale(-2);
  EXPECT_EQ(camera.SceneScale(), -2);
  // A camera starts out looking along -Z, whereas a plain scene object has its direction along +Z.
  ExpectVec(camera.Direction()->Value(), 0, 0, -1);
}

TEST(SceneCamera, ScaleDistanceOrbitAndTargetLifetime) {
  TNuvScene scene(nullptr);
  auto* target = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
  auto* camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
  camera->Position()->SetPosition(0, 0, 10);
  camera->SetTargetObject(target);
  // The factor acts on the present distance, so the calls build on each other: 10 * 1.1 = 11, then
  // 11 * 0.5 = 5.5.
  camera->ScaleDistanceToTarget(1.1f);
  ExpectVec(camera->Position()->Value(), 0, 0, 11, 1e-5f);
  camera->ScaleDistanceToTarget(0.5f);
  ExpectVec(camera->Position()->Value(), 0, 0, 5.5f, 1e-5f);
  camera->Position()->SetPosition(0, 0, 10);
  camera->OrbitAroundTarget(0, 90);
  ExpectVec(camera->AbsPosition(), 10, 0, 0, 1e-4f);
  // The camera is told when its target goes; otherwise it would keep a pointer to freed memory for
  // the next view or orbit.
  delete target;
  EXPECT_EQ(camera->TargetObject(), nullptr);
}

TEST(SceneCamera, ViewLooksAtTheTargetWithTheCamerasOwnUp) {
  TRecordingGL gl;
  TNuvScene scene(nullptr);
  auto* target = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
  auto* camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
  camera->Position()->SetPosition(0, 0, 10);
  camera->SetTargetObject(target);
  camera->ApplyView();
  // The arguments are eye, centre and up. With a target the centre is the target's position;
  // without one, as checked below, it is the eye plus the direction, 10 - 1 = 9 in z.
  EXPECT_EQ(gl.Texts({"gluLookAt"}), (TStrings{"gluLookAt(0, 0, 10, 0, 0, 0, 0, 1, 0)"}));
  ExpectVec(camera->AbsViewDirection(), 0, 0, -1);
  camera->SetTargetObject(nullptr);
  gl.Clear();
  camera->ApplyView();
  EXPECT_EQ(gl.Texts({"gluLookAt"}), (TStrings{"gluLookAt(0, 0, 10, 0, 0, 9, 0, 1, 0)"}));
}

// ---------------------------------------------------------------------------------------
// Render walk

struct RenderFixture : ::testing::Test {
  RenderFixture() {
    OpenGLVersion1_1 = true;  // as a real context's first activation would find
    RegisterNullContextClass();
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, 10);
    buffer.SetViewport(0, 0, 483, 462);
    buffer.CreateContext(TNuvDevice{}, true);
    buffer.SetCamera(camera);
  }
  // Declared before the buffer and the scene so that it is destroyed after them and still there
  // during their teardown.
  TRecordingGL gl;
  TNuvScene scene{nullptr};
  TNuvSceneBuffer buffer{nullptr};
  TNuvCamera* camera = nullptr;

  TProbe* Probe(TNuvBaseSceneObject* parent, int tag, float z) {
    auto* p = parent->CreateChild<TProbe>();
    p->Tag = tag;
    p->Position()->SetPosition(0, 0, z);
    return p;
  }
  // The tags of the probes in the order their geometry was emitted.
  std::vector<int> EmitOrder() const {
    // Lists geometry in the order it was recorded, across all frames since the last gl.Clear(), so
    // tests that render twice clear in between.
    std::vector<int> order;
    for (const auto& c : gl.Calls())
      if (c.Name == "glVertex3f") order.push_back(static_cast<int>(c.Args[0]));
    return order;
  }
};

TEST_F(RenderFixture, FrameSetsStateProjectionViewAndBalancesTheMatrixStack) {
  Probe(scene.ObjectRoot(), 1, 0);
  // Drops the calls made while the context was created, so that the counts below describe one
  // frame.
  gl.Clear();
  buffer.Render();
  EXPECT_EQ(gl.Count("glPushMatrix"), gl.Count("glPopMatrix"));
  EXPECT_TRUE(gl.Contains("glClear(GL_DEPTH_BUFFER_BIT|GL_COLOR_BUFFER_BIT)")) << gl.Dump();
  EXPECT_EQ(gl.Count("glFrustum"), 1);
  EXPECT_EQ(gl.Count("gluLookAt"), 1);
  EXPECT_EQ(EmitOrder(), std::vector<int>{1});
  EXPECT_EQ(gl.Count("glNewList"), 1);
  EXPECT_EQ(gl.Count("glCallList"), 1);
  // The next frame replays the list without compiling again.
  gl.Clear();
  buffer.Render();
  EXPECT_EQ(gl.Count("glNewList"), 0);
  EXPECT_EQ(gl.Count("glCallList"), 1);
  // One swap for each of the two frames. The cast relies on the null context class registered by
  // the fixture.
  EXPECT_EQ(static_cast<TNullContext*>(buffer.RenderingContext())->Swaps, 2);
}

TEST_F(RenderFixture, BlendedChildrenRenderLastFarthestFirst) {
  auto* near = Probe(scene.ObjectRoot(), 1, 5);
  auto* opaque = Probe(scene.ObjectRoot(), 2, -3);
  auto* far = Probe(scene.ObjectRoot(), 3, -20);
  auto* atEye = Probe(scene.ObjectRoot(), 4, 10);
  // With the eye at z = 10 the distances are 5 for near, 13 for opaque, 30 for far and 0 for
  // atEye. Blended objects last therefore gives 2, then 3, 1, 4; sorting all of them by distance
  // gives 3, 2, 1, 4. The probe at distance zero must still be drawn.
  for (auto* p : {near, far, atEye}) {
    p->Blended = true;
    p->SetObjectStyle(sfDirectRender);
  }
  opaque->SetObjectStyle(sfDirectRender);
  buffer.Render();
  EXPECT_EQ(EmitOrder(), (std::vector<int>{2, 3, 1, 4}));

  gl.Clear();
  scene.SetObjectsSorting(osRenderFarthestFirst);
  buffer.Render();
  EXPECT_EQ(EmitOrder(), (std::vector<int>{3, 2, 1, 4}));
}

// The object's answer is remembered between frames; every change that can alter it must
// still be seen: its own mode, a library link made or dropped, the library material's mode,
// the library material going away.
TEST(SceneBlending, ObjectFollowsItsMaterialAndLibraryLink) {
  TNuvMaterialLibrary library(nullptr);
  TNuvLibMaterial* glass = library.Materials()->Add();
  TNuvSceneObject object(nullptr);
  // Asking before each change makes the object hold an answer that the change has to invalidate.
  // Without these calls an outdated remembered answer could go unnoticed.
  EXPECT_FALSE(object.IsBlended());
  object.Material()->SetBlendingMode(bmAdditive);
  EXPECT_TRUE(object.IsBlended());
  object.Material()->SetMaterialLibrary(&library);
  object.Material()->SetLibMaterialName(glass->Name());
  EXPECT_FALSE(object.IsBlended()) << "the opaque library material decides";
  glass->Material()->SetBlendingMode(bmTransparency);
  EXPECT_TRUE(object.IsBlended());
  glass->Material()->SetBlendingMode(bmOpaque);
  EXPECT_FALSE(object.IsBlended());
  // A name the library does not have breaks the link and does not throw.
  object.Material()->SetLibMaterialName("none such");
  EXPECT_TRUE(object.IsBlended()) << "unlinked: its own additive mode again";
  object.Material()->SetLibMaterialName(glass->Name());
  EXPECT_FALSE(object.IsBlended());
  library.Materials()->Delete(0);
  EXPECT_TRUE(object.IsBlended()) << "the library material is gone";
}

TEST_F(RenderFixture, ObjectBasedCullingSkipsTheObjectButVisitsItsChildren) {
  scene.SetVisibilityCulling(vcObjectBased);
  // Culling and hiding differ: the culled probe is skipped, but its child at 30 - 30 = 0 is in
  // view and drawn, while the invisible probe takes its child out of the frame with it.
  auto* behind = Probe(scene.ObjectRoot(), 1, 30);  // behind the camera at z = 10 looking -Z
  behind->SetObjectStyle(sfDirectRender);
  auto* child = Probe(behind, 2, -30);  // back in front, at the origin
  child->SetObjectStyle(sfDirectRender);
  auto* hidden = Probe(scene.ObjectRoot(), 3, 0);
  hidden->SetVisible(false);
  Probe(hidden, 4, 0)->SetObjectStyle(sfDirectRender);
  buffer.Render();
  EXPECT_EQ(EmitOrder(), std::vector<int>{2});
}

// The cull follows each move, its own or a parent's, from one frame to the next; culled
// objects leave the matrix stack balanced.
TEST_F(RenderFixture, ObjectBasedCullingFollowsPlacementChangesBetweenFrames) {
  scene.SetVisibilityCulling(vcObjectBased);
  auto* group = Probe(scene.ObjectRoot(), 1, 30);  // behind the camera at z = 10 looking -Z
  group->SetObjectStyle(sfDirectRender);
  auto* leaf = Probe(group, 2, -30);  // at the origin, in view
  leaf->SetObjectStyle(sfDirectRender);
  auto* other = Probe(scene.ObjectRoot(), 3, 0);
  other->SetObjectStyle(sfDirectRender);
  // The steps build on each other, so their order matters. The leaf's world z is the group's plus
  // its own: 30 - 30 = 0 is seen, 30 + 0 = 30 is behind the camera, and -10 + 0 = -10 is seen
  // again. Each value must be recomputed even if the leaf itself did not move.
  const struct {
    const char* Name;
    std::function<void()> Move;
    std::vector<int> Drawn;
  } steps[] = {
      {"as placed", [] {}, {2, 3}},
      {"the leaf moves behind", [&] { leaf->Position()->SetZ(0); }, {3}},
      {"the group moves it back", [&] { group->Position()->SetZ(-10); }, {1, 2, 3}},
      {"the other moves behind", [&] { other->Position()->SetZ(40); }, {1, 2}},
      {"and back", [&] { other->Position()->SetZ(-5); }, {1, 2, 3}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Move();
    gl.Clear();
    buffer.Render();
    EXPECT_EQ(EmitOrder(), step.Drawn);
    EXPECT_EQ(gl.Count("glPushMatrix"), gl.Count("glPopMatrix"));
  }
}

TEST_F(RenderFixture, LightsAreSetUpEachFrameByStyle) {
  auto* sun = scene.ObjectRoot()->CreateChild<TNuvLightSource>();
  sun->SetLightStyle(lsParallel);
  sun->SpotDirection()->SetDirection(0, 0, 1);
  auto* spot = scene.ObjectRoot()->CreateChild<TNuvLightSource>();
  gl.Clear();
  buffer.Render();
  // A parallel light sends its direction with W = 0, which OpenGL treats as infinitely far away.
  // The spot sends its position with W = 1.
  EXPECT_TRUE(gl.Contains("glLightfv(GL_LIGHT0, GL_POSITION, [0, 0, 1, 0])")) << gl.Dump();
  EXPECT_TRUE(gl.Contains("glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 180)"));
  EXPECT_TRUE(gl.Contains("glLightfv(GL_LIGHT1, GL_POSITION, [0, 0, 0, 1])"));
  EXPECT_TRUE(gl.Contains("glLightfv(GL_LIGHT1, GL_SPOT_CUTOFF, [180])"));
  EXPECT_FALSE(gl.Contains("glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, [0, 0, -1, 0])"))
      << "a spot with cut-off 180 sends no direction";
  // The numbers without a light are switched off in each frame, so a light removed since the last
  // one cannot go on shining.
  for (int i = 2; i < 8; ++i) EXPECT_TRUE(gl.Contains("glDisable(" + GLEnumText(GL_LIGHT0 + i) + ")")) << i;
  spot->SetSpotCutOff(45);
  // OpenGL takes spot cut-offs from 0 to 90 and the special value 180. 120 is neither, so the
  // setter ignores it and 45 remains.
  spot->SetSpotCutOff(120);
  EXPECT_EQ(spot->SpotCutOff(), 45);
  gl.Clear();
  spot->SetShining(false);
  buffer.Render();
  EXPECT_TRUE(gl.Contains("glDisable(GL_LIGHT1)"));
}

TEST_F(RenderFixture, BufferSettingsAndEvents) {
  int changes = 0, structural = 0;
  buffer.OnChange = [&](TObject*) { ++changes; };
  buffer.OnStructuralChange = [&](TObject*) { ++structural; };
  // The depth precision belongs to the context, so it raises the structural signal and not the
  // ordinary one. The background colour does the reverse.
  buffer.SetDepthPrecision(dp16bits);
  EXPECT_EQ(std::make_pair(changes, structural), std::make_pair(0, 1));
  buffer.SetBackgroundColor(clBlack);
  EXPECT_EQ(std::make_pair(changes, structural), std::make_pair(1, 1));
  // Zero and negative sizes both become 1, which keeps later divisions by width or height defined.
  buffer.Resize(0, -5);
  EXPECT_EQ(buffer.Width(), 1);
  EXPECT_EQ(buffer.Height(), 1);

  buffer.SetLighting(false);
  gl.Clear();
  buffer.Render();
  EXPECT_TRUE(gl.Contains("glDisable(GL_LIGHTING)"));
  EXPECT_TRUE(gl.Contains("glClearColor(0, 0, 0, 1)"));

  TNuvCamera loose(nullptr);
  // The refused camera also replaces the fixture's: the buffer ends up with none and does not fall
  // back on the one it had.
  buffer.SetCamera(&loose);
  EXPECT_EQ(buffer.Camera(), nullptr) << "a camera outside any scene is not taken";
}

TEST_F(RenderFixture, FramesPerSecondFromTheCounter) {
  std::int64_t now = 5000;
  // Counter and frequency are static and shared by all buffers. They must be put back at the end,
  // as the replacement refers to a local variable of this test.
  const auto savedCounter = TNuvSceneBuffer::PerformanceCounter;
  const auto savedFrequency = TNuvSceneBuffer::PerformanceFrequency;
  TNuvSceneBuffer::PerformanceCounter = [&] { return now; };
  TNuvSceneBuffer::PerformanceFrequency = 1000000;
  buffer.ResetFrameStatistics();
  buffer.Render();
  // The clock moves 1000 ticks at 1000000 ticks a second, which is one millisecond. One frame in
  // that time makes 1000 frames per second.
  now += 1000;
  buffer.Render();
  EXPECT_FLOAT_EQ(buffer.FramesPerSecond(), 1000);
  TNuvSceneBuffer::PerformanceCounter = savedCounter;
  TNuvSceneBuffer::PerformanceFrequency = savedFrequency;
}

TEST_F(RenderFixture, ModelViewStackMustBalance) {
  buffer.PushModelViewMatrix(IdentityMatrix);
  buffer.PopModelViewMatrix();
  try {
    // The pair above emptied the stack again, so this pop has nothing to take and must throw.
    buffer.PopModelViewMatrix();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Unbalanced PopModelViewMatrix");
  }
}

TEST_F(RenderFixture, AxesReachAsFarAsTheRenderingBuffersCameraSees) {
  Probe(scene.ObjectRoot(), 1, 0)->SetShowAxes(true);
  buffer.Render();  // this buffer's camera (depth of view 100) becomes the current one
  auto* other = scene.CameraRoot()->CreateChild<TNuvCamera>();
  other->SetDepthOfView(50);
  TNuvSceneBuffer second(nullptr);
  second.SetCamera(other);
  gl.Clear();
  // Renders the same scene for the second buffer, whose camera sees 50 deep. Axes reaching to -100
  // would mean that the camera of the previous frame was used.
  scene.RenderScene(&second, 100, 100);
  EXPECT_TRUE(gl.Contains("glVertex3f(-50, 0, 0)")) << gl.Dump();
  EXPECT_TRUE(gl.Contains("glLineStipple(1, 52428)"));
}

// A buffer that outlives the scene of its camera forgets the camera with the scene.
TEST(SceneBuffer, OutlivesItsCamerasScene) {
  RegisterNullContextClass();
  TRecordingGL gl;
  OpenGLVersion1_1 = true;
  // Declared outside the inner block, so the scene and its camera are destroyed first while the
  // buffer lives on.
  TNuvSceneBuffer buffer(nullptr);
  buffer.CreateContext(TNuvDevice{}, true);
  {
    TNuvScene scene(nullptr);
    buffer.SetCamera(scene.CameraRoot()->CreateChild<TNuvCamera>());
    buffer.Render();  // registers with the scene
    ASSERT_EQ(scene.Buffers().size(), 1u);
  }
  EXPECT_EQ(buffer.Camera(), nullptr);
  // Has no result to compare: the frame must get through without touching the freed scene or
  // camera.
  buffer.Render();
}

TEST_F(RenderFixture, MemoryViewerLetsGoOfAFreedCamera) {
  TNuvMemoryViewer viewer(nullptr);
  auto* own = scene.CameraRoot()->CreateChild<TNuvCamera>();
  viewer.SetCamera(own);
  ASSERT_EQ(viewer.Camera(), own);
  // The camera is freed through its own pointer, not through the viewer, which has to learn of it
  // by notification.
  delete own;
  EXPECT_EQ(viewer.Camera(), nullptr);
  gl.Clear();
  viewer.Render();  // a frame without a camera: cleared, nothing projected
  EXPECT_EQ(gl.Count("glFrustum"), 0);
  // The viewer created its context during this first Render, and the frame is still completed with
  // one swap although nothing could be projected.
  EXPECT_EQ(static_cast<TNullContext*>(viewer.Buffer()->RenderingContext())->Swaps, 1);
}

}  // namespace

namespace {

TEST(SceneRegistry, TheUnitsClassesAreKnownByName) {
  for (const char* name : {"TNuvLightSource", "TNuvCamera", "TNuvScene", "TNuvMemoryViewer"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(FindClass(name), nullptr);
  }
  // Created without an owner, so the test holds it in a unique_ptr to have it freed.
  std::unique_ptr<TNuvBaseSceneObject> camera(CreateSceneObject("TNuvCamera", nullptr));
  EXPECT_NE(dynamic_cast<TNuvCamera*>(camera.get()), nullptr);
  EXPECT_NE(dynamic_cast<TNuvScene*>(GetClass("TNuvScene").Create().get()), nullptr);
  // An unknown name throws here and does not yield a null pointer.
  EXPECT_THROW(CreateSceneObject("TNuvNoSuchObject", nullptr), EClassNotFound);
}

}  // namespace
