// The platform-neutral rendering context: requested frame-buffer layout, nested activation
// with a per-thread current context, sharing groups, handles that delete their OpenGL
// object in the context it was made in, and the process-wide context manager.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <Nuv/BaseClasses.h>
#include <Nuv/OpenGL12.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace NUV_EXPORT nuv {

/// Context misuse.
class ENuvContext : public Exception { using Exception::Exception; };
/// An OpenGL error reported by glGetError; the message is the GLU error text.
class EOpenGLError : public Exception { using Exception::Exception; };

enum TNuvAntiAliasing { aaDefault, aaNone, aa2x, aa2xHQ, aa4x, aa4xHQ };

enum TNuvContextFlag : std::uint32_t { cfDoubleBuffered = 1u << 0, cfStereo = 1u << 1 };
/// A set of TNuvContextFlag bits.
using TNuvContextFlags = std::uint32_t;

/// What a context renders to: an opaque display connection and a drawable of the window
/// system (an X Display* and a Window or Pixmap on GLX). Plain value, owns nothing.
struct TNuvDevice {
  void* Display = nullptr;
  unsigned long Drawable = 0;
  bool operator==(const TNuvDevice&) const = default;
};

class TNuvContextHandle;
class TNuvContextManager;

/// A rendering context. Abstract: a platform class (registered with the manager) creates
/// the real context. References (does not own) the contexts of its sharing group and the
/// handles whose objects live in it. A concrete class must call ReleaseBeforeDestruction()
/// from its destructor, since the platform operations are gone once the base runs.
class TNuvContext : public TObject {
public:
  TNuvContext();
  ~TNuvContext() override;
  TNuvContext(const TNuvContext&) = delete;
  TNuvContext& operator=(const TNuvContext&) = delete;

  // Requested layout; read when the context is created. Setting any of them while the
  // context is active raises "Cannot alter an active context".
  int ColorBitCount() const { return FColorBitCount; }
  void SetColorBitCount(int value);
  int AlphaBitCount() const { return FAlphaBitCount; }
  void SetAlphaBitCount(int value);
  int DepthBitCount() const { return FDepthBitCount; }
  void SetDepthBitCount(int value);
  int StencilBitCount() const { return FStencilBitCount; }
  void SetStencilBitCount(int value);
  int AccumBitCount() const { return FAccumBitCount; }
  void SetAccumBitCount(int value);
  int AuxBufferCount() const { return FAuxBufferCount; }
  void SetAuxBufferCount(int value);
  TNuvAntiAliasing AntiAliasing() const { return FAntiAliasing; }
  void SetAntiAliasing(TNuvAntiAliasing value);
  TNuvContextFlags ContextFlags() const { return FContextFlags; }
  void SetContextFlags(TNuvContextFlags value);

  TNuvContextManager* Manager() const { return FManager; }
  void SetManager(TNuvContextManager* manager) { FManager = manager; }
  int ActivationCount() const { return FActivationCount; }
  /// The sharing group, this context included once created; equal in every member.
  const std::vector<TNuvContext*>& SharedContexts() const { return FSharedContexts; }
  const std::vector<TNuvContextHandle*>& OwnedHandles() const { return FOwnedHandles; }

  /// Creates the platform context on a window ("Context already created" when valid).
  void CreateOnDevice(const TNuvDevice& device);
  /// Creates an off-screen platform context of the given size.
  void CreateOffscreen(const TNuvDevice& device, int width, int height);
  /// Puts `other` into this context's sharing group ("Context not created" when not valid).
  void ShareListsWith(TNuvContext* other);
  /// Nested activation: only the outermost Activate/Deactivate reach the platform.
  void Activate();
  void Deactivate();
  bool Active() const { return FActivationCount > 0; }
  void SetActive(bool value);
  /// Hands the owned objects to a sharing partner (or deletes them when there is none),
  /// leaves the group and releases the platform context.
  void ReleaseContext();

  virtual bool IsValid() const = 0;
  virtual void SwapBuffers() = 0;
  virtual TNuvDevice OutputDevice() const = 0;

protected:
  virtual void PlatformActivate() = 0;
  virtual void PlatformDeactivate() = 0;
  virtual void PlatformCreate(const TNuvDevice& device) = 0;
  virtual void PlatformCreateOffscreen(const TNuvDevice& device, int width, int height) = 0;
  virtual void PlatformShareLists(TNuvContext* other) = 0;
  virtual void PlatformRelease() = 0;
  /// Releases the context if it is valid; concrete classes call it from their destructor.
  void ReleaseBeforeDestruction();

private:
  friend class TNuvContextHandle;
  void CheckInactive() const;
  void PropagateSharedContexts();
  TNuvContext* FindSharingPartner() const;

  int FColorBitCount = 32, FAlphaBitCount = 0, FDepthBitCount = 0, FStencilBitCount = 0;
  int FAccumBitCount = 0, FAuxBufferCount = 0;
  TNuvAntiAliasing FAntiAliasing = aaDefault;
  TNuvContextFlags FContextFlags = 0;
  TNuvContextManager* FManager = nullptr;
  int FActivationCount = 0;
  std::vector<TNuvContext*> FSharedContexts;       // referenced
  std::vector<TNuvContextHandle*> FOwnedHandles;   // referenced
};

/// The calling thread's active engine context, or null.
TNuvContext* CurrentContext();

/// An OpenGL object name remembered with the context it was created in. Destroying a
/// concrete handle releases its object.
class TNuvContextHandle : public TObject {
public:
  TNuvContextHandle() = default;
  ~TNuvContextHandle() override;
  TNuvContextHandle(const TNuvContextHandle&) = delete;
  TNuvContextHandle& operator=(const TNuvContextHandle&) = delete;

  TNuvContext* OwnerContext() const { return FOwnerContext; }
  GLuint Handle() const { return FHandle; }
  /// Generates the object in the current context (which must exist; Handle must be 0).
  void Allocate();
  /// Deletes the object in its owner context, activating the owner when needed.
  void Release();

protected:
  virtual GLuint GenerateHandle() = 0;
  virtual void DeleteHandle() = 0;

private:
  friend class TNuvContext;
  void Forget() { FHandle = 0; FOwnerContext = nullptr; }
  TNuvContext* FOwnerContext = nullptr;
  GLuint FHandle = 0;
};

/// A display list (one name from glGenLists).
class TNuvListHandle final : public TNuvContextHandle {
public:
  ~TNuvListHandle() override { Release(); }

protected:
  GLuint GenerateHandle() override;
  void DeleteHandle() override;
};

/// A texture object.
class TNuvTextureHandle final : public TNuvContextHandle {
public:
  ~TNuvTextureHandle() override { Release(); }

protected:
  GLuint GenerateHandle() override;
  void DeleteHandle() override;
};

/// A buffer object (OpenGL 1.5 or GL_ARB_vertex_buffer_object): one name from the
/// BufferObjectCommands of the context it is allocated in, deleted with the same family's
/// command. Allocating without buffer objects leaves Handle 0.
class TNuvBufferHandle final : public TNuvContextHandle {
public:
  ~TNuvBufferHandle() override { Release(); }

protected:
  GLuint GenerateHandle() override;
  void DeleteHandle() override;

private:
  void (*FDeleteBuffers)(GLsizei n, const GLuint* buffers) = nullptr;
};

/// An object made and deleted by the owner's events (shader objects and the like).
class TNuvVirtualHandle final : public TNuvContextHandle {
public:
  using THandleEvent = std::function<void(TObject* sender, GLuint& handle)>;
  ~TNuvVirtualHandle() override { Release(); }
  THandleEvent OnGenerate;
  THandleEvent OnDelete;

protected:
  GLuint GenerateHandle() override;
  void DeleteHandle() override;
};

/// Registry of live contexts (guarded by its own lock) and factory of platform contexts.
class TNuvContextManager {
public:
  using TContextFactory = std::function<std::unique_ptr<TNuvContext>()>;

  /// Adds a platform context class; NewContext makes the first one registered.
  void RegisterContextClass(const std::string& className, TContextFactory factory);
  bool IsContextClassRegistered(const std::string& className) const;
  /// A context of the first registered class with its Manager set, or null when none (a
  /// program linked with NuvPlatform has the GLX class from start-up).
  std::unique_ptr<TNuvContext> NewContext();

  void RegisterContext(TNuvContext* context);
  void UnregisterContext(TNuvContext* context);
  /// The registry, locked until UnlockContexts.
  std::vector<TNuvContext*>& LockContexts();
  void UnlockContexts();
  int ContextCount() const;

  /// Frees the manager when no context is registered any more (ContextManager() is then
  /// null until the next use), and clears the class list.
  static void ShutDown();

private:
  mutable std::recursive_mutex FLock;
  std::vector<TNuvContext*> FContexts;
};

/// The process-wide manager; created on first use (before any unit's start-up needs it).
TNuvContextManager* ContextManager();

/// Calls glGetError until it answers 0, at most 7 times.
void DrainGLErrors();
/// Raises EOpenGLError with the GLU text of the first pending error, after draining.
void RaiseOnGLError();

}  // namespace nuv
