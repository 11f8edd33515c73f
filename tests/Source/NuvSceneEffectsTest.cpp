// Behaviours and effects of scene objects: where they run in progress and rendering,
// which classes each collection takes, and their binary properties.
#include <Nuv/NuvScene.h>

#include <map>

#include <gtest/gtest.h>

#include "NullContext.h"
#include "RecordingGL.h"

using namespace nuv;

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// What the test items saw, in order: "<name>@<matrix depth>" for drawing, "<name>" for the rest.
std::vector<std::string> vLog;

// The model-view depth the recorded calls have reached (pushes minus pops since the last Clear).
int MatrixDepth() {
  int depth = 0;
  if (const TRecordingGL* gl = TRecordingGL::Active())
    for (const auto& c : gl->Calls()) depth += c.Name == "glPushMatrix" ? 1 : c.Name == "glPopMatrix" ? -1 : 0;
  return depth;
}

void LogRender(const TXCollectionItem* item, TNuvSceneBuffer* buffer, const TRenderContextInfo& rci) {
  vLog.push_back(item->Name() + "@" + std::to_string(MatrixDepth()));
  // Drawn within the frame of the scene's current buffer, with the frame's record.
  EXPECT_TRUE(rci.Scene != nullptr);
  EXPECT_EQ(buffer, rci.Scene ? rci.Scene->CurrentBuffer() : nullptr);
}

class TTestBehaviour : public TNuvBehaviour {
  NUV_XCOLLECTION_ITEM(TTestBehaviour, TNuvBehaviour)
  using TNuvBehaviour::TNuvBehaviour;
  static std::string DisplayLabel() { return "Test behaviour"; }
  void StepProgress(const TProgressTimes& times) override {
    vLog.push_back(Name());
    LastTimes = times;
  }
  void WriteData(TVirtualWriter& w) const override {
    TNuvBehaviour::WriteData(w);
    w.WriteInteger(Extra);
  }
  void ReadData(TVirtualReader& r) override {
    TNuvBehaviour::ReadData(r);
    Extra = r.ReadInteger();
  }
  void Assign(TPersistent* source) override {
    TNuvBehaviour::Assign(source);
    if (auto* b = dynamic_cast<TTestBehaviour*>(source)) Extra = b->Extra;
  }
  void AfterLoad() override { vLog.push_back(Name() + " loaded"); }
  std::int32_t Extra = 0;
  TProgressTimes LastTimes{};
};

class TSingleBehaviour : public TNuvBehaviour {
  NUV_XCOLLECTION_ITEM(TSingleBehaviour, TNuvBehaviour)
  using TNuvBehaviour::TNuvBehaviour;
  static std::string DisplayLabel() { return "Single"; }
  static bool SingleInstance() { return true; }
};

template <class Base> class TLoggingEffect : public Base {
public:
  using Base::Base;
  void Render(TNuvSceneBuffer* buffer, TRenderContextInfo& rci) override { LogRender(this, buffer, rci); }
  void StepProgress(const TProgressTimes&) override { vLog.push_back(this->Name()); }
};

class TTestPreEffect : public TLoggingEffect<TNuvObjectPreEffect> {
  NUV_XCOLLECTION_ITEM(TTestPreEffect, TNuvObjectPreEffect)
  using TLoggingEffect::TLoggingEffect;
  static std::string DisplayLabel() { return "Pre"; }
};
class TTestPostEffect : public TLoggingEffect<TNuvObjectPostEffect> {
  NUV_XCOLLECTION_ITEM(TTestPostEffect, TNuvObjectPostEffect)
  using TLoggingEffect::TLoggingEffect;
  static std::string DisplayLabel() { return "Post"; }
};
class TTestAfterEffect : public TLoggingEffect<TNuvObjectAfterEffect> {
  NUV_XCOLLECTION_ITEM(TTestAfterEffect, TNuvObjectAfterEffect)
  using TLoggingEffect::TLoggingEffect;
  static std::string DisplayLabel() { return "After"; }
};

// Logs, then runs Action once (the action may free objects or effects of the scene).
template <class Base> class TActingEffect : public TLoggingEffect<Base> {
public:
  using TLoggingEffect<Base>::TLoggingEffect;
  void Render(TNuvSceneBuffer* buffer, TRenderContextInfo& rci) override {
    TLoggingEffect<Base>::Render(buffer, rci);
    if (auto action = std::exchange(Action, nullptr)) action();
  }
  std::function<void()> Action;
};
class TActingPostEffect : public TActingEffect<TNuvObjectPostEffect> {
  NUV_XCOLLECTION_ITEM(TActingPostEffect, TNuvObjectPostEffect)
  using TActingEffect::TActingEffect;
  static std::string DisplayLabel() { return "Acting post"; }
};
class TActingAfterEffect : public TActingEffect<TNuvObjectAfterEffect> {
  NUV_XCOLLECTION_ITEM(TActingAfterEffect, TNuvObjectAfterEffect)
  using TActingEffect::TActingEffect;
  static std::string DisplayLabel() { return "Acting after"; }
};

// Moves the matrix it draws in.
class TMovingPre : public TNuvObjectPreEffect {
  NUV_XCOLLECTION_ITEM(TMovingPre, TNuvObjectPreEffect)
  using TNuvObjectPreEffect::TNuvObjectPreEffect;
  static std::string DisplayLabel() { return "Moving"; }
  void Render(TNuvSceneBuffer*, TRenderContextInfo&) override { glTranslatef(100, 0, 0); }
};

const bool vRegistered = [] {
  RegisterXCollectionItemClass<TTestBehaviour>();
  RegisterXCollectionItemClass<TTestPreEffect>();
  RegisterXCollectionItemClass<TTestPostEffect>();
  RegisterXCollectionItemClass<TTestAfterEffect>();
  RegisterXCollectionItemClass<TActingPostEffect>();
  RegisterXCollectionItemClass<TActingAfterEffect>();
  return true;
}();

// Logs its content when drawn (directly, so the log follows every frame).
class TContent : public TNuvSceneObject {
public:
  explicit TContent(TComponent* owner) : TNuvSceneObject(owner) { FObjectStyle |= sfDirectRender; }
  void EmitGeometry(TRenderContextInfo&) override {
    vLog.push_back(Name() + "@" + std::to_string(MatrixDepth()));
    glBegin(GL_POINTS);
    glVertex3f(1, 2, 3);
    glEnd();
  }
};

struct EffectsFixture : ::testing::Test {
  EffectsFixture() {
    vLog.clear();
    OpenGLVersion1_1 = true;
    RegisterNullContextClass();
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, 10);
    buffer.SetViewport(0, 0, 64, 48);
    buffer.CreateContext(TNuvDevice{}, true);
    buffer.SetCamera(camera);
  }
  TContent* Content(const char* name) {
    auto* c = scene.ObjectRoot()->CreateChild<TContent>();
    c->SetName(name);
    return c;
  }
  // One frame; the log of it.
  std::vector<std::string> Frame() {
    vLog.clear();
    gl.Clear();
    buffer.Render();
    return vLog;
  }
  TRecordingGL gl;
  TNuvScene scene{nullptr};
  TNuvSceneBuffer buffer{nullptr};
  TNuvCamera* camera = nullptr;
};

template <class T> T* Named(TXCollection* c, const char* name) {
  auto* item = c->Add<T>();
  item->SetName(name);
  return item;
}

// ---------------------------------------------------------------------------------------
// Rendering

TEST_F(EffectsFixture, PreContentPostThenAfterEffectsOnceTheTreeIsDone) {
  TContent* a = Content("a");
  TContent* b = Content("b");
  Named<TTestPostEffect>(a->Effects(), "post a");
  Named<TTestAfterEffect>(a->Effects(), "after a");
  Named<TTestPreEffect>(a->Effects(), "pre a1");
  Named<TTestPreEffect>(a->Effects(), "pre a2");
  Named<TTestAfterEffect>(b->Effects(), "after b");
  // Root and object push one matrix each; effects draw in one more. After-effects come
  // when every matrix of the walk has been popped again.
  const std::vector<std::string> expected{"pre a1@3", "pre a2@3", "a@3", "post a@3", "b@3", "after a@0", "after b@0"};
  EXPECT_EQ(Frame(), expected);
  EXPECT_EQ(gl.Count("glPushMatrix"), gl.Count("glPopMatrix"));
  // The queue starts empty each frame: the next frame draws each after-effect once again.
  EXPECT_EQ(Frame(), expected);
  EXPECT_EQ(buffer.AfterEffects().size(), 2u);
}

// An after-effect waits in the buffer's queue until the tree is done; whatever frees it
// first (with its object or on its own, during the walk or from another after-effect)
// takes it out of the queue: it is not drawn, and the rest of the queue keeps its order.
TEST_F(EffectsFixture, AnAfterEffectFreedBeforeItsTurnLeavesTheQueue) {
  struct Case {
    const char* what;
    bool fromAfterEffect;  // freed by a's after-effect, else by c's post-effect during the walk
    bool wholeObject;      // b freed, else only b's after-effect
  };
  const Case cases[]{
      {"object, from an after-effect", true, true},
      {"effect, from an after-effect", true, false},
      {"object, during the walk", false, true},
      {"effect, during the walk", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene.ObjectRoot()->FreeChildren();
    TContent* a = Content("a");
    TContent* b = Content("b");
    TContent* cc = Content("c");
    auto* afterA = Named<TActingAfterEffect>(a->Effects(), "after a");
    auto* afterB = Named<TTestAfterEffect>(b->Effects(), "after b");
    auto* postC = Named<TActingPostEffect>(cc->Effects(), "post c");
    Named<TTestAfterEffect>(cc->Effects(), "after c");
    const bool whole = c.wholeObject;
    (c.fromAfterEffect ? afterA->Action : postC->Action) = [=] {
      if (whole)
        delete b;
      else
        delete afterB;
    };
    EXPECT_EQ(Frame(), (std::vector<std::string>{"a@3", "b@3", "c@3", "post c@3", "after a@0", "after c@0"}));
    EXPECT_EQ(buffer.AfterEffects().size(), 2u);
    // The next frame is whole again, without what went (b without effects draws in one
    // matrix less).
    std::vector<std::string> next{"a@3", "b@2", "c@3", "post c@3", "after a@0", "after c@0"};
    if (whole) next.erase(next.begin() + 1);
    EXPECT_EQ(Frame(), next);
  }
}

// An effect may free siblings of its object during the walk: a sibling not drawn yet is
// not drawn, one already drawn takes nobody's turn, and the walk goes on over the rest, in
// drawing order or sorted by distance.
TEST_F(EffectsFixture, SiblingsFreedDuringTheWalkAreLeftOutAndTheRestStillDraw) {
  struct Case {
    const char* what;
    TNuvObjectsSorting sorting;
    const char* by;                     // whose post-effect frees
    std::vector<const char*> freed;     // whom
    std::vector<std::string> expected;  // the frame
  };
  const std::vector<Case> cases{
      {"later sibling", osNone, "a", {"c"}, {"a@3", "post a@3", "b@2", "d@2"}},
      {"two later siblings", osNone, "a", {"b", "d"}, {"a@3", "post a@3", "c@2"}},
      {"earlier sibling", osNone, "c", {"a"}, {"a@2", "b@2", "c@3", "post c@3", "d@2"}},
      {"every other sibling", osNone, "b", {"a", "c", "d"}, {"a@2", "b@3", "post b@3"}},
      {"later sibling, sorted", osRenderFarthestFirst, "a", {"c"}, {"a@3", "post a@3", "b@2", "d@2"}},
      {"earlier sibling, sorted", osRenderFarthestFirst, "c", {"a", "b"}, {"a@2", "b@2", "c@3", "post c@3", "d@2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene.ObjectRoot()->FreeChildren();
    scene.SetObjectsSorting(c.sorting);
    std::map<std::string, TContent*> objects;
    float z = -4;
    for (const char* name : {"a", "b", "c", "d"}) {
      objects[name] = Content(name);
      objects[name]->Position()->SetPosition(0, 0, z++);  // a farthest from the camera, d nearest
    }
    auto* post = Named<TActingPostEffect>(objects[c.by]->Effects(), (std::string("post ") + c.by).c_str());
    std::vector<TContent*> victims;
    for (const char* name : c.freed) victims.push_back(objects[name]);
    post->Action = [victims] {
      for (TContent* v : victims) delete v;
    };
    EXPECT_EQ(Frame(), c.expected);
    EXPECT_EQ(scene.ObjectRoot()->Count(), 4 - static_cast<int>(c.freed.size()));
  }
}

// Freed between frames, an after-effect leaves the queue the last frame left; a buffer
// freed first is no longer told.
TEST_F(EffectsFixture, AnAfterEffectOutlivingOrPrecedingItsBufferIsForgotten) {
  TContent* a = Content("a");
  Named<TTestAfterEffect>(a->Effects(), "after a1");
  auto* a2 = Named<TTestAfterEffect>(a->Effects(), "after a2");
  Frame();
  ASSERT_EQ(buffer.AfterEffects().size(), 2u);
  delete a2;
  ASSERT_EQ(buffer.AfterEffects().size(), 1u);
  EXPECT_EQ(buffer.AfterEffects()[0]->Name(), "after a1");
  {
    TNuvSceneBuffer other{nullptr};
    other.SetViewport(0, 0, 64, 48);
    other.CreateContext(TNuvDevice{}, true);
    other.SetCamera(camera);
    other.Render();
    EXPECT_EQ(other.AfterEffects().size(), 1u);
  }
  delete a;  // its effect was queued on `other` too, which is gone
  EXPECT_TRUE(buffer.AfterEffects().empty());
  EXPECT_EQ(Frame(), std::vector<std::string>{});
}

TEST_F(EffectsFixture, PreEffectsSeeTheObjectsMatrixButCannotMoveTheContent) {
  TContent* a = Content("a");
  a->Position()->SetPosition(4, 5, 6);
  a->Effects()->Add<TMovingPre>();
  Frame();
  const TStrings calls = gl.Texts({"glPushMatrix", "glPopMatrix", "glMultMatrixf", "glTranslatef", "glVertex3f"});
  const auto at = [&](const std::string& text) {
    return std::find(calls.begin(), calls.end(), text) - calls.begin();
  };
  const auto translate = at("glTranslatef(100, 0, 0)");
  const auto vertex = at("glVertex3f(1, 2, 3)");
  ASSERT_LT(translate, vertex);
  // Between the pre-effect's translation and the content: its matrix popped, a fresh one pushed.
  EXPECT_EQ(calls[translate + 1], "glPopMatrix()");
  EXPECT_EQ(calls[translate + 2], "glPushMatrix()");
  EXPECT_EQ(translate + 3, vertex);
}

TEST_F(EffectsFixture, AnEmptyEffectsListRendersExactlyAsNone) {
  TContent* a = Content("a");
  Content("b")->Behaviours();  // behaviours never draw, present or not
  Frame();  // the first frame also reads the limits
  Frame();
  const TStrings without = gl.Texts();
  ASSERT_EQ(a->EffectsIfAssigned(), nullptr);
  a->Effects();
  ASSERT_NE(a->EffectsIfAssigned(), nullptr);
  Frame();
  EXPECT_EQ(gl.Texts(), without);
}

TEST_F(EffectsFixture, EffectsOfAnObjectThatIsNotDrawnDoNotRun) {
  // Culled away (behind the camera): its effects do not draw, its children still do.
  scene.SetVisibilityCulling(vcObjectBased);
  TContent* hidden = Content("hidden");
  hidden->Position()->SetPosition(0, 0, 50);
  Named<TTestPreEffect>(hidden->Effects(), "pre");
  Named<TTestAfterEffect>(hidden->Effects(), "after");
  auto* child = hidden->CreateChild<TContent>();
  child->SetName("child");
  child->Position()->SetPosition(0, 0, -50);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"child@3"}));
}

// ---------------------------------------------------------------------------------------
// Progress

TEST_F(EffectsFixture, ProgressStepsChildrenThenBehavioursThenEffectsThenTheEvent) {
  TContent* a = Content("a");
  auto* child = a->CreateChild<TContent>();
  child->OnProgress = [](TObject*, double, double) { vLog.push_back("child"); };
  a->OnProgress = [](TObject*, double, double) { vLog.push_back("a"); };
  Named<TTestPostEffect>(a->Effects(), "effect 1");
  Named<TTestAfterEffect>(a->Effects(), "effect 2");
  auto* b1 = Named<TTestBehaviour>(a->Behaviours(), "behaviour 1");
  Named<TTestBehaviour>(a->Behaviours(), "behaviour 2");
  vLog.clear();
  scene.Progress(0.25, 3.5);
  EXPECT_EQ(vLog, (std::vector<std::string>{"child", "behaviour 1", "behaviour 2", "effect 1", "effect 2", "a"}));
  EXPECT_EQ(b1->LastTimes.deltaTime, 0.25);
  EXPECT_EQ(b1->LastTimes.newTime, 3.5);
}

// ---------------------------------------------------------------------------------------
// Which classes each collection takes

TEST(SceneBehaviours, EachCollectionTakesOnlyItsOwnKind) {
  TNuvSceneObject object(nullptr);
  TXCollection* behaviours = object.Behaviours();
  TXCollection* effects = object.Effects();
  struct Case { const char* name; TXCollection* collection; const TXCollectionItemClass* cls; bool accepted; };
  const Case cases[] = {
      {"behaviour into behaviours", behaviours, XClassOf<TTestBehaviour>(), true},
      {"pre-effect into behaviours", behaviours, XClassOf<TTestPreEffect>(), false},
      {"after-effect into behaviours", behaviours, XClassOf<TTestAfterEffect>(), false},
      {"behaviour into effects", effects, XClassOf<TTestBehaviour>(), false},
      {"pre-effect into effects", effects, XClassOf<TTestPreEffect>(), true},
      {"post-effect into effects", effects, XClassOf<TTestPostEffect>(), true},
      {"after-effect into effects", effects, XClassOf<TTestAfterEffect>(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.collection->AcceptsClass(c.cls), c.accepted);
    const int before = c.collection->Count();
    if (c.accepted) {
      EXPECT_EQ(c.collection->Add(c.cls)->ItemClass(), c.cls);
      EXPECT_EQ(c.collection->Count(), before + 1);
      continue;
    }
    // Refused through Add and through direct construction alike; nothing is left behind.
    try {
      c.collection->Add(c.cls);
      ADD_FAILURE() << "accepted";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), "Class " + c.cls->ClassName + " cannot be added to " + c.collection->ClassName());
      EXPECT_EQ(e.Source(), "Source/Base/XCollection");
    }
    try {
      c.cls->Create(c.collection);
      ADD_FAILURE() << "constructed";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Source(), "Source/NuvScene");
    }
    EXPECT_EQ(c.collection->Count(), before);
  }
  // The single-instance rule of the base still holds.
  behaviours->Add<TSingleBehaviour>();
  EXPECT_FALSE(behaviours->AcceptsClass(XClassOf<TSingleBehaviour>()));
  EXPECT_THROW(behaviours->Add<TSingleBehaviour>(), EAssertionFailed);
}

TEST(SceneBehaviours, CollectionsBelongToSceneObjectsAndComeOnFirstAccess) {
  TNuvSceneObject object(nullptr);
  object.SetName("sphere");
  EXPECT_EQ(object.BehavioursIfAssigned(), nullptr);
  EXPECT_EQ(object.EffectsIfAssigned(), nullptr);
  EXPECT_FALSE(object.HasEffects());
  TNuvBehaviours* behaviours = object.Behaviours();
  EXPECT_EQ(object.Behaviours(), behaviours);
  EXPECT_FALSE(object.HasEffects());
  object.Effects()->Add<TTestPostEffect>();
  EXPECT_TRUE(object.HasEffects());
  auto* item = behaviours->Add<TTestBehaviour>();
  EXPECT_EQ(item->OwnerBaseSceneObject(), &object);
  EXPECT_EQ(item->Name(), "Test behaviour");
  EXPECT_EQ(item->GetNamePath(), "sphere.XCollection[0]");

  TComponent notAnObject(nullptr);
  for (auto make : {+[](TPersistent* o) { TNuvBehaviours b(o); }, +[](TPersistent* o) { TNuvObjectEffects e(o); }}) {
    try {
      make(&notAnObject);
      ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Source(), "Source/NuvScene");
    }
  }
}

TEST(SceneBehaviours, RenamingCallsTheBehaviourHookWhenInstalled) {
  TNuvSceneObject object(nullptr);
  auto* item = object.Behaviours()->Add<TTestBehaviour>();
  item->SetName("quiet");  // no hook installed: nothing to call
  std::vector<std::string> renamed;
  TNuvBaseBehaviour::OnBehaviourRename = [&](TNuvBaseBehaviour* b) { renamed.push_back(b->Name()); };
  item->SetName("walker");
  object.Effects()->Add<TTestPreEffect>()->SetName("glow");
  TNuvBaseBehaviour::OnBehaviourRename = nullptr;
  EXPECT_EQ(renamed, (std::vector<std::string>{"walker", "glow"}));
}

TEST(SceneBehaviours, AssignCopiesTheCollectionsOrDropsThem) {
  TNuvSceneObject source(nullptr), target(nullptr), bare(nullptr);
  Named<TTestBehaviour>(source.Behaviours(), "walk")->Extra = 12;
  Named<TTestAfterEffect>(source.Effects(), "trail");
  target.Assign(&source);
  ASSERT_EQ(target.Behaviours()->Count(), 1);
  auto* copy = dynamic_cast<TTestBehaviour*>(target.Behaviours()->Items(0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Name(), "walk");
  EXPECT_EQ(copy->Extra, 12);
  EXPECT_EQ(copy->OwnerBaseSceneObject(), &target);
  ASSERT_EQ(target.Effects()->Count(), 1);
  EXPECT_NE(dynamic_cast<TTestAfterEffect*>(target.Effects()->Items(0)), nullptr);
  target.Assign(&bare);
  EXPECT_EQ(target.BehavioursIfAssigned(), nullptr);
  EXPECT_EQ(target.EffectsIfAssigned(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Streaming

std::string Written(TPersistent& object) {
  TMemoryStream m;
  TBinaryPropertyWriter writer(m);
  writer.WriteProperties(object);
  writer.WriteEnd();
  return m.Bytes();
}

std::string Entry(const std::string& name, const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  return static_cast<char>(name.size()) + name + Bytes({10, int(n & 0xFF), int(n >> 8 & 0xFF), 0, 0}) + payload;
}

// Written by hand from the formats: per item its class (the name the first time, then its
// index), the collection item's version 0 and name, the behaviour's own version 0, then
// the item's data.
const std::string kBehavioursPayload = Bytes({2, 1, 6, 14}) + "TTestBehaviour" + Bytes({2, 0, 6, 6}) + "Walker" +
                                       Bytes({2, 0}) + Bytes({3, 0x2C, 0x01});
const std::string kEffectsPayload = Bytes({2, 3, 6, 15}) + "TTestPostEffect" + Bytes({2, 0, 6, 4}) + "Glow" +
                                    Bytes({2, 0}) + Bytes({6, 16}) + "TTestAfterEffect" + Bytes({2, 0, 6, 5}) +
                                    "Trail" + Bytes({2, 0}) + Bytes({2, 0}) + Bytes({2, 0, 6, 4}) + "Halo" +
                                    Bytes({2, 0});
const std::string kFixture =
    Entry("BehavioursData", kBehavioursPayload) + Entry("EffectsData", kEffectsPayload) + Bytes({0});

TEST(SceneBehaviours, BinaryPropertiesMatchTheFixtureByteForByte) {
  TNuvSceneObject object(nullptr);
  EXPECT_EQ(Written(object), Bytes({0}));
  object.Behaviours();
  object.Effects();
  EXPECT_EQ(Written(object), Bytes({0}));  // empty collections are not written

  Named<TTestBehaviour>(object.Behaviours(), "Walker")->Extra = 300;
  Named<TTestPostEffect>(object.Effects(), "Glow");
  Named<TTestAfterEffect>(object.Effects(), "Trail");
  Named<TTestPostEffect>(object.Effects(), "Halo");
  EXPECT_EQ(Written(object), kFixture);

  // Read into an object that has neither collection yet; loading finished tells the items.
  TNuvSceneObject back(nullptr);
  back.BeginLoading();
  TMemoryStream m(kFixture);
  TBinaryPropertyReader reader(m);
  reader.ReadProperties(back);
  vLog.clear();
  back.Loaded();
  EXPECT_EQ(vLog, (std::vector<std::string>{"Walker loaded"}));
  ASSERT_EQ(back.Behaviours()->Count(), 1);
  EXPECT_EQ(dynamic_cast<TTestBehaviour*>(back.Behaviours()->Items(0))->Extra, 300);
  ASSERT_EQ(back.Effects()->Count(), 3);
  EXPECT_NE(dynamic_cast<TTestAfterEffect*>(back.Effects()->Items(1)), nullptr);
  EXPECT_EQ(back.Effects()->Items(2)->Name(), "Halo");
  EXPECT_EQ(Written(back), kFixture);
}

TEST(SceneBehaviours, ReadingRefusesWrongVersionsAndKinds) {
  const std::string item = Bytes({2, 1, 6, 15}) + "TTestPostEffect";
  struct Case { const char* name; std::string property, payload, source; };
  const Case cases[] = {
      {"behaviour's version 1", "EffectsData", item + Bytes({2, 0, 6, 1}) + "x" + Bytes({2, 1}), "Source/NuvScene"},
      {"collection item's version 1", "EffectsData", item + Bytes({2, 1, 6, 1}) + "x" + Bytes({2, 0}),
       "Source/Base/XCollection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvSceneObject object(nullptr);
    TMemoryStream m(Entry(c.property, c.payload) + Bytes({0}));
    TBinaryPropertyReader reader(m);
    try {
      reader.ReadProperties(object);
      ADD_FAILURE() << "read";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), "Assertion failure");
      EXPECT_EQ(e.Source(), c.source);
    }
    EXPECT_EQ(object.Effects()->Count(), 0);  // the item that failed is gone again
  }
  // An effect class among behaviours is no behaviour class: the stream is refused.
  TNuvSceneObject object(nullptr);
  TMemoryStream m(Entry("BehavioursData", item + Bytes({2, 0, 6, 1}) + "x" + Bytes({2, 0})) + Bytes({0}));
  TBinaryPropertyReader reader(m);
  EXPECT_THROW(reader.ReadProperties(object), EReadError);
  EXPECT_EQ(object.Behaviours()->Count(), 0);
}

}  // namespace
