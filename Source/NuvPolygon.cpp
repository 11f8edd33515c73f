/*
 * Keeps a filled outline's nodes, spline settings and visible faces, and tessellates them when
 * geometry is requested. Setters and edits reported by the node collection meet in
 * GeometryChanged, while EmitGeometry reads the current state and leaves the triangulation to the
 * nodes. A static object registers the polygon class before it can be created by name.
 */
#include <Nuv/NuvPolygon.h>

#include "OpenGL12Calls.h"
#include "Private/NuvPrimitiveHelpers.h"
#include <Nuv/NuvStore.h>
#include <Nuv/XOpenGL.h>

namespace nuv {

// =======================================================================================
// Polygons

// ---------------------------------------------------------------------------------------
// TNuvPolygonBase, TNuvPolygon

std::unique_ptr<TNuvNodes> TNuvPolygonBase::MakeNodeCollection(TNuvPolygonBase* owner) {
  return std::make_unique<TNuvNodes>(owner);
}

TNuvPolygonBase::TNuvPolygonBase(TComponent* owner) : TNuvPolygonBase(owner, &MakeNodeCollection) {}

// The maker is a plain function pointer because a virtual call here would not reach the derived
// class. It receives an owner whose derived part is not yet constructed, so it must not use that
// part.
TNuvPolygonBase::TNuvPolygonBase(TComponent* owner, TNodeCollectionMaker makeNodeCollection)
    : TNuvSceneObject(owner), FNodes(makeNodeCollection(this)) {}

// During reset FNodes already reads null, so a signal from the dying collection no longer matches
// in SignalChange.
TNuvPolygonBase::~TNuvPolygonBase() { FNodes.reset(); }

void TNuvPolygonBase::SetDivision(int value) {
  if (value == FDivision) return;
  // Zero and negative values become 1: SetDivision(-3) stores 1.
  FDivision = std::max(value, 1);
  GeometryChanged();
}

void TNuvPolygonBase::SetSplineMode(TLineSplineMode value) {
  StoreAndSignal(FSplineMode, value, [this] { GeometryChanged(); });
}

void TNuvPolygonBase::SetNodes(TNuvNodes* value) {
  FNodes->Assign(value);
  GeometryChanged();
}

void TNuvPolygonBase::SignalChange(TObject* sender) {
  if (sender && sender == FNodes.get()) GeometryChanged();
  TNuvSceneObject::SignalChange(sender);
}

void TNuvPolygonBase::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvPolygonBase*>(source)) {
    SetNodes(src->FNodes.get());
    FDivision = src->FDivision;
    FSplineMode = src->FSplineMode;
  }
  TNuvSceneObject::Assign(source);
}

TNuvPolygon::TNuvPolygon(TComponent* owner) : TNuvPolygonBase(owner) {}

TNuvPolygon::~TNuvPolygon() = default;

void TNuvPolygon::SetParts(TPolygonParts value) { StoreAndSignal(FParts, value, [this] { GeometryChanged(); }); }

void TNuvPolygon::Assign(TPersistent* source) {
  // Copied before the base call, whose SetNodes raises GeometryChanged, so the new parts are
  // covered by that signal.
  if (auto* src = dynamic_cast<TNuvPolygon*>(source)) FParts = src->FParts;
  TNuvPolygonBase::Assign(source);
}

void TNuvPolygon::EmitGeometry(TRenderContextInfo& /*rci*/) {
  TNuvNodes* nodes = Nodes();
  if (nodes->Count() < 2) return;
  TAffineVector normal = nodes->PlaneNormal();
  // A zero normal gives no direction, so null is passed instead.
  const bool hasNormal = !Vec3IsZero(normal);
  const int divisions = SplineMode() == lsmLines ? 1 : Division();
  if (HasPart(FParts, ppTop)) nodes->RenderTessellatedPolygon(true, hasNormal ? &normal : nullptr, divisions, false);
  if (HasPart(FParts, ppBottom)) {
    // Negates in place, so the top must be emitted first: (0, 0, 1) there becomes (0, 0, -1) here.
    Vec3Negate(normal);
    nodes->RenderTessellatedPolygon(true, hasNormal ? &normal : nullptr, divisions, true);
  }
}

// =======================================================================================
// Start-up: the polygons

namespace {

const struct TNuvPolygonStartUp {
  TNuvPolygonStartUp() {
    RegisterSceneObjectClass<TNuvPolygon>();
  }
} gPolygonStartUp;

}  // namespace

// Named by the hub unit's start-up anchor, so that a program linking the library keeps
// this object, and with it the registrations above.
extern "C" void NuvPolygonStartUpAnchor() {}

}  // namespace nuv
