// The scene graph: scene objects in a tree with change notification, placement and cached
// matrices, the render walk with culling and sorting, the camera, light sources, the scene
// with its roots and light registry, and the scene buffer that renders a frame.
// The scene is declared here; the other families have their own headers, included below.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Nuv/NuvBaseSceneObject.h>
#include <Nuv/NuvBehaviours.h>
#include <Nuv/NuvBuffer.h>
#include <Nuv/NuvCamera.h>
#include <Nuv/NuvFog.h>
#include <Nuv/NuvLights.h>
#include <Nuv/NuvMemoryViewer.h>
#include <Nuv/NuvProxy.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Scene

/// One scene: the object and camera trees, the light registry, the buffers that render it
/// and the scene-wide sorting and culling modes. Owns its two roots.
class TNuvScene : public TNuvUpdateAbleComponent {
public:
  explicit TNuvScene(TComponent* owner);
  ~TNuvScene() override;

  TNuvSceneRootObject* Objects() const { return FObjects; }
  TNuvSceneRootObject* Cameras() const { return FCameras; }
  TNuvSceneRootObject* ObjectRoot() const { return FObjects; }
  TNuvSceneRootObject* CameraRoot() const { return FCameras; }

  /// Steps the object root, then the camera root.
  void Progress(double deltaTime, double newTime);
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool IsUpdating() const;
  void SignalChange(TObject* sender) override;

  void AddBuffer(TNuvSceneBuffer* buffer);
  void RemoveBuffer(TNuvSceneBuffer* buffer);
  const std::vector<TNuvSceneBuffer*>& Buffers() const { return FBuffers; }
  TNuvContext* BaseContext() const { return FBaseContext; }

  void RegisterLight(TNuvLightSource* light);
  void UnregisterLight(TNuvLightSource* light);
  void RegisterLightsIn(TNuvBaseSceneObject* subtree);
  void UnregisterLightsIn(TNuvBaseSceneObject* subtree);
  const std::vector<TNuvLightSource*>& Lights() const { return FLights; }

  virtual TNuvBaseSceneObject* FindNearestRayHit(const TVector& rayStart, const TVector& rayVector,
                                                  TVector* hitPoint = nullptr, TVector* hitNormal = nullptr);
  /// Sets up the registered lights for a frame (model-view holding the camera's view).
  void PrepareSceneLights(int maxLights);
  /// The render entry of a frame (called by the buffer).
  void RenderScene(TNuvSceneBuffer* buffer, int viewportWidth, int viewportHeight);

  TNuvObjectsSorting ObjectsSorting() const { return FObjectsSorting; }
  void SetObjectsSorting(TNuvObjectsSorting value);
  TNuvVisibilityCulling VisibilityCulling() const { return FVisibilityCulling; }
  void SetVisibilityCulling(TNuvVisibilityCulling value);
  TNuvProgressEvent OnProgress;

  TNuvCamera* CurrentCamera() const { return FCurrentCamera; }
  void SetCurrentCamera(TNuvCamera* camera) { FCurrentCamera = camera; }
  TNuvSceneBuffer* CurrentBuffer() const { return FCurrentBuffer; }

private:
  TNuvSceneRootObject* FObjects = nullptr;  // owned (component children of the scene)
  TNuvSceneRootObject* FCameras = nullptr;
  std::vector<TNuvLightSource*> FLights;
  std::vector<TNuvSceneBuffer*> FBuffers;
  TNuvContext* FBaseContext = nullptr;
  TNuvCamera* FCurrentCamera = nullptr;
  TNuvSceneBuffer* FCurrentBuffer = nullptr;
  TNuvObjectsSorting FObjectsSorting = osRenderBlendedLast;
  TNuvVisibilityCulling FVisibilityCulling = vcNone;
  int FUpdateCount = 0;
};

/// Resets the engine's OpenGL state caches (material colours, polygon modes, texture
/// bindings, front face), as every render pass and sfResetStateAfter objects do.
void ResetNuvStateCaches();

}  // namespace nuv
