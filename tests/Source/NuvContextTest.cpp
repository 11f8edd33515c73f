/*
 * Tests context activation, list sharing and the ownership of GL objects without a real window
 * system. The fake contexts write their platform calls into one common log and the recording GL
 * keeps the GL calls, so a test can check both what happened and in which order. A context must be
 * created before it is activated, and a handle belongs to the context that was current when it was
 * allocated. Releasing a handle needs its owner to be current, which is where the expected
 * deactivate and activate pairs come from.
 */
#include <Nuv/NuvContext.h>
#include "MessageOf.h"
#include "RecordingGL.h"

#include <gtest/gtest.h>

using namespace nuv;

namespace {

// A platform context that only logs what the base asks of it.
class TFakeContext : public TNuvContext {
public:
  explicit TFakeContext(std::string name, TStrings* log) : FName(std::move(name)), FLog(log) {}
  // Releasing ends in the virtual PlatformRelease. It has to start here, because once the base
  // destructor runs the overrides of this class can no longer be reached.
  ~TFakeContext() override { ReleaseBeforeDestruction(); }
  bool IsValid() const override { return FValid; }
  void SwapBuffers() override {}
  TNuvDevice OutputDevice() const override { return {}; }
  bool FailActivation = false;

protected:
  void PlatformActivate() override {
    // Throws before writing to the log, so a refused activation leaves no entry.
    if (FailActivation) throw ENuvContext("platform refused");
    FLog->push_back(FName + ".activate");
  }
  void PlatformDeactivate() override { FLog->push_back(FName + ".deactivate"); }
  void PlatformCreate(const TNuvDevice&) override { FValid = true; }
  void PlatformCreateOffscreen(const TNuvDevice&, int, int) override { FValid = true; }
  void PlatformShareLists(TNuvContext*) override {}
  void PlatformRelease() override {
    FLog->push_back(FName + ".release");
    FValid = false;
  }

private:
  std::string FName;
  TStrings* FLog;
  bool FValid = false;
};

class NuvContextTest : public ::testing::Test {
protected:
  // The order of these members matters: they are destroyed from the bottom up, so the contexts go
  // first and can still write to the log and call the recording GL while they release themselves.
  TRecordingGL gl;
  TStrings log;
  TFakeContext a{"a", &log}, b{"b", &log}, c{"c", &log};
  void CreateAll() {
    for (TFakeContext* x : {&a, &b, &c}) x->CreateOnDevice({});
  }
};

TEST_F(NuvContextTest, NestedActivationReachesThePlatformOnce) {
  a.CreateOnDevice({});
  a.Activate();
  a.Activate();
  EXPECT_EQ(CurrentContext(), &a);
  a.Deactivate();
  EXPECT_EQ(CurrentContext(), &a);
  a.Deactivate();
  EXPECT_EQ(CurrentContext(), nullptr);
  // Two activations and two deactivations reach the platform once each, at the change from 0 to 1
  // and back. The surplus Deactivate below must leave the count at 0, not at -1, or the next
  // Activate would be swallowed.
  EXPECT_EQ(log, (TStrings{"a.activate", "a.deactivate"}));
  EXPECT_EQ(MessageOf([&] { a.Deactivate(); }), "Unbalanced context activations");
  EXPECT_EQ(a.ActivationCount(), 0);
  a.Activate();  // still usable
  EXPECT_EQ(a.ActivationCount(), 1);
  a.Deactivate();
}

TEST_F(NuvContextTest, MisuseMessages) {
  EXPECT_EQ(MessageOf([&] { a.Activate(); }), "Context not created");
  EXPECT_EQ(MessageOf([&] { a.ShareListsWith(&b); }), "Context not created");
  a.CreateOnDevice({});
  EXPECT_EQ(MessageOf([&] { a.CreateOnDevice({}); }), "Context already created");
  EXPECT_EQ(MessageOf([&] { a.CreateOffscreen({}, 4, 4); }), "Context already created");
  a.Activate();
  EXPECT_EQ(MessageOf([&] { a.SetDepthBitCount(24); }), "Cannot alter an active context");
  EXPECT_EQ(MessageOf([&] { a.SetContextFlags(cfStereo); }), "Cannot alter an active context");
  a.Deactivate();
  // The same setter works once the context is inactive, so the refusal above depends on activation
  // and not on the context having been created.
  a.SetDepthBitCount(24);
  EXPECT_EQ(a.DepthBitCount(), 24);
  // The test never registered a itself, yet it counts as registered already, so a second
  // registration is refused.
  EXPECT_EQ(MessageOf([&] { ContextManager()->RegisterContext(&a); }),
            "Invalid context registration");
}

TEST_F(NuvContextTest, FailingPlatformActivationChangesNothing) {
  a.CreateOnDevice({});
  a.FailActivation = true;
  EXPECT_EQ(MessageOf([&] { a.Activate(); }), "platform refused");
  EXPECT_EQ(a.ActivationCount(), 0);
  EXPECT_EQ(CurrentContext(), nullptr);
  // The contexts are released when the fixture is destroyed, and a release may activate the
  // context. With the flag still set, that would throw during destruction.
  a.FailActivation = false;
}

TEST_F(NuvContextTest, SharingGroupsAreEqualInEveryMember) {
  CreateAll();
  a.ShareListsWith(&b);
  // Sharing is transitive: a was linked only to b, yet it ends up in one group with c, listed in
  // the same order by each member.
  b.ShareListsWith(&c);
  const std::vector<TNuvContext*> group{&a, &b, &c};
  EXPECT_EQ(a.SharedContexts(), group);
  EXPECT_EQ(c.SharedContexts(), b.SharedContexts());
  EXPECT_EQ(b.SharedContexts().size(), 3u);
}

TEST_F(NuvContextTest, ReleasingTheOnlyContextDeletesItsObjects) {
  a.CreateOnDevice({});
  TNuvListHandle list;
  TNuvTextureHandle texture;
  a.Activate();
  list.Allocate();
  texture.Allocate();
  a.Deactivate();
  EXPECT_EQ(list.OwnerContext(), &a);
  gl.Clear();
  log.clear();
  a.ReleaseContext();
  // The texture was allocated last and is deleted first. The deletes need a current context, so
  // the log shows one activation before the platform release.
  EXPECT_EQ(gl.Texts({"glDeleteLists", "glDeleteTextures"}),
            (TStrings{"glDeleteTextures(1, [1])", "glDeleteLists(1, 1)"}));
  EXPECT_EQ(log, (TStrings{"a.activate", "a.deactivate", "a.release"}));
  EXPECT_EQ(list.Handle(), 0u);
  EXPECT_EQ(texture.OwnerContext(), nullptr);
  EXPECT_FALSE(a.IsValid());
}

TEST_F(NuvContextTest, ReleasingOneOfTwoMovesTheHandlesToThePartner) {
  CreateAll();
  a.ShareListsWith(&b);
  TNuvListHandle list;
  a.Activate();
  list.Allocate();
  a.Deactivate();
  a.ReleaseContext();
  // The object lives on in the shared lists of b, so nothing may be deleted here; only the owner
  // of the handle changes.
  EXPECT_EQ(gl.Count("glDeleteLists"), 0);
  EXPECT_EQ(list.OwnerContext(), &b);
  EXPECT_EQ(b.OwnedHandles(), (std::vector<TNuvContextHandle*>{&list}));
  EXPECT_EQ(b.SharedContexts(), (std::vector<TNuvContext*>{&b}));
  // With the survivor current, Release deletes at once and activates nothing.
  b.Activate();
  log.clear();
  list.Release();
  EXPECT_EQ(gl.Texts({"glDeleteLists"}), (TStrings{"glDeleteLists(1, 1)"}));
  EXPECT_TRUE(log.empty());
  b.Deactivate();
}

TEST_F(NuvContextTest, ReleaseRunsInTheOwnerAndRestoresTheCurrentContext) {
  CreateAll();
  TNuvTextureHandle texture;
  a.Activate();
  texture.Allocate();
  a.Deactivate();
  c.Activate();
  log.clear();
  texture.Release();
  // c does not share with a, so the delete cannot run in c. The library leaves c, enters the owner
  // a, deletes, and then makes c current again.
  EXPECT_EQ(log, (TStrings{"c.deactivate", "a.activate", "a.deactivate", "c.activate"}));
  EXPECT_EQ(CurrentContext(), &c);
  EXPECT_EQ(texture.Handle(), 0u);
  EXPECT_TRUE(a.OwnedHandles().empty());
  c.Deactivate();
}

TEST_F(NuvContextTest, FailingDeleteRestoresTheCurrentContextAndKeepsTheHandle) {
  CreateAll();
  TNuvListHandle list;
  a.Activate();
  list.Allocate();
  a.Deactivate();
  b.Activate();
  gl.FErrors = {GL_NO_ERROR, GL_INVALID_VALUE};  // drained before, raised after the delete
  log.clear();
  EXPECT_EQ(MessageOf([&] { list.Release(); }), "invalid value");
  // The error is raised only after the current context has been put back. Handle and owner are
  // kept, so the release can be tried again.
  EXPECT_EQ(log, (TStrings{"b.deactivate", "a.activate", "a.deactivate", "b.activate"}));
  EXPECT_EQ(list.OwnerContext(), &a);
  EXPECT_NE(list.Handle(), 0u);
  b.Deactivate();
}

TEST_F(NuvContextTest, ReleaseContextRestoresTheOtherCurrentContext) {
  CreateAll();
  b.Activate();
  log.clear();
  a.ReleaseContext();
  // b is made current again only after the platform release of a, so the log ends with b.
  EXPECT_EQ(log, (TStrings{"b.deactivate", "a.activate", "a.deactivate", "a.release",
                           "b.activate"}));
  EXPECT_EQ(CurrentContext(), &b);
  b.Deactivate();
}

TEST_F(NuvContextTest, HandlePreconditionsAndEmptyRelease) {
  TNuvListHandle list;
  list.Release();  // nothing, even without a current context
  EXPECT_EQ(gl.Calls().size(), 0u);
  try {
    // Nothing is current at this point, so there would be no context to own the new object.
    list.Allocate();
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Source(), "Source/NuvContext");
  }
}

TEST_F(NuvContextTest, VirtualHandleUsesItsEvents) {
  a.CreateOnDevice({});
  TNuvVirtualHandle handle;
  GLuint deleted = 0;
  handle.OnGenerate = [](TObject*, GLuint& h) { h = 77; };
  handle.OnDelete = [&](TObject*, GLuint& h) { deleted = h; };
  a.Activate();
  handle.Allocate();
  EXPECT_EQ(handle.Handle(), 77u);
  handle.Release();
  EXPECT_EQ(deleted, 77u);
  TNuvVirtualHandle silent;
  // Without OnGenerate the number stays 0, which means empty. Such a handle must not be listed by
  // the context, or it would be released later without an object behind it.
  silent.Allocate();  // no event: stays empty and unowned
  EXPECT_EQ(silent.Handle(), 0u);
  EXPECT_TRUE(a.OwnedHandles().empty());
  a.Deactivate();
}

TEST(NuvContextErrors, RaiseOnGLErrorReportsTheFirstAndDrains) {
  TRecordingGL gl;
  EXPECT_NO_THROW(RaiseOnGLError());
  gl.FErrors = {GL_INVALID_OPERATION, GL_OUT_OF_MEMORY, GL_INVALID_ENUM};
  EXPECT_EQ(MessageOf([] { RaiseOnGLError(); }), "invalid operation");
  EXPECT_EQ(gl.PendingErrors(), 0);
  gl.FErrors.assign(10, GL_INVALID_VALUE);
  // The drain stops after 7 reads even if errors remain: 10 - 7 = 3 are left. The bound keeps it
  // from looping forever when GL never reports a clean state.
  DrainGLErrors();
  EXPECT_EQ(gl.PendingErrors(), 3);
  // One read finds no error, four read three errors and the end of the queue, and seven belong to
  // the bounded drain.
  EXPECT_EQ(gl.Count("glGetError"), 1 + 4 + 7);
}

TEST(NuvContextManager, FactoryRegistryAndShutDown) {
  TStrings log;
  EXPECT_EQ(ContextManager()->NewContext(), nullptr);
  // Taken as a base because the manager is global; the checks below look at the difference, not at
  // an absolute count.
  const int before = ContextManager()->ContextCount();
  ContextManager()->RegisterContextClass("TFakeContext", [&log] {
    return std::unique_ptr<TNuvContext>(new TFakeContext("n", &log));
  });
  auto context = ContextManager()->NewContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->Manager(), ContextManager());
  EXPECT_EQ(ContextManager()->ContextCount(), before + 1);
  TNuvContextManager* manager = ContextManager();
  // Does half its work here: the registered classes are dropped, but the manager must survive
  // because the context still has to unregister from it when it is destroyed.
  TNuvContextManager::ShutDown();  // a context is still registered: the manager stays
  EXPECT_EQ(ContextManager(), manager);
  EXPECT_EQ(ContextManager()->NewContext(), nullptr);  // the class list is gone
  context.reset();
  EXPECT_EQ(ContextManager()->ContextCount(), before);
}

}  // namespace
