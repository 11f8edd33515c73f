#include <Nuv/BaseClasses.h>

#include <gtest/gtest.h>

using namespace nuv;

namespace {

class TPlain : public TPersistent {};
class TOther : public TPersistent {};

TEST(BaseClasses, AssignWithoutHandlerNamesBothClasses) {
  TPlain a;
  TOther b;
  try {
    b.Assign(&a);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TPlain to a TOther");
  }
}

TEST(BaseClasses, AssertionCarriesTextUnitPathAndLine) {
  struct Case { const char* file; const char* unit; };
  const Case cases[] = {{"/work/main/Source/NuvScene.cpp", "Source/NuvScene"},
                        {"/x/Source/Base/Geometry.h", "Source/Base/Geometry"},
                        {"/a/planet/Unit1.cpp", "planet/Unit1"},
                        {"Source/Base/XCollection.cpp", "Source/Base/XCollection"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(UnitPathFromFile(c.file), c.unit);
  }
  int line = 0;
  try {
    line = __LINE__ + 1;
    NUV_ASSERT_MSG(1 + 1 == 3, "Unbalanced Begin/EndUpdate");
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Unbalanced Begin/EndUpdate");
    EXPECT_EQ(e.Source(), "Source/Base/BaseClassesTest");
    EXPECT_EQ(e.Line(), line);
    EXPECT_EQ(e.Message(), Format("Unbalanced Begin/EndUpdate (Source/Base/BaseClassesTest, line %d)", e.Line()));
  }
}

// Records the notifications it receives.
class TWatcher : public TComponent {
public:
  using TComponent::TComponent;
  TComponent* target = nullptr;
  std::vector<std::string> log;

protected:
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == TOperation::opRemove && c == target) target = nullptr;
    log.push_back((op == TOperation::opInsert ? "insert " : "remove ") + c->Name());
  }
};

TEST(BaseClasses, OwnerFreesOwnedComponentsAndNotifiesSiblings) {
  auto* form = new TComponent(nullptr);
  auto* watcher = new TWatcher(form);
  auto* a = new TComponent(form);
  a->SetName("a");
  EXPECT_EQ(form->ComponentCount(), 2);
  EXPECT_EQ(form->FindComponent("a"), a);
  delete a;  // removal is broadcast to the siblings through the owner
  EXPECT_EQ(form->ComponentCount(), 1);
  EXPECT_EQ(watcher->log, (std::vector<std::string>{"insert ", "remove a"}));
  EXPECT_THROW(form->Components(1), EListError);
  delete form;  // frees the watcher too (leak checkers would notice otherwise)
}

// Logs into a shared list, so that the order across components shows.
std::vector<std::string> vHeard;
class TOrderWatcher : public TComponent {
public:
  using TComponent::TComponent;
  int Inserts = 0;  // insertions heard

protected:
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == TOperation::opRemove) vHeard.push_back(Name() + " hears " + c->Name());
    if (op == TOperation::opInsert) ++Inserts;
  }
};
// Handles Notification as TComponent does, and is noted so: owners may skip it.
class TQuiet : public TComponent {
public:
  using TComponent::TComponent;
};
// Derived from a noted class, but handles Notification: it is not skipped.
class TLoudQuiet : public TQuiet {
public:
  using TQuiet::TQuiet;

protected:
  void Notification(TComponent* c, TOperation op) override {
    TQuiet::Notification(c, op);
    if (op == TOperation::opRemove) vHeard.push_back(Name() + " hears " + c->Name());
  }
};
static_assert(TComponent::InheritsNotification<TComponent>());
static_assert(TComponent::InheritsNotification<TQuiet>());
static_assert(!TComponent::InheritsNotification<TOrderWatcher>());
static_assert(!TComponent::InheritsNotification<TLoudQuiet>());

template <class T> T* Make(TComponent* owner, const char* name) {
  auto* c = new T(owner);
  c->SetName(name);
  return c;
}

// An owner that says when each component it makes is constructed, as scene objects' parents do.
class TAnnouncingOwner : public TComponent {
public:
  using TComponent::TComponent;
  template <class T> T* MakeOwn(const char* name) {
    auto* c = new T(this);
    ComponentConstructed(c);
    c->SetName(name);
    return c;
  }
};

// Removals reach every component that handles them, in the owners' order and depth first,
// however many quiet ones lie between, and also those that came to hear later: a watcher
// owned by a quiet component, a quiet one with a free-notification link. The same whether
// the owner learnt at once that the quiet ones are quiet (announced constructed) or only
// at the first removal.
TEST(BaseClasses, RemovalsReachEveryListenerInOrderPastQuietComponents) {
  TComponent::NoteNotificationClass<TQuiet>();
  for (const bool announced : {false, true}) {
    SCOPED_TRACE(announced ? "announced" : "found at the first removal");
    vHeard.clear();
    TAnnouncingOwner form(nullptr);
    const auto make = [&]<class T>(TComponent* owner, const char* name, T*) -> T* {
      return announced && owner == &form ? form.MakeOwn<T>(name) : Make<T>(owner, name);
    };
    auto* w1 = make(&form, "w1", static_cast<TOrderWatcher*>(nullptr));
    std::vector<TComponent*> quiet;
    for (int i = 0; i < 50; ++i)
      quiet.push_back(make(&form, ("q" + std::to_string(i)).c_str(), static_cast<TQuiet*>(nullptr)));
    TComponent* holder = quiet[20];
    make(&form, "loud", static_cast<TLoudQuiet*>(nullptr));
    make(&form, "w2", static_cast<TOrderWatcher*>(nullptr));
    EXPECT_EQ(w1->Inserts, 52);  // every later sibling's arrival
    delete quiet[10];
    EXPECT_EQ(vHeard, (std::vector<std::string>{"w1 hears q10", "loud hears q10", "w2 hears q10"}));

    // A watcher joins below a quiet component the owners have already passed over.
    vHeard.clear();
    auto* inner = Make<TOrderWatcher>(holder, "inner");
    delete quiet[30];
    EXPECT_EQ(vHeard, (std::vector<std::string>{"w1 hears q30", "inner hears q30", "loud hears q30", "w2 hears q30"}));

    // Linked to a component of another owner, a quiet one hears that component go; moving
    // a sibling away takes its links with the old siblings (as it always has).
    vHeard.clear();
    TComponent other(nullptr);
    auto* far = Make<TOrderWatcher>(&other, "far");
    quiet[40]->FreeNotification(far);
    delete inner;  // told to the holder's other components only: there are none
    EXPECT_TRUE(vHeard.empty());
    form.InsertComponent(far);  // leaves `other`; the form's listeners hear it arrive only
    EXPECT_TRUE(vHeard.empty());
    delete far;
    EXPECT_EQ(vHeard, (std::vector<std::string>{"w1 hears far", "loud hears far", "w2 hears far"}));
    EXPECT_EQ(form.ComponentCount(), 1 + 48 + 2);
  }
}

// Reacts only to the removal of the component it is linked to, as a camera to its target
// and a proxy to its master do; noted so, owners skip it.
class TLinkWatcher : public TComponent {
public:
  using TComponent::TComponent;
  TComponent* target = nullptr;
  std::vector<std::string> log;
  void Watch(TComponent* c) {
    target = c;
    FreeNotification(c);
  }

protected:
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op != TOperation::opRemove || c != target) return;
    target = nullptr;
    log.push_back("remove " + c->Name());
  }
};

// A link is heard of when the linked component leaves the owner above the watcher, however
// deep the watcher lies below quiet components the owners skip; not when the watcher lies
// below the one leaving, or elsewhere; a freed one is heard of once.
TEST(BaseClasses, LinkedComponentsTheOwnersSkipHearTheirLinksLeave) {
  TComponent::NoteNotificationClass<TQuiet>();
  TComponent::NoteNotificationClass<TAnnouncingOwner>();
  TComponent::NoteLinksOnlyClass(typeid(TLinkWatcher));
  struct TCase {
    const char* name;
    bool deep;              // the watcher below a quiet component of the form, or the form's own
    bool belowLeaving;      // the watcher owned by the component that leaves
    bool freed;             // the component freed instead of moved to another owner
    bool heard;
  };
  const TCase cases[] = {
      {"moved away from the watcher's owner", false, false, false, true},
      {"moved away from an owner above the watcher", true, false, false, true},
      {"moved away, the watcher below it", false, true, false, false},
      {"freed", true, false, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAnnouncingOwner form(nullptr), other(nullptr);
    for (int i = 0; i < 20; ++i) form.MakeOwn<TQuiet>("q");
    auto* holder = form.MakeOwn<TAnnouncingOwner>("holder");
    auto* leaving = form.MakeOwn<TAnnouncingOwner>("x");
    TAnnouncingOwner* watcherOwner = c.belowLeaving ? leaving : c.deep ? holder : &form;
    auto* watcher = watcherOwner->MakeOwn<TLinkWatcher>("w");
    watcher->Watch(leaving);
    delete form.FindComponent("q");  // unrelated: not heard
    EXPECT_TRUE(watcher->log.empty());
    if (c.freed)
      delete leaving;
    else
      other.InsertComponent(leaving);
    EXPECT_EQ(watcher->log, c.heard ? std::vector<std::string>{"remove x"} : std::vector<std::string>{});
    EXPECT_EQ(watcher->target, c.heard ? nullptr : leaving);
  }
  // Linked across owners: a move within the linked component's tree is not heard, its
  // freeing is.
  TAnnouncingOwner form(nullptr), other(nullptr);
  auto* watcher = other.MakeOwn<TLinkWatcher>("w");
  auto* holder = form.MakeOwn<TAnnouncingOwner>("holder");
  auto* leaving = form.MakeOwn<TQuiet>("x");
  watcher->Watch(leaving);
  holder->InsertComponent(leaving);
  EXPECT_EQ(watcher->target, leaving);
  delete leaving;
  EXPECT_EQ(watcher->log, std::vector<std::string>{"remove x"});
  EXPECT_EQ(watcher->target, nullptr);
}

TEST(BaseClasses, FreeNotificationClearsReferenceAcrossOwners) {
  TComponent ownerA(nullptr), ownerB(nullptr);
  auto* watcher = new TWatcher(&ownerA);
  auto* target = new TComponent(&ownerB);
  target->SetName("t");
  watcher->target = target;
  watcher->FreeNotification(target);
  delete target;
  EXPECT_EQ(watcher->target, nullptr);
  // The link is gone both ways: freeing the watcher later touches nothing freed.
}

TEST(BaseClasses, LoadedClearsLoadingState) {
  TComponent c(nullptr);
  c.BeginLoading();
  EXPECT_TRUE(c.HasState(csLoading));
  c.Loaded();
  EXPECT_FALSE(c.HasState(csLoading));
}

TEST(BaseClasses, MemoryStreamReadsWhatWasWrittenAndReportsShortReads) {
  TMemoryStream s;
  const std::uint32_t v = 0xA1B2C3D4;
  s.WriteBuffer(&v, 4);
  s.SetPosition(0);
  std::uint32_t back = 0;
  s.ReadBuffer(&back, 4);
  EXPECT_EQ(back, v);
  EXPECT_THROW(s.ReadBuffer(&back, 1), EReadError);
  EXPECT_EQ(s.Bytes(), std::string("\xD4\xC3\xB2\xA1", 4));
}

TEST(BaseClasses, RegistryFindsRegisteredClassesOnly) {
  RegisterClass<TPlain>("TPlainForTest");
  ASSERT_NE(FindClass("TPlainForTest"), nullptr);
  EXPECT_NE(dynamic_cast<TPlain*>(GetClass("TPlainForTest").Create().get()), nullptr);
  try {
    GetClass("TNoSuchClass");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_STREQ(e.what(), "Class TNoSuchClass not found");
  }
  UnRegisterClass("TPlainForTest");
  EXPECT_EQ(FindClass("TPlainForTest"), nullptr);
}

TEST(BaseClasses, FileStreamOpenFailureNamesTheFile) {
  try {
    TFileStream f("/nonexistent/dir/file.bin", TFileMode::fmOpenRead);
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/file.bin"), std::string::npos);
  }
}

}  // namespace

namespace {

class TTagItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  int Tag = 0;
  void Assign(TPersistent* source) override {
    if (auto* src = dynamic_cast<TTagItem*>(source)) {
      Tag = src->Tag;
      return;
    }
    TCollectionItem::Assign(source);
  }
};

class TTagCollection : public TCollection {
protected:
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TTagItem>(this); }
};

TEST(Collection, ItemsKnowTheirPlaceAndCopiesReplaceTheItems) {
  TTagCollection a, b;
  for (int tag : {5, 7, 9}) static_cast<TTagItem*>(a.Add())->Tag = tag;
  EXPECT_EQ(a.Items(2)->Index(), 2);
  EXPECT_EQ(a.Items(1)->Collection(), &a);
  EXPECT_EQ(a.Items(1)->GetOwner(), &a);
  a.Delete(0);
  EXPECT_EQ(a.Items(0)->Index(), 0);
  EXPECT_EQ(static_cast<TTagItem*>(a.Items(0))->Tag, 7);
  b.Add();
  b.Assign(&a);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(static_cast<TTagItem*>(b.Items(1))->Tag, 9);
  EXPECT_EQ(b.Items(1)->Collection(), &b);
  for (int bad : {-1, 2}) {
    SCOPED_TRACE(bad);
    try {
      b.Items(bad);
      ADD_FAILURE() << "no exception";
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), "Invalid list index");
    }
    EXPECT_THROW(b.Delete(bad), EListError);
  }
  EXPECT_EQ(b.Count(), 2);
}

}  // namespace
