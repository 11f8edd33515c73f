/*
 * Draws a cube, a pyramid with its top cut off, a dodecahedron and a teapot through fixed-function
 * OpenGL, and registers their classes at start-up. Property setters store a value and signal
 * GeometryChanged; EmitGeometry later turns the stored fields into vertices, normals and, except
 * for the dodecahedron, texture coordinates. The cube and the frustrum also copy their fields in
 * Assign and stream their sizes as one binary block, whose reader and writer must agree on order.
 * The cube alone answers ray hits and builds a silhouette here, from the same half extents it
 * draws with.
 */
#include <Nuv/NuvSolids.h>

#include <cmath>

#include "NuvTeapotData.h"
#include "OpenGL12Calls.h"
#include <Nuv/NuvStore.h>
#include <Nuv/XOpenGL.h>

namespace nuv {

// =======================================================================================
// Cube, frustrum, dodecahedron and teapot

namespace {

// One corner of a face: its texture coordinate, then its position.
void Corner(const TTexPoint& st, float x, float y, float z) {
  // The texture coordinate has to come first: glVertex3f issues the vertex with whatever
  // coordinate is current at that moment.
  MtTexCoord2fv(&st.S);
  glVertex3f(x, y, z);
}

// The first digit is S, the second T.
constexpr TTexPoint kTex00{0, 0}, kTex10{1, 0}, kTex01{0, 1}, kTex11{1, 1};

}  // namespace

// TNuvCube ------------------------------------------------------------------------------

TNuvCube::TNuvCube(TComponent* owner) : TNuvSceneObject(owner) { FObjectStyle |= sfDirectRender; }

// Shared by the three size setters; an unchanged value returns early, so it does not signal a
// rebuild.
void TNuvCube::SetSize(float& field, float value) {
  if (value == field) return;
  field = value;
  GeometryChanged();
}

void TNuvCube::SetCubeWidth(float value) { SetSize(FCubeWidth, value); }
void TNuvCube::SetCubeHeight(float value) { SetSize(FCubeHeight, value); }
void TNuvCube::SetCubeDepth(float value) { SetSize(FCubeDepth, value); }

void TNuvCube::SetParts(TCubeParts value) {
  StoreAndSignal(FParts, value, [this] { GeometryChanged(); });
}

void TNuvCube::SetNormalDirection(TNormalDirection value) {
  StoreAndSignal(FNormalDirection, value, [this] { GeometryChanged(); });
}

void TNuvCube::DefineProperties(TFiler& filer) {
  TNuvSceneObject::DefineProperties(filer);
  // A 1 x 1 x 1 cube writes no block; one differing size is enough to write all three.
  const bool hasData = FCubeWidth != 1 || FCubeHeight != 1 || FCubeDepth != 1;
  filer.DefineBinaryProperty(
      "CubeSize",
      [this](TStream& stream) {
        // Raw floats in the order width, height, depth, as the writer below lays them out. The
        // fields are set directly, so the three sizes cost one GeometryChanged instead of three.
        float sizes[3];
        stream.ReadBuffer(sizes, sizeof sizes);
        FCubeWidth = sizes[0];
        FCubeHeight = sizes[1];
        FCubeDepth = sizes[2];
        GeometryChanged();
      },
      [this](TStream& stream) {
        const float sizes[3] = {FCubeWidth, FCubeHeight, FCubeDepth};
        stream.WriteBuffer(sizes, sizeof sizes);
      },
      hasData);
}

void TNuvCube::Assign(TPersistent* source) {
  // A source of another class skips the cube's fields but still reaches the inherited Assign.
  if (auto* src = dynamic_cast<TNuvCube*>(source)) {
    FCubeWidth = src->FCubeWidth;
    FCubeHeight = src->FCubeHeight;
    FCubeDepth = src->FCubeDepth;
    FParts = src->FParts;
    FNormalDirection = src->FNormalDirection;
    GeometryChanged();
  }
  TNuvSceneObject::Assign(source);
}

TVector TNuvCube::UnscaledHalfExtents() const { return {FCubeWidth * 0.5f, FCubeHeight * 0.5f, FCubeDepth * 0.5f, 0}; }

// Works in the cube's own frame: for each axis direction the ray advances along, it finds where
// the ray crosses the face it would enter by, and accepts the point if it lies within the cube.
// Both output pointers may be null.
bool TNuvCube::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint, TVector* hitNormal) {
  const TVector s = AbsToLocal(rayStart);
  TVector v = AbsToLocal(rayVector);
  // A direction has no W; clearing it before normalising keeps it out of the length.
  v.W = 0;
  Vec4Normalize(v);
  const TAffineVector start{s.X, s.Y, s.Z}, direction{v.X, v.Y, v.Z};
  static const TAffineVector axes[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const float sizes[6] = {FCubeWidth, FCubeHeight, FCubeDepth, FCubeWidth, FCubeHeight, FCubeDepth};
  for (int i = 0; i < 6; ++i) {
    const float along = Vec3Dot(axes[i], direction);
    // Skips faces the ray would leave by and those parallel to it, which also keeps the division
    // below from a zero divisor.
    if (!(along > 0)) continue;
    // The entry face lies at minus half the size along axes[i]. For a unit cube, start (0,0,5) and
    // direction (0,0,-1), axis (0,0,-1) gives t = -(-5 + 0.5) / 1 = 4.5, so p.Z = 0.5.
    const float t = -(Vec3Dot(axes[i], start) + sizes[i] * 0.5f) / along;
    const TAffineVector p = Vec3Combine(start, direction, 1, t);
    // The factor is slightly above one half because p lies on a face and rounding may put that
    // coordinate just outside it.
    if (std::fabs(p.X) <= 0.5001f * FCubeWidth && std::fabs(p.Y) <= 0.5001f * FCubeHeight &&
        std::fabs(p.Z) <= 0.5001f * FCubeDepth) {
      if (hitPoint) *hitPoint = LocalToAbs(TVector{p.X, p.Y, p.Z, 1});
      // The face's outward normal is opposite to the axis the ray advances along; W = 0 keeps
      // translation out of the transform.
      if (hitNormal) *hitNormal = LocalToAbs(TVector{-axes[i].X, -axes[i].Y, -axes[i].Z, 0});
      return true;
    }
  }
  return false;
}

// Disabled parts are left out, as in EmitGeometry. The corner orders in the two methods match and
// must be changed together; FNormalDirection plays no part here.
std::unique_ptr<TNuvSilhouette> TNuvCube::BuildSilhouette(const TSilhouetteRequest& request) {
  const float w = FCubeWidth * 0.5f, h = FCubeHeight * 0.5f, d = FCubeDepth * 0.5f;
  TConnectivity connectivity(true);
  // The faces' corners as they are drawn: counter-clockwise seen from outside.
  if (FParts & cpFront) connectivity.AddQuad({w, h, d}, {-w, h, d}, {-w, -h, d}, {w, -h, d});
  if (FParts & cpBack) connectivity.AddQuad({w, h, -d}, {w, -h, -d}, {-w, -h, -d}, {-w, h, -d});
  if (FParts & cpLeft) connectivity.AddQuad({-w, h, d}, {-w, h, -d}, {-w, -h, -d}, {-w, -h, d});
  if (FParts & cpRight) connectivity.AddQuad({w, h, d}, {w, -h, d}, {w, -h, -d}, {w, h, -d});
  if (FParts & cpTop) connectivity.AddQuad({-w, h, -d}, {-w, h, d}, {w, h, d}, {w, h, -d});
  if (FParts & cpBottom) connectivity.AddQuad({-w, -h, -d}, {w, -h, -d}, {w, -h, d}, {-w, -h, d});
  std::unique_ptr<TNuvSilhouette> silhouette;
  connectivity.CreateSilhouette(request, silhouette, false);
  return silhouette;
}

void TNuvCube::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const float w = FCubeWidth * 0.5f, h = FCubeHeight * 0.5f, d = FCubeDepth * 0.5f;
  // Flips the normals only. The corner order stays the same, so ndInside changes lighting but not
  // which side counts as front-facing.
  const float n = FNormalDirection == ndInside ? -1.0f : 1.0f;
  glBegin(GL_QUADS);
  if (FParts & cpFront) {
    glNormal3f(0, 0, n);
    Corner(kTex11, w, h, d);
    Corner(kTex01, -w, h, d);
    Corner(kTex00, -w, -h, d);
    Corner(kTex10, w, -h, d);
  }
  if (FParts & cpBack) {
    glNormal3f(0, 0, -n);
    // S runs from +X to -X on this face, since +X is on the left when seen from behind; the
    // texture thus appears unmirrored from outside.
    Corner(kTex01, w, h, -d);
    Corner(kTex00, w, -h, -d);
    Corner(kTex10, -w, -h, -d);
    Corner(kTex11, -w, h, -d);
  }
  if (FParts & cpLeft) {
    glNormal3f(-n, 0, 0);
    Corner(kTex11, -w, h, d);
    Corner(kTex01, -w, h, -d);
    Corner(kTex00, -w, -h, -d);
    Corner(kTex10, -w, -h, d);
  }
  if (FParts & cpRight) {
    glNormal3f(n, 0, 0);
    Corner(kTex01, w, h, d);
    Corner(kTex00, w, -h, d);
    Corner(kTex10, w, -h, -d);
    Corner(kTex11, w, h, -d);
  }
  if (FParts & cpTop) {
    glNormal3f(0, n, 0);
    Corner(kTex01, -w, h, -d);
    Corner(kTex00, -w, h, d);
    Corner(kTex10, w, h, d);
    Corner(kTex11, w, h, -d);
  }
  if (FParts & cpBottom) {
    glNormal3f(0, -n, 0);
    Corner(kTex00, -w, -h, -d);
    Corner(kTex10, w, -h, -d);
    Corner(kTex11, w, -h, d);
    Corner(kTex01, -w, -h, d);
  }
  glEnd();
}

// TNuvFrustrum --------------------------------------------------------------------------

TNuvFrustrum::TNuvFrustrum(TComponent* owner) : TNuvSceneObject(owner) {}

// Negative values are ignored. The cut must not lie above the apex, so lowering the apex pulls the
// height down with it: apex 0.3 on a height of 0.5 leaves both at 0.3, a full pyramid.
void TNuvFrustrum::SetApexHeight(float value) {
  if (value == FApexHeight || value < 0) return;
  FApexHeight = value;
  if (FHeight > value) FHeight = value;
  GeometryChanged();
}

void TNuvFrustrum::SetBaseDepth(float value) {
  if (value == FBaseDepth || value < 0) return;
  FBaseDepth = value;
  GeometryChanged();
}

void TNuvFrustrum::SetBaseWidth(float value) {
  if (value == FBaseWidth || value < 0) return;
  FBaseWidth = value;
  GeometryChanged();
}

void TNuvFrustrum::SetHeight(float value) {
  if (value == FHeight || value < 0) return;
  FHeight = value;
  // The same rule from the other side: height 2 under an apex of 1 raises the apex to 2.
  if (FApexHeight < value) FApexHeight = value;
  GeometryChanged();
}

void TNuvFrustrum::SetParts(TFrustrumParts value) {
  StoreAndSignal(FParts, value, [this] { GeometryChanged(); });
}

void TNuvFrustrum::SetNormalDirection(TNormalDirection value) {
  StoreAndSignal(FNormalDirection, value, [this] { GeometryChanged(); });
}

void TNuvFrustrum::DefineProperties(TFiler& filer) {
  TNuvSceneObject::DefineProperties(filer);
  // These are the sizes for which no block is written; the height's is 0.5, the others' 1.
  const bool hasData = FApexHeight != 1 || FBaseDepth != 1 || FBaseWidth != 1 || FHeight != 0.5f;
  filer.DefineBinaryProperty(
      "FrustrumSize",
      [this](TStream& stream) {
        float sizes[4];
        stream.ReadBuffer(sizes, sizeof sizes);
        // Order: apex height, base depth, base width, height. Storing directly avoids the setters'
        // dragging, which could alter one height while the other still holds its old value.
        FApexHeight = sizes[0];
        FBaseDepth = sizes[1];
        FBaseWidth = sizes[2];
        FHeight = sizes[3];
        GeometryChanged();
      },
      [this](TStream& stream) {
        const float sizes[4] = {FApexHeight, FBaseDepth, FBaseWidth, FHeight};
        stream.WriteBuffer(sizes, sizeof sizes);
      },
      hasData);
}

void TNuvFrustrum::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvFrustrum*>(source)) {
    FApexHeight = src->FApexHeight;
    FBaseDepth = src->FBaseDepth;
    FBaseWidth = src->FBaseWidth;
    FHeight = src->FHeight;
    FParts = src->FParts;
    FNormalDirection = src->FNormalDirection;
    GeometryChanged();
  }
  TNuvSceneObject::Assign(source);
}

void TNuvFrustrum::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const float w = FBaseWidth * 0.5f, d = FBaseDepth * 0.5f;
  // Half extents of the cut, shrinking linearly from the base to zero at the apex. With apex 1,
  // height 0.5 and width 1, w = 0.5 gives tw = 0.25.
  const float tw = (FApexHeight - FHeight) * w / FApexHeight, td = (FApexHeight - FHeight) * d / FApexHeight;
  // The base lies at y = 0 and the cut at y = hh, so unlike the cube this solid is not centred on
  // its origin.
  const float hh = FHeight;
  const float n = FNormalDirection == ndInside ? -1.0f : 1.0f;
  glBegin(GL_QUADS);
  if (FParts & (fpFront | fpBack)) {
    // The slope's angle to the base, taken from the whole pyramid since cutting it leaves the
    // slope unchanged. Apex 1 and d = 0.5 give cosine 0.447 and sine 0.894; the normal (0, 0.447,
    // 0.894) is perpendicular to the slope (0, 1, -0.5).
    const float a = std::atan(FApexHeight / d);
    const float s = std::sin(a), c = std::cos(a);
    if (FParts & fpFront) {
      glNormal3f(0, n * c, n * s);
      Corner(kTex11, tw, hh, td);
      Corner(kTex01, -tw, hh, td);
      Corner(kTex00, -w, 0, d);
      Corner(kTex10, w, 0, d);
    }
    if (FParts & fpBack) {
      glNormal3f(0, n * c, -n * s);
      Corner(kTex01, tw, hh, -td);
      Corner(kTex00, w, 0, -d);
      Corner(kTex10, -w, 0, -d);
      Corner(kTex11, -tw, hh, -td);
    }
  }
  if (FParts & (fpLeft | fpRight)) {
    // The side faces lean over the width, so w replaces d; the two angles differ unless the base
    // is square.
    const float a = std::atan(FApexHeight / w);
    const float s = std::sin(a), c = std::cos(a);
    if (FParts & fpLeft) {
      glNormal3f(-n * s, n * c, 0);
      Corner(kTex11, -tw, hh, td);
      Corner(kTex01, -tw, hh, -td);
      Corner(kTex00, -w, 0, -d);
      Corner(kTex10, -w, 0, d);
    }
    if (FParts & fpRight) {
      glNormal3f(n * s, n * c, 0);
      Corner(kTex01, tw, hh, td);
      Corner(kTex00, w, 0, d);
      Corner(kTex10, w, 0, -d);
      Corner(kTex11, tw, hh, -td);
    }
  }
  // At full height tw and td are zero and the top would shrink to a point, so no quad is sent.
  if ((FParts & fpTop) && FHeight < FApexHeight) {
    glNormal3f(0, n, 0);
    Corner(kTex01, -tw, hh, -td);
    Corner(kTex00, -tw, hh, td);
    Corner(kTex10, tw, hh, td);
    Corner(kTex11, tw, hh, -td);
  }
  if (FParts & fpBottom) {
    glNormal3f(0, -n, 0);
    Corner(kTex00, -w, 0, -d);
    Corner(kTex10, w, 0, -d);
    Corner(kTex11, w, 0, d);
    Corner(kTex01, -w, 0, d);
  }
  glEnd();
}

// Dodecahedron --------------------------------------------------------------------------

namespace {

// Faces holds indices into Vertices, five per face in winding order; Normals runs parallel to
// Faces.
struct TDodecahedron {
  TAffineVector Vertices[20];
  int Faces[12][5];
  TAffineVector Normals[12];
};

const TDodecahedron& Dodecahedron() {
  // Built on the first call and shared by later ones; the language makes this initialisation
  // happen once even with several threads.
  static const TDodecahedron shape = [] {
    // The golden ratio and its reciprocal. They put the vertices at one distance from the centre:
    // phi² + psi² = 3, the same as 1 + 1 + 1 for the cube corners.
    constexpr float phi = 1.618034f, psi = 0.618034f;
    TDodecahedron d{{{-phi, 0, psi}, {-phi, 0, -psi}, {phi, 0, -psi}, {phi, 0, psi}, {psi, -phi, 0},
                     {-psi, -phi, 0}, {-psi, phi, 0}, {psi, phi, 0}, {0, psi, -phi}, {0, -psi, -phi},
                     {0, -psi, phi}, {0, psi, phi}, {-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1},
                     {-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
                    {{0, 12, 10, 11, 16}, {1, 17, 8, 9, 13}, {2, 14, 9, 8, 18}, {3, 19, 11, 10, 15},
                     {4, 14, 2, 3, 15}, {5, 12, 0, 1, 13}, {6, 17, 1, 0, 16}, {7, 19, 3, 2, 18},
                     {8, 17, 6, 7, 18}, {9, 14, 4, 5, 13}, {10, 12, 5, 4, 15}, {11, 19, 7, 6, 16}},
                    {}};
    // (C - B) x (A - B) of each face (A, B, C, D, E): outwards.
    for (int f = 0; f < 12; ++f) {
      const TAffineVector& a = d.Vertices[d.Faces[f][0]];
      const TAffineVector& b = d.Vertices[d.Faces[f][1]];
      const TAffineVector& c = d.Vertices[d.Faces[f][2]];
      // Three corners suffice because a face is flat. For face 0 the product is about (-0.764, 0,
      // 1.236), pointing away from the centre; reversing a face's index order would turn its
      // normal inwards.
      d.Normals[f] = Vec3Normalized(Vec3Cross(Vec3Sub(c, b), Vec3Sub(a, b)));
    }
    return d;
  }();
  return shape;
}

}  // namespace

void EmitDodecahedron() {
  const TDodecahedron& d = Dodecahedron();
  glPushMatrix();
  // Brings the vertices from a radius of about 1.73 to about 0.52. The matrix push and pop keep
  // the scale from leaking to the caller.
  glScalef(0.3f, 0.3f, 0.3f);
  for (int f = 0; f < 12; ++f) {
    // A fan from the first corner fills the pentagon because it is convex; each face needs its own
    // glBegin, as one fan is one polygon.
    glBegin(GL_TRIANGLE_FAN);
    glNormal3fv(&d.Normals[f].X);
    for (int k = 0; k < 5; ++k) glVertex3fv(&d.Vertices[d.Faces[f][k]].X);
    glEnd();
  }
  glPopMatrix();
}

void TNuvDodecahedron::EmitGeometry(TRenderContextInfo& /*rci*/) { EmitDodecahedron(); }

// TNuvTeapot ----------------------------------------------------------------------------

TNuvTeapot::TNuvTeapot(TComponent* owner) : TNuvSceneObject(owner) {}

void TNuvTeapot::SetGrid(int value) {
  StoreAndSignal(FGrid, value, [this] { GeometryChanged(); });
}

void TNuvTeapot::EmitGeometry(TRenderContextInfo& /*rci*/) {
  // FGrid keeps the value it was given; only the drawing raises it to at least 2.
  const int grid = FGrid < 2 ? 2 : FGrid;
  static const GLfloat texture[2][2][2] = {{{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}};
  glPushMatrix();
  // The calls act on points in reverse order: scale first, then turn the patches' Z axis up to Y,
  // then lower the result by 0.25.
  glTranslatef(0, -0.25f, 0);
  glRotatef(-90, 1, 0, 0);
  glScalef(0.15f, 0.15f, 0.15f);
  // Covers the enables, evaluator grid and front-face setting changed below. The control points
  // loaded by glMap2f are not among the saved attributes.
  glPushAttrib(GL_ENABLE_BIT | GL_EVAL_BIT | GL_POLYGON_BIT);
  // Paired with the call after the loop; keep the two balanced.
  InvertFrontFace();
  // The evaluator derives normals from the surface itself, so no normal map is loaded.
  glEnable(GL_AUTO_NORMAL);
  glEnable(GL_MAP2_VERTEX_3);
  glEnable(GL_MAP2_TEXTURE_COORD_2);
  const auto evaluate = [grid](const GLfloat (*points)[4][3]) {
    // Strides count floats: 3 steps to the next point in a row (u), 12 to the next row of four
    // (v).
    glMap2f(GL_MAP2_VERTEX_3, 0, 1, 3, 4, 0, 1, 12, 4, &points[0][0][0]);
    glEvalMesh2(GL_FILL, 0, grid, 0, grid);
  };
  for (int p = 0; p < kTeapotPatchCount; ++p) {
    GLfloat patch[4][4][3], mirror[4][4][3];
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) patch[j][k][c] = kTeapotPoints[kTeapotPatches[p][j * 4 + k]][c];
    glMapGrid2f(grid, 0, 1, grid, 0, 1);
    // Two by two points interpolate S along u and T along v from 0 to 1. The map stays loaded for
    // the mirrored copies, so each of them carries the whole texture too.
    glMap2f(GL_MAP2_TEXTURE_COORD_2, 0, 1, 2, 2, 0, 1, 4, 2, &texture[0][0][0]);
    evaluate(patch);
    // The other quarters of the body by reflection: y negated (columns reversed so the
    // winding stays), and for the first six patches x negated, and both.
    const auto reflect = [&](bool reverse, float sx, float sy) {
      // One negated axis turns the winding round, and reading columns as 3 - k turns it back.
      // Negating both axes is a half turn, which keeps the winding, so that copy is not reversed.
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) {
          const GLfloat* q = patch[j][reverse ? 3 - k : k];
          mirror[j][k][0] = q[0] * sx;
          mirror[j][k][1] = q[1] * sy;
          mirror[j][k][2] = q[2];
        }
      evaluate(mirror);
    };
    reflect(true, 1, -1);
    // Patches 0 to 5 are thus drawn four times, the later ones twice.
    if (p < 6) {
      reflect(true, -1, 1);
      reflect(false, -1, -1);
    }
  }
  InvertFrontFace();
  glPopAttrib();
  glPopMatrix();
}

// =======================================================================================
// Start-up: the closed solids

namespace {

// The constructor registers the classes during static initialisation. Globals in different source
// files have no fixed order between them, so another file's initialiser cannot count on these
// classes being registered yet.
const struct TNuvSolidsStartUp {
  TNuvSolidsStartUp() {
    RegisterSceneObjectClass<TNuvCube>();
    RegisterSceneObjectClass<TNuvFrustrum>();
    RegisterSceneObjectClass<TNuvDodecahedron>();
    RegisterSceneObjectClass<TNuvTeapot>();
  }
} gSolidsStartUp;

}  // namespace

// Named by the hub unit's start-up anchor, so that a program linking the library keeps
// this object, and with it the registrations above.
extern "C" void NuvSolidsStartUpAnchor() {}

}  // namespace nuv
