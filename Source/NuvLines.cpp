/*
 * Draws polylines and curves through a list of nodes with fixed-function OpenGL, and optional
 * markers at the nodes. The setters of the lines ask for new geometry, and drawing then enters at
 * EmitGeometry, which runs EmitCurve between ApplyLineStyle and RevertLineStyle and calls
 * EmitMarkers afterwards. EmitCurve picks a plain strip, a sampled cubic spline, an OpenGL
 * evaluator or a GLU NURBS curve from the spline mode, the division and the driver's limits. Nodes
 * start with the lines' node colour and follow its changes for as long as they still have the
 * previous one.
 */
#include <Nuv/NuvLines.h>

#include <algorithm>
#include <cmath>

#include <Nuv/NuvSimpleObjects.h>
#include <Nuv/NuvSolids.h>
#include <Nuv/NuvStore.h>
#include "OpenGL12Calls.h"
#include "Private/NuvPrimitiveHelpers.h"
#include <Nuv/Spline.h>
#include <Nuv/XOpenGL.h>

namespace nuv {

// The assertions of the primitives family name its unit, Source/NuvObjects.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvObjects.cpp"

// =======================================================================================
// Lines

namespace {

// The highest evaluator order the driver takes; OpenGL promises at least 8.
int MaxEvalOrder() {
  // A failed query writes nothing, so the promised minimum stands as the answer.
  GLint order = 8;
  glGetIntegerv(GL_MAX_EVAL_ORDER, &order);
  return order;
}

// A NURBS renderer for one curve, deleted on every way out.
class TScopedNurbs {
public:
  TScopedNurbs() : FNurbs(gluNewNurbsRenderer()) {}
  ~TScopedNurbs() {
    // GLU returns null when it has no memory for a renderer; callers test Get() for the same
    // reason.
    if (FNurbs) gluDeleteNurbsRenderer(FNurbs);
  }
  // A copy would delete the same renderer a second time.
  TScopedNurbs(const TScopedNurbs&) = delete;
  TScopedNurbs& operator=(const TScopedNurbs&) = delete;
  GLUnurbs* Get() const { return FNurbs; }

private:
  GLUnurbs* FNurbs;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TNuvLineBase

TNuvLineBase::TNuvLineBase(TComponent* owner)
    : TNuvImmaterialSceneObject(owner), FLineColor(std::make_unique<TNuvColor>(this, ColorWhite)) {}

TNuvLineBase::~TNuvLineBase() = default;

void TNuvLineBase::SetLineColor(const TNuvColor* value) {
  // Setting the initial colour does not signal, hence the explicit GeometryChanged.
  FLineColor->SetInitialColor(value->Color());
  GeometryChanged();
}

void TNuvLineBase::SetLinePattern(std::uint16_t value) {
  StoreAndSignal(FLinePattern, value, [this] { GeometryChanged(); });
}
void TNuvLineBase::SetLineWidth(float value) { StoreAndSignal(FLineWidth, value, [this] { GeometryChanged(); }); }
void TNuvLineBase::SetAntiAliased(bool value) { StoreAndSignal(FAntiAliased, value, [this] { GeometryChanged(); }); }

void TNuvLineBase::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TNuvLineBase*>(source);
  if (!src) return TNuvImmaterialSceneObject::Assign(source);
  FLineColor->SetInitialColor(src->FLineColor->Color());
  // The fields are written directly, not through the setters, so the whole copy signals once at
  // the end.
  FLinePattern = src->FLinePattern;
  FLineWidth = src->FLineWidth;
  FAntiAliased = src->FAntiAliased;
  GeometryChanged();
}

void TNuvLineBase::ApplyLineStyle() const {
  // The blend function lives in the colour-buffer group, the stipple and width in the line group
  // and the colour in the current group. Each call needs a matching RevertLineStyle, or the
  // attribute stack keeps growing.
  glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT);
  glDisable(GL_LIGHTING);
  if (FLinePattern != 0xFFFF) {
    glEnable(GL_LINE_STIPPLE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // With factor 1 each pattern bit covers one pixel: 0xCCCC gives two pixels off and two on,
    // repeated. Blending is on for stippled lines even when the colour is opaque.
    glLineStipple(1, FLinePattern);
  }
  if (FAntiAliased)
    glEnable(GL_LINE_SMOOTH);
  else
    glDisable(GL_LINE_SMOOTH);
  glLineWidth(FLineWidth);
  const TVector& color = FLineColor->Color();
  if (color.W != 1) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4fv(&color.X);
  } else {
    // The three-component call sets alpha to 1, so nothing of an earlier alpha remains.
    glColor3fv(&color.X);
  }
}

void TNuvLineBase::RevertLineStyle() const { glPopAttrib(); }

// ---------------------------------------------------------------------------------------
// TNuvLinesNode, TNuvLinesNodes

TNuvLinesNode::TNuvLinesNode(TCollection* collection) : TNuvNode(collection) {
  const TNuvLines* lines = Lines();
  // A node created outside of lines has no colour to take over and starts blue. Later changes of
  // its colour go to the collection, which decides whether to pass them on.
  FColor = std::make_unique<TNuvColor>(this, lines ? lines->NodeColor()->Color() : TVector{0, 0, 1, 1},
                                       [this](TObject*) {
                                         if (auto* nodes = dynamic_cast<TNuvNodes*>(Collection())) nodes->SignalChange();
                                       });
}

TNuvLinesNode::~TNuvLinesNode() = default;

TNuvLines* TNuvLinesNode::Lines() const {
  return Collection() ? dynamic_cast<TNuvLines*>(Collection()->GetOwner()) : nullptr;
}

void TNuvLinesNode::SetColor(const TNuvColor* value) { FColor->Assign(const_cast<TNuvColor*>(value)); }

bool TNuvLinesNode::IsColorStored() const {
  const TNuvLines* lines = Lines();
  // Without lines there is no default to compare with, so the colour must be stored.
  return !lines || !Vec4Equal(FColor->Color(), lines->NodeColor()->Color());
}

void TNuvLinesNode::Assign(TPersistent* source) {
  TNuvNode::Assign(source);
  if (auto* src = dynamic_cast<TNuvLinesNode*>(source)) FColor->SetColor(src->FColor->Color());
}

void TNuvLinesNodes::SignalChange() {
  // Signals inside an open update stop here, so a batch such as the one in NodeColorChanged does
  // not invalidate the geometry once per node.
  if (UpdateCount() != 0) return;
  if (auto* owner = dynamic_cast<TNuvBaseSceneObject*>(GetOwner())) owner->GeometryChanged();
}

// ---------------------------------------------------------------------------------------
// TNuvLines

TNuvLines::TNuvLines(TComponent* owner)
    : TNuvLineBase(owner),
      FNodes(std::make_unique<TNuvLinesNodes>(this)),
      FNodeColor(std::make_unique<TNuvColor>(this, TVector{0, 0, 1, 1}, [this](TObject*) { NodeColorChanged(); })),
      FNURBSKnots(std::make_unique<TSingleList>()) {}

TNuvLines::~TNuvLines() {
  // Left to the compiler, members would go in reverse order of declaration, the node colour before
  // the nodes. Here the nodes go first, while the colour they look up through Lines() still
  // exists.
  FNodes.reset();
  FNodeColor.reset();
  FNURBSKnots.reset();
}

void TNuvLines::SetNodes(TNuvLinesNodes* value) {
  FNodes->Assign(value);
  GeometryChanged();
}

void TNuvLines::SetNodesAspect(TLineNodesAspect value) {
  StoreAndSignal(FNodesAspect, value, [this] { GeometryChanged(); });
}
void TNuvLines::SetSplineMode(TLineSplineMode value) {
  StoreAndSignal(FSplineMode, value, [this] { GeometryChanged(); });
}

void TNuvLines::SetDivision(int value) {
  if (value == FDivision) return;
  // EmitCurve divides by this value, so 0 and negative input become 1.
  FDivision = std::max(value, 1);
  GeometryChanged();
}

void TNuvLines::SetOptions(TLinesOptions value) {
  FOptions = value;
  GeometryChanged();
}

void TNuvLines::SetNodeSize(float value) {
  // The test is false for NaN as well, which therefore also becomes 1.
  FNodeSize = value > 0 ? value : 1;
  GeometryChanged();
}

void TNuvLines::SetNodeColor(const TNuvColor* value) {
  FNodeColor->SetColor(value->Color());  // through NodeColorChanged
  GeometryChanged();
}

void TNuvLines::Loaded() {
  TNuvLineBase::Loaded();
  // A stream reads the nodes before NodeColor, and reading a colour does not signal: the
  // nodes that still have the previous colour follow the one read, as on a change.
  if (!Vec4Equal(FNodeColor->Color(), FPreviousNodeColor)) NodeColorChanged();
}

// Recolours the nodes that still equal the previous node colour. With blue before and red now,
// blue nodes turn red and a green one stays green; a node set to blue by hand cannot be told apart
// and turns red too.
void TNuvLines::NodeColorChanged() {
  const TVector& color = FNodeColor->Color();
  FNodes->BeginUpdate();
  for (int i = 0; i < FNodes->Count(); ++i) {
    TNuvColor* c = FNodes->Items(i)->Color();
    if (Vec4Equal(c->Color(), FPreviousNodeColor)) c->SetColor(color);
  }
  // Only after the loop, which compares against the old value.
  FPreviousNodeColor = color;
  FNodes->EndUpdate();
}

void TNuvLines::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvLines*>(source)) {
    // The node colour first and without recolouring: the copied nodes keep their colours.
    FNodeColor->SetInitialColor(src->FNodeColor->Color());
    FPreviousNodeColor = src->FNodeColor->Color();
    SetNodes(src->FNodes.get());
    FNodesAspect = src->FNodesAspect;
    FDivision = src->FDivision;
    FSplineMode = src->FSplineMode;
  }
  // Reached for every source: another kind of line base still hands over its appearance, and other
  // classes are left to the base.
  TNuvLineBase::Assign(source);
}

// Measured from the origin, not from the middle of the nodes: nodes at x 2 and 5 give 5, a box
// from -5 to 5. No nodes give zero extents.
TVector TNuvLines::UnscaledHalfExtents() const {
  TVector extents{0, 0, 0, 0};
  for (int i = 0; i < FNodes->Count(); ++i) {
    const TVector& c = FNodes->Items(i)->Coords();
    extents.X = std::max(extents.X, std::fabs(c.X));
    extents.Y = std::max(extents.Y, std::fabs(c.Y));
    extents.Z = std::max(extents.Z, std::fabs(c.Z));
  }
  return extents;
}

void TNuvLines::EmitGeometry(TRenderContextInfo& rci) {
  const int count = FNodes->Count();
  // A single node gets neither a line nor a marker.
  if (count < 2) return;
  ApplyLineStyle();
  try {
    EmitCurve();
  } catch (...) {
    // The attribute stack must be balanced on the way out of a failed draw too.
    RevertLineStyle();
    throw;
  }
  RevertLineStyle();
  // Drawn after the style is reverted, so that stipple, width and line colour do not reach the
  // markers.
  if (FNodesAspect != lnaInvisible) EmitMarkers(rci);
}

void TNuvLines::EmitCurve() {
  const int count = FNodes->Count();
  const bool colored = (FOptions >> loUseNodeColorForLines) & 1u;
  const bool bezier = FSplineMode == lsmBezierSpline, nurbs = FSplineMode == lsmNURBSCurve;
  std::vector<TAffineVector> points;
  if (bezier || nurbs) {
    // The evaluator and GLU read the control points with a stride of three floats, so the
    // coordinates are gathered into one packed array.
    points.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) points[static_cast<std::size_t>(i)] = FNodes->Items(i)->Affine();
  }
  // One evaluator control point per node: more than the driver's highest order would be
  // refused with an error, so such a curve is not drawn (with one division the line is the
  // nodes' polyline, which needs no evaluator).
  const bool bezierCurve = bezier && count <= MaxEvalOrder();
  if (bezierCurve) {
    glPushAttrib(GL_EVAL_BIT);
    // The node count is the order of the curve: four nodes make one cubic that touches only the
    // first and last node, the inner two just pull it.
    glMap1f(GL_MAP1_VERTEX_3, 0, 1, 3, count, &points[0].X);
    glEnable(GL_MAP1_VERTEX_3);
  }
  // The strip is left out for a NURBS curve, drawn further down, and for a Bezier curve with too
  // many nodes. With division 1 both fall back to the polyline through the nodes.
  if (!(nurbs && FDivision >= 2) && !(bezier && !bezierCurve && FDivision > 1)) {
    glBegin(GL_LINE_STRIP);
    if (FDivision > 1 && FSplineMode == lsmCubicSpline) {
      const std::unique_ptr<TCubicSpline> spline = FNodes->CreateSpline();
      const float step = 1.0f / static_cast<float>(FDivision);
      // The spline parameter is 1 per node interval. Three nodes with division 10 let a run from 0
      // to 20, which gives 21 vertices, with node 1 at a = 10. The end is included so that the
      // curve reaches the last node.
      for (int a = 0; a <= (count - 1) * FDivision; ++a) {
        if (colored) {
          // The interval of this vertex: with division 10, a = 13 gives b = 1 and blends 0.3 of
          // the way from node 1 to node 2. The very last vertex has no following node and takes
          // its own node's colour.
          const int b = a / FDivision;
          const TVector& from = FNodes->Items(b)->Color()->Color();
          const TVector c = b + 1 < count
                                ? Vec4Interpolate(from, FNodes->Items(b + 1)->Color()->Color(),
                                                  static_cast<float>(a % FDivision) * step)
                                : from;
          glColor4fv(&c.X);
        }
        const TAffineVector p = spline->EvaluateAffine(static_cast<float>(a) * step);
        glVertex3fv(&p.X);
      }
    } else if (FDivision > 1 && bezier) {
      // Here the division counts segments over the whole curve, not per node interval, and node
      // colours are not sent.
      for (int a = 0; a <= FDivision; ++a) glEvalCoord1f(static_cast<float>(a) / static_cast<float>(FDivision));
    } else {
      for (int i = 0; i < count; ++i) {
        const TNuvLinesNode* node = FNodes->Items(i);
        if (colored) glColor4fv(&node->Color()->Color().X);
        glVertex3fv(node->DataPointer());
      }
    }
    glEnd();
  }
  if (nurbs && FDivision >= 2 && NURBSOrder > 0 && FNURBSKnots->Count() > 0) {
    const TScopedNurbs renderer;
    // GLU takes knot count - order control points from the node array and reads no
    // further: a longer knot list would make it read past the nodes. Knots must not decrease.
    const int knots = FNURBSKnots->Count();
    // With order 4 and 7 nodes, 11 knots use all the nodes, 10 use the first six, and 12 would
    // need an eighth and are refused.
    bool valid = renderer.Get() && knots > NURBSOrder && knots - NURBSOrder <= count && NURBSOrder <= MaxEvalOrder();
    for (int i = 1; valid && i < knots; ++i) valid = FNURBSKnots->List()[i] >= FNURBSKnots->List()[i - 1];
    if (valid) {
      // Under GLU's default sampling method this is the longest allowed segment in pixels, so a
      // larger value gives a coarser curve. The division only switches the curve on and does not
      // set its smoothness.
      gluNurbsProperty(renderer.Get(), GLU_SAMPLING_TOLERANCE, NURBSTolerance);
      gluNurbsProperty(renderer.Get(), GLU_DISPLAY_MODE, GLU_FILL);
      gluBeginCurve(renderer.Get());
      gluNurbsCurve(renderer.Get(), knots, FNURBSKnots->List(), 3, &points[0].X, NURBSOrder, GL_MAP1_VERTEX_3);
      gluEndCurve(renderer.Get());
    }
  }
  // Pairs with the push above under the same condition and takes the evaluator map's enable back.
  if (bezierCurve) glPopAttrib();
}

void TNuvLines::EmitMarkers(TRenderContextInfo& rci) {
  glPushAttrib(GL_ENABLE_BIT);
  // When blending is to be skipped, the caller's blend state stays as it is.
  if (!rci.SkipBlending) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  for (int i = 0; i < FNodes->Count(); ++i) {
    const TNuvLinesNode* node = FNodes->Items(i);
    // Markers are drawn around the origin and moved to their node; saving the matrix keeps the
    // moves from adding up from node to node.
    glPushMatrix();
    glTranslatef(node->X(), node->Y(), node->Z());
    switch (FNodesAspect) {
      case lnaAxes: DrawAxesLines(rci, 0xCCCC, FNodeSize / 2); break;
      case lnaCube: EmitWireframeCube(false, node->Color()->Color(), FNodeSize); break;
      case lnaDodecahedron:
        SetMaterialColorsCached(GL_FRONT, ColorBlack, TVector{0.2f, 0.2f, 0.2f, 1}, node->Color()->Color(), ColorBlack,
                                0);
        if (FNodeSize != 1) {
          glPushMatrix();
          glScalef(FNodeSize, FNodeSize, FNodeSize);
          EmitDodecahedron();
          glPopMatrix();
        } else {
          EmitDodecahedron();
        }
        break;
      default:
        // Both stacks are unwound before the assertion, because throwing from it would skip the
        // pops below.
        glPopMatrix();
        glPopAttrib();
        NUV_ASSERT_RULE(false, "the nodes aspect must be one of the declared aspects");
    }
    glPopMatrix();
  }
  glPopAttrib();
}

// =======================================================================================
// Start-up: the lines

namespace {

const struct TNuvLinesStartUp {
  TNuvLinesStartUp() {
    RegisterSceneObjectClass<TNuvLines>();
  }
} gLinesStartUp;

}  // namespace

// Named by the hub unit's start-up anchor, so that a program linking the library keeps
// this object, and with it the registrations above.
extern "C" void NuvLinesStartUpAnchor() {}

}  // namespace nuv
