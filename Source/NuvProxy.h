// Proxy objects (another object drawn again in their place) and direct-render objects.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Nuv/NuvBaseSceneObject.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Proxy and direct-render objects

enum TNuvProxyObjectOption : std::uint8_t {
  pooEffects = 1 << 0,        // the master's post-effects are drawn too
  pooObjects = 1 << 1,        // the master (and its children) are drawn
  pooTransformation = 1 << 2, // with the master's local matrix on top of the proxy's
};
using TNuvProxyObjectOptions = std::uint8_t;

/// Draws another object, its master, a second time in its own place, then its own
/// children. The master is referenced, cleared by free notification. A proxy reached again
/// while it draws (a cycle of proxies, or a proxy below its own master) draws nothing.
class TNuvProxyObject : public TNuvBaseSceneObject {
public:
  explicit TNuvProxyObject(TComponent* owner);
  TNuvBaseSceneObject* MasterObject() const { return FMasterObject; }
  void SetMasterObject(TNuvBaseSceneObject* value);
  TNuvProxyObjectOptions ProxyOptions() const { return FProxyOptions; }
  void SetProxyOptions(TNuvProxyObjectOptions value);

  void Assign(TPersistent* source) override;
  void RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  /// The master's, or the base answer without one.
  TVector UnscaledHalfExtents() const override;
  /// True: a culled proxy still draws its master's children.
  bool DrawsWhenCulled() const override { return true; }
  /// The master's answer for the ray carried into the master's frame, the hit carried
  /// back to where the proxy draws it; False without a master.
  bool IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint = nullptr,
                    TVector* hitNormal = nullptr) override;
  /// The master's, or none.
  std::unique_ptr<TNuvSilhouette> BuildSilhouette(const TSilhouetteRequest& request) override;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TNuvBaseSceneObject* FMasterObject = nullptr;
  TNuvProxyObjectOptions FProxyOptions = pooEffects | pooObjects | pooTransformation;
  bool FRendering = false;         // re-entry guard of the drawing
  mutable bool FQuerying = false;  // the same for the questions asked of the master
};

/// The handler that draws a TNuvDirectOpenGL.
using TDirectRenderEvent = std::function<void(TRenderContextInfo& rci)>;

/// An object whose geometry is drawn by a handler: every frame, or (UseBuildList) once
/// into its display list, replayed until GeometryChanged.
class TNuvDirectOpenGL : public TNuvImmaterialSceneObject {
public:
  explicit TNuvDirectOpenGL(TComponent* owner);
  TDirectRenderEvent OnRender;
  bool UseBuildList() const { return FUseBuildList; }
  void SetUseBuildList(bool value);
  void EmitGeometry(TRenderContextInfo& rci) override;
  void Assign(TPersistent* source) override;

private:
  bool FUseBuildList = false;
};

}  // namespace nuv
