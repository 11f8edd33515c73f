// The scene buffer: renders one scene through one camera into one rendering context.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Nuv/NuvBaseSceneObject.h>
#include <Nuv/NuvFog.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Scene buffer

enum TContextOption : std::uint16_t {
  roDoubleBuffer = 1 << 0,
  roStencilBuffer = 1 << 1,
  roRenderToWindow = 1 << 2,
  roTwoSideLighting = 1 << 3,
  roStereo = 1 << 4,
  roDestinationAlpha = 1 << 5,
  roNoColorBuffer = 1 << 6,
  roNoColorBufferClear = 1 << 7,
};
using TContextOptions = std::uint16_t;

enum TNuvDepthPrecision : std::uint8_t { dpDefault, dp16bits, dp24bits, dp32bits };
enum TNuvColorDepth : std::uint8_t { cdDefault, cd8bits, cd16bits, cd24bits };
enum TNuvShadeModel : std::uint8_t { smDefault, smSmooth, smFlat };

/// A window-system colour value (0x00BBGGRR); clBtnFace resolves to 0xF0F0F0.
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = 0x8000000F;

/// Renders one scene through one camera into one rendering context, which it owns. Owned
/// by its viewer; the camera is referenced. Each frame projects through the camera as if
/// the picture (the viewport, in pixels) were shown at 96 dpi, so the angle of view grows
/// with the picture size (see TNuvCamera::FocalLength). Defaults: BackgroundColor
/// clBtnFace (light grey), AmbientColor 0.2 grey, depth test, face culling and lighting on.
class TNuvSceneBuffer : public TNuvUpdateAbleObject {
public:
  explicit TNuvSceneBuffer(TPersistent* owner);
  ~TNuvSceneBuffer() override;

  // Settings ---------------------------------------------------------------------------
  TColor BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(TColor value);
  TNuvColor* AmbientColor() const { return FAmbientColor.get(); }
  void SetAmbientColor(const TNuvColor* value) { FAmbientColor->Assign(const_cast<TNuvColor*>(value)); }
  TContextOptions ContextOptions() const { return FContextOptions; }
  void SetContextOptions(TContextOptions value);
  bool DepthTest() const { return FDepthTest; }
  void SetDepthTest(bool value);
  bool FaceCulling() const { return FFaceCulling; }
  void SetFaceCulling(bool value);
  bool Lighting() const { return FLighting; }
  void SetLighting(bool value);
  bool FogEnable() const { return FFogEnable; }
  void SetFogEnable(bool value);
  TNuvFogEnvironment* FogEnvironment() const { return FFogEnvironment.get(); }
  void SetFogEnvironment(const TNuvFogEnvironment* value);
  TNuvAntiAliasing AntiAliasing() const { return FAntiAliasing; }
  void SetAntiAliasing(TNuvAntiAliasing value);
  TNuvDepthPrecision DepthPrecision() const { return FDepthPrecision; }
  void SetDepthPrecision(TNuvDepthPrecision value);
  TNuvColorDepth ColorDepth() const { return FColorDepth; }
  void SetColorDepth(TNuvColorDepth value);
  TNuvShadeModel ShadeModel() const { return FShadeModel; }
  void SetShadeModel(TNuvShadeModel value);

  TNotifyEvent OnChange, OnStructuralChange, BeforeRender, PostRender, AfterRender;
  TNotifyEvent OnPrepareFrame;
  /// Called after the context's settings are chosen and before it is created.
  std::function<void(TNuvSceneBuffer*)> OnPrepareContext;

  // Camera, context, viewport ----------------------------------------------------------
  TNuvCamera* Camera() const { return FCamera; }
  /// Takes the camera only when it belongs to a scene (it is under the scene's Cameras()
  /// or Objects() root): a camera not yet attached is not taken, Camera() stays null and
  /// frames show only the background. Attach the camera, then set it.
  void SetCamera(TNuvCamera* value);
  TNuvContext* RenderingContext() const { return FRenderingContext.get(); }
  /// Creates the rendering context on `device`, or off screen at the viewport's size.
  void CreateContext(const TNuvDevice& device, bool offscreen);
  void DestroyContext();
  void Resize(int width, int height);
  void SetViewport(int left, int top, int width, int height);
  const TRectangle& Viewport() const { return FViewport; }
  int Width() const { return FViewport.Width; }
  int Height() const { return FViewport.Height; }
  bool Rendering() const { return FRendering; }

  /// Renders one frame: state, clear, projection, view, lights, objects, swap.
  void Render();
  /// From another buffer: the published settings, through their setters (so the change
  /// events follow); not the events, the camera or the context.
  void Assign(TPersistent* source) override;
  void SignalChange(TObject* sender) override;
  void StructuralChange();

  void PushModelViewMatrix(const TMatrix& m);
  void PopModelViewMatrix();
  TMatrix& ModelViewMatrix() { return FModelViewMatrix; }
  const TMatrix& ProjectionMatrix() const { return FProjectionMatrix; }
  const TVector& CameraPosition() const { return FCameraAbsolutePosition; }
  /// The resolution every frame assumes (pixels per inch), the lens model's DPI.
  static constexpr int RenderResolution = 96;
  int RenderDpi() const { return FRenderDpi; }
  /// Pixels per inch of the device the viewport is measured in: 96, or 96 times the scale of
  /// a scaled screen, so that the camera's field of view does not change with the scale.
  int DeviceDpi() const { return FDeviceDpi; }
  /// Values below 1 become 1; a change signals.
  void SetDeviceDpi(int value);
  TNuvGLCaps EnabledCaps() const { return FEnabledCaps; }
  void SetEnabledCaps(TNuvGLCaps caps) { FEnabledCaps = caps; }
  /// GL_MAX_LIGHTS of the context (read once per context).
  int MaxLights();

  float FramesPerSecond() const { return FFramesPerSecond; }
  int FrameCount() const { return FFrameCount; }
  void ResetFrameStatistics();
  /// The performance counter the frame statistics read; replaceable for tests.
  static std::function<std::int64_t()> PerformanceCounter;
  static std::int64_t PerformanceFrequency;

  /// Called by a scene that is being destroyed while this buffer is registered with it.
  void SceneDestroyed(TNuvScene* scene);

  /// The after-effects queued during the current frame, drawn once the tree is done.
  /// An after-effect that is freed leaves the queue at once.
  const std::vector<TNuvObjectAfterEffect*>& AfterEffects() const { return FAfterEffects; }
  void QueueAfterEffect(TNuvObjectAfterEffect* effect);
  void ClearAfterEffects();
  /// Renders the queue in order, including what the after-effects queue meanwhile; one
  /// freed before its turn is skipped.
  void RenderAfterEffects(TRenderContextInfo& rci);

private:
  friend class TNuvObjectAfterEffect;
  /// Removes every entry of `effect` from the queue.
  void ForgetAfterEffect(TNuvObjectAfterEffect* effect);
  void PrepareContextSettings();
  void SetupRenderingState();
  void DoBaseRender();
  void ClearColorFromBackground();
  TNuvScene* CameraScene() const;

  TColor FBackgroundColor = clBtnFace;
  std::unique_ptr<TNuvColor> FAmbientColor;
  TContextOptions FContextOptions = roDoubleBuffer | roRenderToWindow;
  bool FDepthTest = true, FFaceCulling = true, FLighting = true, FFogEnable = false;
  std::unique_ptr<TNuvFogEnvironment> FFogEnvironment;
  TNuvAntiAliasing FAntiAliasing = aaDefault;
  TNuvDepthPrecision FDepthPrecision = dpDefault;
  TNuvColorDepth FColorDepth = cdDefault;
  TNuvShadeModel FShadeModel = smDefault;

  TNuvCamera* FCamera = nullptr;
  TNuvScene* FCameraSceneAtRegistration = nullptr;
  std::unique_ptr<TNuvContext> FRenderingContext;
  TRectangle FViewport{0, 0, 1, 1};
  bool FRendering = false;
  TNuvGLCaps FEnabledCaps = 0;
  TMatrix FProjectionMatrix{}, FModelViewMatrix{};
  std::vector<TMatrix> FModelViewStack;
  std::vector<TNuvObjectAfterEffect*> FAfterEffects;  // referenced; emptied at each frame start
  std::size_t FAfterEffectNext = 0;                    // next entry RenderAfterEffects draws
  TVector FCameraAbsolutePosition{};
  int FRenderDpi = RenderResolution;
  int FDeviceDpi = RenderResolution;
  int FMaxLights = -1;
  int FRedBits = -1;  // of the context, asked once: a query is a state validation in the driver
  int FFrameCount = 0;
  std::uint64_t FTicks = 0;
  std::int64_t FLastCounter = 0;
  float FFramesPerSecond = 0;
};

/// Converts a window-system colour (system colours resolved) to RGBA with `alpha`.
TVector WinColorToVector(TColor color, float alpha);

}  // namespace nuv
