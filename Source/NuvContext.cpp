/*
 * Keeps rendering contexts, the OpenGL objects made in them and the registry of contexts in step
 * with each other. A context is created, then activated, which makes it current for the calling
 * thread; a handle allocates in that current context and joins its FOwnedHandles. Releasing a
 * handle deletes the object in the current context if that is the owner or shares with it,
 * otherwise by switching to the owner for a moment. Releasing a context passes its objects to a
 * sharing partner or deletes them. Constructors and destructors of contexts enter and leave the
 * manager's list.
 */
#include <Nuv/NuvContext.h>
#include "OpenGL12Calls.h"

#include <algorithm>

namespace nuv {

namespace {

const char* const SCannotAlterAnActiveContext = "Cannot alter an active context";
const char* const SContextAlreadyCreated = "Context already created";
const char* const SContextNotCreated = "Context not created";
const char* const SUnbalancedContextActivations = "Unbalanced context activations";
const char* const SInvalidContextRegistration = "Invalid context registration";

// Set when a context's activation count goes from 0 to 1 and cleared when it returns to 0; nested
// activations leave it alone.
thread_local TNuvContext* GCurrentContext = nullptr;

TNuvContextManager* GContextManager = nullptr;

struct TContextClass {
  std::string Name;
  TNuvContextManager::TContextFactory Factory;
};
std::vector<TContextClass>& ContextClasses() {
  static std::vector<TContextClass> classes;
  return classes;
}

// Frees the manager at process end when every context is gone.
struct TContextManagerShutDown {
  TContextManagerShutDown() { ContextClasses(); }  // so the class list outlives this
  ~TContextManagerShutDown() { TNuvContextManager::ShutDown(); }
} ContextManagerShutDown;

// Erases the first match and does nothing when the item is absent, so callers need not check
// first.
template <class T> void Remove(std::vector<T*>& list, T* item) {
  const auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}
template <class T> bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TNuvContext* CurrentContext() { return GCurrentContext; }

TNuvContextManager* ContextManager() {
  if (!GContextManager) GContextManager = new TNuvContextManager();
  return GContextManager;
}

// ---------------------------------------------------------------------------------------
// TNuvContext

TNuvContext::TNuvContext() { ContextManager()->RegisterContext(this); }

TNuvContext::~TNuvContext() {
  // The handles outlive a context only by mistake; keep them from pointing at it.
  for (TNuvContextHandle* h : FOwnedHandles) h->Forget();
  // The other group members hold plain pointers to this context, so they must drop them here.
  // After ReleaseContext the list is empty and the loop does nothing.
  for (TNuvContext* c : FSharedContexts)
    if (c != this) Remove(c->FSharedContexts, static_cast<TNuvContext*>(this));
  if (GCurrentContext == this) GCurrentContext = nullptr;
  ContextManager()->UnregisterContext(this);
}

void TNuvContext::ReleaseBeforeDestruction() {
  // A destructor cannot report; a failed release leaves the objects to the process end.
  try {
    if (IsValid()) ReleaseContext();
  } catch (const std::exception&) {
  }
}

// The setters call this before they store, so a refused change leaves the old value in place.
void TNuvContext::CheckInactive() const {
  if (Active()) throw ENuvContext(SCannotAlterAnActiveContext);
}

void TNuvContext::SetColorBitCount(int value) { CheckInactive(); FColorBitCount = value; }
void TNuvContext::SetAlphaBitCount(int value) { CheckInactive(); FAlphaBitCount = value; }
void TNuvContext::SetDepthBitCount(int value) { CheckInactive(); FDepthBitCount = value; }
void TNuvContext::SetStencilBitCount(int value) { CheckInactive(); FStencilBitCount = value; }
void TNuvContext::SetAccumBitCount(int value) { CheckInactive(); FAccumBitCount = value; }
void TNuvContext::SetAuxBufferCount(int value) { CheckInactive(); FAuxBufferCount = value; }
void TNuvContext::SetAntiAliasing(TNuvAntiAliasing value) { CheckInactive(); FAntiAliasing = value; }
void TNuvContext::SetContextFlags(TNuvContextFlags value) { CheckInactive(); FContextFlags = value; }

void TNuvContext::CreateOnDevice(const TNuvDevice& device) {
  if (IsValid()) throw ENuvContext(SContextAlreadyCreated);
  PlatformCreate(device);
  // Added only after the platform call has returned, so a failed creation leaves the group empty.
  // A group has to contain its own context, because PropagateSharedContexts copies this list as it
  // stands to the others.
  FSharedContexts.push_back(this);
}

void TNuvContext::CreateOffscreen(const TNuvDevice& device, int width, int height) {
  if (IsValid()) throw ENuvContext(SContextAlreadyCreated);
  PlatformCreateOffscreen(device, width, height);
  FSharedContexts.push_back(this);
}

void TNuvContext::ShareListsWith(TNuvContext* other) {
  if (!IsValid()) throw ENuvContext(SContextNotCreated);
  PlatformShareLists(other);
  if (!Contains(FSharedContexts, other)) {
    // With A's list {A}, sharing with B makes it {A, B}, which is then copied to B. Sharing A with
    // C next gives {A, B, C} in all three.
    FSharedContexts.push_back(other);
    PropagateSharedContexts();
  }
}

// Overwrites the other members' lists instead of merging, so this context's list must be final
// before the call.
void TNuvContext::PropagateSharedContexts() {
  for (TNuvContext* c : FSharedContexts)
    if (c != this) c->FSharedContexts = FSharedContexts;
}

// Takes the first other member in list order. Null means the context is alone in its group, and
// ReleaseContext then deletes the objects instead of handing them on.
TNuvContext* TNuvContext::FindSharingPartner() const {
  for (TNuvContext* c : FSharedContexts)
    if (c != this) return c;
  return nullptr;
}

void TNuvContext::Activate() {
  if (FActivationCount == 0) {
    if (!IsValid()) throw ENuvContext(SContextNotCreated);
    // The current pointer and the count change only after this returns, so a platform failure
    // leaves the context inactive.
    PlatformActivate();
    GCurrentContext = this;
  } else {
    NUV_ASSERT_MSG(GCurrentContext == this, "Context activated while another is current");
  }
  ++FActivationCount;
}

void TNuvContext::Deactivate() {
  // More deactivations than activations leave the count at 0, so the context stays usable.
  if (FActivationCount <= 0) throw ENuvContext(SUnbalancedContextActivations);
  NUV_ASSERT_MSG(GCurrentContext == this, "Context deactivated while not current");
  --FActivationCount;
  if (FActivationCount == 0) {
    if (!IsValid()) throw ENuvContext(SContextNotCreated);
    PlatformDeactivate();
    GCurrentContext = nullptr;
  }
}

// The loop unwinds nesting: at a count of 3, false calls Deactivate three times. True on an active
// context does nothing and does not raise the count.
void TNuvContext::SetActive(bool value) {
  while (Active() != value) {
    if (value)
      Activate();
    else
      Deactivate();
  }
}

void TNuvContext::ReleaseContext() {
  // Null when this context is itself current; the Activate below then just adds one level.
  TNuvContext* previous = GCurrentContext != this ? GCurrentContext : nullptr;
  if (previous) previous->Deactivate();
  try {
    Activate();
    TNuvContext* partner = FindSharingPartner();
    if (partner) {
      // The objects survive in the partner, which shares them.
      for (auto it = FOwnedHandles.rbegin(); it != FOwnedHandles.rend(); ++it) {
        // The handle keeps its name and only changes owner, so a later Release works through the
        // partner.
        partner->FOwnedHandles.push_back(*it);
        (*it)->FOwnerContext = partner;
      }
    } else {
      // Deletes the newest object first.
      for (auto it = FOwnedHandles.rbegin(); it != FOwnedHandles.rend(); ++it) {
        (*it)->DeleteHandle();
        (*it)->Forget();
      }
    }
    FOwnedHandles.clear();
    // The order matters: releasing B from {A, B, C} leaves {A, C} here, which is copied to A and
    // C, and only then is the list emptied. Emptied first, it would give the propagation no one to
    // visit, and A and C would still list B.
    Remove(FSharedContexts, static_cast<TNuvContext*>(this));
    PropagateSharedContexts();
    FSharedContexts.clear();
    // Drops every activation level, including those the caller still held, before the platform
    // context goes.
    SetActive(false);
    PlatformRelease();
  } catch (...) {
    if (previous) previous->Activate();
    throw;
  }
  if (previous) previous->Activate();
}

// ---------------------------------------------------------------------------------------
// Handles

TNuvContextHandle::~TNuvContextHandle() {
  // A concrete handle has released itself; this only unhooks one that could not.
  if (FOwnerContext) Remove(FOwnerContext->FOwnedHandles, this);
}

void TNuvContextHandle::Allocate() {
  NUV_ASSERT_MSG(FHandle == 0, "Handle already allocated");
  NUV_ASSERT_MSG(GCurrentContext != nullptr, "No current context");
  FHandle = GenerateHandle();
  // A name of 0 means nothing was created; the handle then stays without an owner and Release
  // returns at once.
  if (FHandle != 0) {
    FOwnerContext = GCurrentContext;
    FOwnerContext->FOwnedHandles.push_back(this);
  }
}

void TNuvContextHandle::Release() {
  if (FHandle == 0) return;
  TNuvContext* owner = FOwnerContext;
  if (!owner) {  // the owner context was destroyed without being released
    FHandle = 0;
    return;
  }
  Remove(owner->FOwnedHandles, this);
  TNuvContext* current = GCurrentContext;
  // Object names are common to a sharing group, so a member that is current can delete without a
  // context switch.
  if (current == owner || (current && Contains(current->FSharedContexts, owner))) {
    DeleteHandle();
    Forget();
    return;
  }
  if (current) current->Deactivate();
  try {
    owner->Activate();
    try {
      DeleteHandle();
    } catch (...) {
      // Undoes the activation just made before the outer handler relists the handle and restores
      // the previous context.
      owner->Deactivate();
      throw;
    }
    // Must follow DeleteHandle, which reads the name. It also clears the owner, so if the
    // Deactivate below throws, the handler sees that the object is gone and does not relist it.
    Forget();
    owner->Deactivate();
  } catch (...) {
    // The object still exists in its owner; keep it listed there so that the owner's
    // release deletes it.
    if (FOwnerContext == owner && !Contains(owner->FOwnedHandles, this))
      owner->FOwnedHandles.push_back(this);
    if (current) current->Activate();
    throw;
  }
  if (current) current->Activate();
}

GLuint TNuvListHandle::GenerateHandle() { return glGenLists(1); }

void TNuvListHandle::DeleteHandle() {
  // Errors left by earlier calls would otherwise be blamed on this deletion.
  DrainGLErrors();
  glDeleteLists(Handle(), 1);
  RaiseOnGLError();
}

GLuint TNuvTextureHandle::GenerateHandle() {
  GLuint name = 0;
  glGenTextures(1, &name);
  return name;
}

void TNuvTextureHandle::DeleteHandle() {
  glGetError();
  const GLuint name = Handle();
  glDeleteTextures(1, &name);
  RaiseOnGLError();
}

GLuint TNuvBufferHandle::GenerateHandle() {
  const TNuvBufferObjectCommands commands = BufferObjectCommands();
  if (!commands) return 0;
  GLuint name = 0;
  commands.GenBuffers(1, &name);
  // Kept with the name so that deletion need not ask for the commands again, when another context
  // may be current.
  FDeleteBuffers = commands.DeleteBuffers;
  return name;
}

void TNuvBufferHandle::DeleteHandle() {
  DrainGLErrors();
  const GLuint name = Handle();
  if (FDeleteBuffers) FDeleteBuffers(1, &name);
  RaiseOnGLError();
}

GLuint TNuvVirtualHandle::GenerateHandle() {
  GLuint handle = 0;
  // Without an event the name stays 0, which Allocate takes as nothing created.
  if (OnGenerate) OnGenerate(this, handle);
  return handle;
}

void TNuvVirtualHandle::DeleteHandle() {
  DrainGLErrors();
  // A local copy: whatever OnDelete writes to it is not stored.
  GLuint handle = Handle();
  if (OnDelete) OnDelete(this, handle);
  RaiseOnGLError();
}

// ---------------------------------------------------------------------------------------
// Manager

void TNuvContextManager::RegisterContextClass(const std::string& className,
                                              TContextFactory factory) {
  ContextClasses().push_back({className, std::move(factory)});
}

bool TNuvContextManager::IsContextClassRegistered(const std::string& className) const {
  for (const auto& c : ContextClasses())
    if (c.Name == className) return true;
  return false;
}

std::unique_ptr<TNuvContext> TNuvContextManager::NewContext() {
  if (ContextClasses().empty()) return nullptr;
  std::unique_ptr<TNuvContext> context = ContextClasses().front().Factory();
  // The context has already registered itself in its constructor; this only sets its back
  // reference.
  if (context) context->SetManager(this);
  return context;
}

void TNuvContextManager::RegisterContext(TNuvContext* context) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (Contains(FContexts, context)) throw ENuvContext(SInvalidContextRegistration);
  FContexts.push_back(context);
}

void TNuvContextManager::UnregisterContext(TNuvContext* context) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!Contains(FContexts, context)) throw ENuvContext(SInvalidContextRegistration);
  Remove(FContexts, context);
}

// The caller gets the live list, so creating or destroying a context while walking it invalidates
// iterators; the recursive lock does not stop the same thread from doing so. Each call needs one
// UnlockContexts on that thread.
std::vector<TNuvContext*>& TNuvContextManager::LockContexts() {
  FLock.lock();
  return FContexts;
}

void TNuvContextManager::UnlockContexts() { FLock.unlock(); }

int TNuvContextManager::ContextCount() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<int>(FContexts.size());
}

void TNuvContextManager::ShutDown() {
  // A manager that still has contexts is kept, because their destructors must find their entries
  // in it.
  if (GContextManager && GContextManager->ContextCount() == 0) {
    delete GContextManager;
    GContextManager = nullptr;
  }
  ContextClasses().clear();
}

// ---------------------------------------------------------------------------------------
// Errors

void DrainGLErrors() {
  // The limit ends the loop even if glGetError keeps answering with an error.
  for (int i = 0; i < 7; ++i)
    if (glGetError() == GL_NO_ERROR) return;
}

void RaiseOnGLError() {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return;
  // The first error is already held; an exception while discarding the rest must not replace it.
  try {
    for (int i = 0; i < 7; ++i)
      if (glGetError() == GL_NO_ERROR) break;
  } catch (...) {
  }
  // Without the GLU function or a text the code itself is shown, such as "OpenGL error 0x0502" for
  // GL_INVALID_OPERATION.
  const GLubyte* text = GL.gluErrorString ? gluErrorString(error) : nullptr;
  throw EOpenGLError(text ? reinterpret_cast<const char*>(text)
                          : Format("OpenGL error 0x%04X", error));
}

}  // namespace nuv
