/*
 * Draws a camera's view of a scene into a GL context and keeps the settings for it. CreateContext
 * must succeed before Render does anything; Render then activates the context, sets the GL state,
 * clears, lets DoBaseRender load the camera matrices and walk the scene, swaps, and updates the
 * frame statistics. FRendering blocks nested renders during both calls, and FEnabledCaps mirrors
 * the GL switches set here. Setters report through OnChange, or through OnStructuralChange where
 * the context itself is affected. Queued after-effects are tracked from both sides, so either side
 * may be destroyed first.
 */
#include <Nuv/NuvBuffer.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include <Nuv/NuvScene.h>
#include <Nuv/NuvStore.h>
#include "OpenGL12Calls.h"
#include <Nuv/XOpenGL.h>

namespace nuv {

// The assertions of the scene family name its unit, Source/NuvScene.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvScene.cpp"

// =======================================================================================
// Scene buffer

std::function<std::int64_t()> TNuvSceneBuffer::PerformanceCounter = [] {
  // The monotonic clock does not jump when the system time is set, so differences between frames
  // stay meaningful. A reading of 3 s and 5 ns becomes 3000000005.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
};
// Ticks per second of PerformanceCounter. Code that replaces the counter must set this to match,
// or FFramesPerSecond comes out wrongly scaled.
std::int64_t TNuvSceneBuffer::PerformanceFrequency = 1000000000;

TVector WinColorToVector(TColor color, float alpha) {
  if (color & 0x80000000u) {
    // System colours: fixed values on this platform.
    switch (color & 0xFF) {
      case 5: color = 0xFFFFFF; break;   // window
      case 8: color = 0x000000; break;   // window text
      default: color = 0xF0F0F0; break;  // button face and the rest
    }
  }
  // Red is in the lowest byte: 0xFF8000 gives X 0, Y 128/255 (about 0.5) and Z 1.
  return {static_cast<float>(color & 0xFF) / 255.0f, static_cast<float>((color >> 8) & 0xFF) / 255.0f,
          static_cast<float>((color >> 16) & 0xFF) / 255.0f, alpha};
}

TNuvSceneBuffer::TNuvSceneBuffer(TPersistent* owner) : TNuvUpdateAbleObject(owner) {
  FAmbientColor = std::make_unique<TNuvColor>(this);
  FAmbientColor->SetInitialColor(ColorGray20);
  FFogEnvironment = std::make_unique<TNuvFogEnvironment>(this);
}

TNuvSceneBuffer::~TNuvSceneBuffer() {
  // The order matters: the effects must drop their pointers to this buffer while it still exists,
  // and RemoveBuffer must come before FCamera is cleared, as CameraScene finds the scene through
  // it. With FCamera null, DestroyContext does not remove the buffer a second time.
  ClearAfterEffects();
  if (TNuvScene* scene = CameraScene()) scene->RemoveBuffer(this);
  FCamera = nullptr;
  DestroyContext();
}

// Each after-effect knows the buffers that queued it, so that freeing it (with its object,
// perhaps by another effect in the middle of a frame) takes it out of their queues.
void TNuvSceneBuffer::QueueAfterEffect(TNuvObjectAfterEffect* effect) {
  // An effect queued twice is drawn twice, but the buffer is noted in its FQueuedOn only once.
  FAfterEffects.push_back(effect);
  auto& on = effect->FQueuedOn;
  if (std::find(on.begin(), on.end(), this) == on.end()) on.push_back(this);
}

void TNuvSceneBuffer::ClearAfterEffects() {
  for (TNuvObjectAfterEffect* effect : FAfterEffects) std::erase(effect->FQueuedOn, this);
  FAfterEffects.clear();
  FAfterEffectNext = 0;
}

void TNuvSceneBuffer::ForgetAfterEffect(TNuvObjectAfterEffect* effect) {
  // Entries removed before the cursor move it back, so the entry due next stays next.
  std::size_t kept = 0, next = FAfterEffectNext;
  for (std::size_t i = 0; i < FAfterEffects.size(); ++i) {
    if (FAfterEffects[i] == effect) {
      // With A, B, C, D queued and the cursor at 2 (C is due), forgetting A leaves B, C, D and
      // moves the cursor to 1, which is C again.
      if (i < FAfterEffectNext) --next;
      continue;
    }
    FAfterEffects[kept++] = FAfterEffects[i];
  }
  FAfterEffects.resize(kept);
  FAfterEffectNext = next;
}

void TNuvSceneBuffer::RenderAfterEffects(TRenderContextInfo& rci) {
  // The cursor is a member: ForgetAfterEffect keeps it right when an after-effect frees
  // queued ones; ones it queues are drawn too.
  for (FAfterEffectNext = 0; FAfterEffectNext < FAfterEffects.size();) {
    // The cursor moves on before Render, so an effect that frees itself while drawing counts as
    // passed and the one after it is not skipped.
    TNuvObjectAfterEffect* effect = FAfterEffects[FAfterEffectNext++];
    effect->Render(this, rci);
  }
}

TNuvScene* TNuvSceneBuffer::CameraScene() const { return FCamera ? FCamera->Scene() : nullptr; }

void TNuvSceneBuffer::SceneDestroyed(TNuvScene* scene) {
  // Only the pointer is dropped; RemoveBuffer is not called on a scene that is going away.
  if (CameraScene() == scene || !FCamera) FCamera = nullptr;
}

void TNuvSceneBuffer::SetBackgroundColor(TColor value) {
  StoreAndSignal(FBackgroundColor, value, [this] { SignalChange(this); });
}
void TNuvSceneBuffer::SetContextOptions(TContextOptions value) {
  // PrepareContextSettings reads these options, and it runs only when a context is created. The
  // change is therefore announced as structural: an existing context keeps the buffers it was made
  // with.
  StoreAndSignal(FContextOptions, value, [this] { StructuralChange(); });
}
void TNuvSceneBuffer::SetDepthTest(bool value) {
  StoreAndSignal(FDepthTest, value, [this] { SignalChange(this); });
}
void TNuvSceneBuffer::SetFaceCulling(bool value) {
  StoreAndSignal(FFaceCulling, value, [this] { SignalChange(this); });
}
void TNuvSceneBuffer::SetLighting(bool value) {
  StoreAndSignal(FLighting, value, [this] { SignalChange(this); });
}
void TNuvSceneBuffer::SetFogEnable(bool value) {
  StoreAndSignal(FFogEnable, value, [this] { SignalChange(this); });
}
void TNuvSceneBuffer::SetAntiAliasing(TNuvAntiAliasing value) {
  StoreAndSignal(FAntiAliasing, value, [this] { StructuralChange(); });
}
void TNuvSceneBuffer::SetDepthPrecision(TNuvDepthPrecision value) {
  StoreAndSignal(FDepthPrecision, value, [this] { StructuralChange(); });
}
void TNuvSceneBuffer::SetColorDepth(TNuvColorDepth value) {
  StoreAndSignal(FColorDepth, value, [this] { StructuralChange(); });
}
void TNuvSceneBuffer::SetShadeModel(TNuvShadeModel value) {
  StoreAndSignal(FShadeModel, value, [this] { SignalChange(this); });
}

void TNuvSceneBuffer::SetDeviceDpi(int value) {
  value = std::max(value, 1);
  StoreAndSignal(FDeviceDpi, value, [this] { SignalChange(this); });
}

void TNuvSceneBuffer::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TNuvSceneBuffer*>(source);
  if (!src) return TNuvUpdateAbleObject::Assign(source);
  if (src == this) return;
  // Copying goes through the setters so that listeners hear of the changes. The camera, viewport,
  // DPI, context and event handlers stay the target's own.
  SetBackgroundColor(src->FBackgroundColor);
  SetAmbientColor(src->FAmbientColor.get());
  SetContextOptions(src->FContextOptions);
  SetDepthTest(src->FDepthTest);
  SetFaceCulling(src->FFaceCulling);
  SetLighting(src->FLighting);
  SetFogEnable(src->FFogEnable);
  SetFogEnvironment(src->FFogEnvironment.get());
  SetAntiAliasing(src->FAntiAliasing);
  SetDepthPrecision(src->FDepthPrecision);
  SetColorDepth(src->FColorDepth);
  SetShadeModel(src->FShadeModel);
}

void TNuvSceneBuffer::SetFogEnvironment(const TNuvFogEnvironment* value) {
  FFogEnvironment->Assign(const_cast<TNuvFogEnvironment*>(value));
  SignalChange(this);
}

void TNuvSceneBuffer::SignalChange(TObject* /*sender*/) {
  if (OnChange) OnChange(this);
}

void TNuvSceneBuffer::StructuralChange() {
  if (OnStructuralChange) OnStructuralChange(this);
}

void TNuvSceneBuffer::SetCamera(TNuvCamera* value) {
  if (value == FCamera) return;
  // Leaves the old scene while FCamera still leads to it.
  if (TNuvScene* scene = CameraScene()) scene->RemoveBuffer(this);
  FCamera = nullptr;
  // A camera that is in no scene is not taken: the buffer is then left without a camera.
  if (value && value->Scene()) {
    FCamera = value;
    FCamera->PlacementChanged();
  }
  SignalChange(this);
}

void TNuvSceneBuffer::PrepareContextSettings() {
  TNuvContext& c = *FRenderingContext;
  static const int colorBits[] = {24, 8, 16, 24};
  // FColorDepth indexes the table, so a value of 2 asks for 16 bits; the depth table below works
  // the same way.
  c.SetColorBitCount((FContextOptions & roNoColorBuffer) ? 0 : colorBits[FColorDepth]);
  TNuvContextFlags flags = 0;
  if (FContextOptions & roDoubleBuffer) flags |= cfDoubleBuffered;
  if (FContextOptions & roStereo) flags |= cfStereo;
  c.SetContextFlags(flags);
  static const int depthBits[] = {24, 16, 24, 32};
  c.SetDepthBitCount(depthBits[FDepthPrecision]);
  c.SetStencilBitCount((FContextOptions & roStencilBuffer) ? 8 : 0);
  c.SetAlphaBitCount((FContextOptions & roDestinationAlpha) ? 8 : 0);
  c.SetAccumBitCount(0);
  c.SetAuxBufferCount(0);
  c.SetAntiAliasing(FAntiAliasing);
  // Comes last so that a handler can override the settings above before the context is made from
  // them.
  if (OnPrepareContext) OnPrepareContext(this);
}

void TNuvSceneBuffer::ClearColorFromBackground() {
  const TVector c = WinColorToVector(FBackgroundColor, 1);
  glClearColor(c.X, c.Y, c.Z, 1);
}

void TNuvSceneBuffer::CreateContext(const TNuvDevice& device, bool offscreen) {
  DestroyContext();
  // Makes Render return at once if a handler such as OnPrepareContext asks for a frame while the
  // context is half made.
  FRendering = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{FRendering};
  FRenderingContext = ContextManager()->NewContext();
  if (!FRenderingContext)
    throw ENuvContext("Failed to create RenderingContext. No rendering context class is "
                      "registered with the context manager: link NuvPlatform, or call "
                      "RegisterNuvGLXContextClass() (NuvGLXContext.h) first.");
  PrepareContextSettings();
  try {
    if (offscreen)
      FRenderingContext->CreateOffscreen(device, FViewport.Width, FViewport.Height);
    else
      FRenderingContext->CreateOnDevice(device);
  } catch (...) {
    // An empty pointer is how Render, Resize and DestroyContext know that there is no context.
    FRenderingContext.reset();
    throw;
  }
  FRenderingContext->Activate();
  // Declared after `clear`, so it is destroyed first: the context is deactivated before FRendering
  // is lowered, also when the version check throws.
  struct Deactivate {
    TNuvContext* c;
    ~Deactivate() { c->Deactivate(); }
  } deactivate{FRenderingContext.get()};
  // Negative means not asked yet. Both values belong to a context and are queried anew for each
  // one.
  FMaxLights = -1;
  FRedBits = -1;
  FFogEnvironment->ContextCreated();
  if (!OpenGLVersion1_1) throw EOpenGLError("Need at least OpenGL version 1.1");
  glViewport(0, 0, FViewport.Width, FViewport.Height);
  SetupRenderingState();
  ClearColorFromBackground();
}

void TNuvSceneBuffer::DestroyContext() {
  if (!FRenderingContext) return;
  // The scene lets go of the buffer while its context still exists; Render adds the buffer again
  // once there is a new one.
  if (TNuvScene* scene = CameraScene()) scene->RemoveBuffer(this);
  FRenderingContext.reset();
  FMaxLights = -1;
  FRedBits = -1;
}

void TNuvSceneBuffer::Resize(int width, int height) {
  FViewport.Width = std::max(width, 1);
  FViewport.Height = std::max(height, 1);
  if (FRenderingContext) {
    // glViewport needs a current context. Without a context the size is just kept, and
    // CreateContext applies it.
    FRenderingContext->Activate();
    glViewport(0, 0, FViewport.Width, FViewport.Height);
    FRenderingContext->Deactivate();
  }
}

void TNuvSceneBuffer::SetViewport(int left, int top, int width, int height) {
  FViewport = {left, top, std::max(width, 1), std::max(height, 1)};
  SignalChange(this);
}

int TNuvSceneBuffer::MaxLights() {
  if (FMaxLights < 0) {
    // 8 is the least that GL guarantees, and it stands if the query writes nothing. The context
    // must be current on the first call.
    GLint n = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &n);
    FMaxLights = n;
  }
  return FMaxLights;
}

void TNuvSceneBuffer::SetupRenderingState() {
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, &FAmbientColor->Color().X);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, (FContextOptions & roTwoSideLighting) ? GL_TRUE : GL_FALSE);
  glEnable(GL_NORMALIZE);
  FEnabledCaps |= 1u << gcNormalize;
  // Sets the GL switch and its bit in FEnabledCaps together; changing one alone would make the
  // mirror wrong.
  const auto apply = [&](bool on, GLenum cap, TNuvGLCap bit) {
    if (on) {
      glEnable(cap);
      FEnabledCaps |= 1u << bit;
    } else {
      glDisable(cap);
      FEnabledCaps &= ~(1u << bit);
    }
  };
  apply(FDepthTest, GL_DEPTH_TEST, gcDepthTest);
  apply(FFaceCulling, GL_CULL_FACE, gcCullFace);
  apply(FLighting, GL_LIGHTING, gcLighting);
  apply(FFogEnable, GL_FOG, gcFog);
  if (FRedBits < 0) {
    GLint redBits = 8;
    glGetIntegerv(GL_RED_BITS, &redBits);
    FRedBits = redBits;
  }
  // Dithering is for coarse colour: with 5 red bits it is on, with 8 it is off.
  apply(FRedBits < 8, GL_DITHER, gcDither);
  glDepthFunc(GL_LEQUAL);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  switch (FShadeModel) {
    case smDefault:
    case smSmooth: glShadeModel(GL_SMOOTH); break;
    case smFlat: glShadeModel(GL_FLAT); break;
    default: NUV_ASSERT_RULE(false, "the shade model must be one of the declared models");
  }
}

void TNuvSceneBuffer::Render() {
  if (FRendering || !FRenderingContext) return;
  if (TNuvScene* scene = CameraScene()) {
    FCamera->AbsoluteMatrix();
    scene->AddBuffer(this);
  }
  FRenderingContext->Activate();
  FRendering = true;
  // Taken once per frame, so a DPI change made by a handler during the frame waits for the next
  // one.
  FRenderDpi = FDeviceDpi;
  {
    // Also runs when RaiseOnGLError or a handler throws; otherwise FRendering would stay set and
    // later calls of Render would return at once.
    struct Finish {
      TNuvSceneBuffer* b;
      ~Finish() {
        b->FRendering = false;
        b->FRenderingContext->Deactivate();
      }
    } finish{this};
    DrainGLErrors();
    SetupRenderingState();
    ClearColorFromBackground();
    RaiseOnGLError();
    GLbitfield bits = GL_DEPTH_BUFFER_BIT;
    if (!(FContextOptions & (roNoColorBuffer | roNoColorBufferClear))) bits |= GL_COLOR_BUFFER_BIT;
    if (FContextOptions & roStencilBuffer) bits |= GL_STENCIL_BUFFER_BIT;
    glClear(bits);
    RaiseOnGLError();
    DoBaseRender();
    RaiseOnGLError();
    glFlush();
    FRenderingContext->SwapBuffers();
    // Frame statistics: the first frame has no previous reading, so the second counts twice.
    // 64-bit ticks: a nanosecond counter passes 2^32 in 4.3 seconds.
    ++FFrameCount;
    const std::int64_t counter = PerformanceCounter();
    if (FFrameCount > 1) {
      const auto delta = static_cast<std::uint64_t>(counter - FLastCounter);
      // With frames 20 ms apart the second adds 40000000 ticks, giving 2 * 1000000000 / 40000000 =
      // 50 frames per second; the third adds 20000000 and the rate stays 50.
      FTicks += FFrameCount == 2 ? 2 * delta : delta;
    }
    FLastCounter = counter;
    if (FTicks != 0)
      FFramesPerSecond = static_cast<float>(static_cast<double>(FFrameCount) * PerformanceFrequency / FTicks);
    RaiseOnGLError();
  }
  auto* ownerComponent = dynamic_cast<TComponent*>(Owner());
  // Called after Finish has run, with FRendering lowered and the context deactivated, so the
  // handler may call Render again.
  if (AfterRender && ownerComponent && !ownerComponent->HasState(csDesigning)) AfterRender(this);
}

void TNuvSceneBuffer::DoBaseRender() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (FCamera) FCamera->ApplyProjection(FViewport, FViewport.Width, FViewport.Height, FRenderDpi);
  // Read back from GL, so the copy holds whatever ApplyProjection left there, or the identity
  // without a camera.
  glGetFloatv(GL_PROJECTION_MATRIX, &FProjectionMatrix[0].X);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  TNuvScene* scene = CameraScene();
  if (FCamera) {
    if (scene) scene->SetCurrentCamera(FCamera);
    FCamera->ApplyView();
    FCameraAbsolutePosition = FCamera->AbsPosition();
  }
  glGetFloatv(GL_MODELVIEW_MATRIX, &FModelViewMatrix[0].X);
  // Through mtcmNull, so that mtcmMain takes the table's entries afresh every frame.
  SetTexCoordMapping(mtcmNull);
  SetTexCoordMapping(mtcmMain);
  if (OnPrepareFrame) OnPrepareFrame(this);
  auto* ownerComponent = dynamic_cast<TComponent*>(Owner());
  const bool userEvents = ownerComponent && !ownerComponent->HasState(csDesigning);
  if (BeforeRender && userEvents) BeforeRender(this);
  if (scene) {
    scene->PrepareSceneLights(MaxLights());
    if (FFogEnable) {
      glEnable(GL_FOG);
      FEnabledCaps |= 1u << gcFog;
      FFogEnvironment->Apply();
    } else {
      glDisable(GL_FOG);
      FEnabledCaps &= ~(1u << gcFog);
    }
    scene->RenderScene(this, FViewport.Width, FViewport.Height);
  }
  if (PostRender && userEvents) PostRender(this);
  NUV_ASSERT_MSG(FModelViewStack.empty(), "Unbalance Push/PopModelViewMatrix.");
}

void TNuvSceneBuffer::PushModelViewMatrix(const TMatrix& m) {
  FModelViewStack.push_back(FModelViewMatrix);
  // Only the buffer's own copy changes; no GL call is made here or in PopModelViewMatrix.
  FModelViewMatrix = m;
}

void TNuvSceneBuffer::PopModelViewMatrix() {
  NUV_ASSERT_MSG(!FModelViewStack.empty(), "Unbalanced PopModelViewMatrix");
  FModelViewMatrix = FModelViewStack.back();
  FModelViewStack.pop_back();
}

void TNuvSceneBuffer::ResetFrameStatistics() {
  FFrameCount = 0;
  // FLastCounter can keep its old value: the first frame after a reset only stores a new reading,
  // so the time before it is not counted.
  FTicks = 0;
  FFramesPerSecond = 0;
}

}  // namespace nuv
