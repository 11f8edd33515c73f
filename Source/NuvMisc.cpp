/*
 * Carries property changes up to the components that react to them, and holds the helpers for
 * files, cached OpenGL state and node outlines. A coordinate setter stores its value and signals;
 * the signal climbs from owner to owner until one cannot receive it, or goes straight to an owner
 * that takes coordinate changes itself. Node edits reach their owner through the collection. An
 * outline, or the spline through it, is fed to the GLU tessellator, whose callbacks send vertices
 * to OpenGL and find their shared state through a thread-local pointer. The capability cache
 * belongs to the caller, while the winding flag is shared by the whole process.
 */
#include <Nuv/NuvMisc.h>

#include <Nuv/ApplicationFileIO.h>
#include <Nuv/NuvStore.h>
#include "OpenGL12Calls.h"
#include <Nuv/Spline.h>
#include <Nuv/XOpenGL.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace nuv {

// ---------------------------------------------------------------------------------------
// Update-able objects and components

void TNuvUpdateAbleObject::SignalChange(TObject* /*sender*/) {
  if (FUpdateCount != 0 || !FOwner) return;
  // The owner is a plain TPersistent, so the kinds that can receive a signal are found by cast. An
  // owner of another kind is passed over and OnChanged still fires. The sender handed on is this
  // object, so an owner sees its direct child and not the origin of the change.
  if (auto* obj = dynamic_cast<TNuvUpdateAbleObject*>(FOwner))
    obj->SignalChange(this);
  else if (auto* comp = dynamic_cast<TNuvUpdateAbleComponent*>(FOwner))
    comp->SignalChange(this);
  if (OnChanged) OnChanged(this);
}

void TNuvUpdateAbleObject::EndUpdate() {
  NUV_ASSERT_MSG(FUpdateCount > 0, "Unbalanced Begin/EndUpdate");
  // With two open updates the first call goes from 2 to 1 silently and the second from 1 to 0
  // signals, whether or not anything changed in between.
  if (--FUpdateCount == 0) SignalChange(this);
}

void TNuvUpdateAbleComponent::SignalChange(TObject* /*sender*/) {
  // The climb ends at the first owner that is not update-able. A component that has to react
  // overrides this method and calls the base to keep the signal travelling.
  if (auto* owner = dynamic_cast<TNuvUpdateAbleComponent*>(Owner())) owner->SignalChange(this);
}

// ---------------------------------------------------------------------------------------
// Coordinates

TNuvCoordinates::TNuvCoordinates(TPersistent* owner, const TVector& initial, TNuvCoordinatesKind kind)
    : TNuvUpdateAbleObject(owner), FKind(kind), FCoords(initial) {}

void TNuvCoordinates::SignalChange(TObject* sender) {
  // A scene object takes its coordinates' changes directly; nothing else is told.
  if (auto* sceneOwner = dynamic_cast<INuvCoordinatesOwner*>(FOwner)) {
    // This comes before the base's test of the update count, so such an owner is told even inside
    // BeginUpdate and EndUpdate, and OnChanged does not fire.
    sceneOwner->CoordinatesChanged(this);
    return;
  }
  TNuvUpdateAbleObject::SignalChange(sender);
}

void TNuvCoordinates::SetCoordinate(int index, float value) {
  NUV_ASSERT_RULE(index >= 0 && index < 4, "the coordinate index must be 0 to 3");
  // The kind is not applied here: index 3 stores w as given, even for a point.
  StoreAndSignal<srAlways>(FCoords[index], value, [this] { SignalChange(this); });
}

void TNuvCoordinates::SetDirection(float x, float y, float z) {
  NUV_ASSERT_RULE(FKind != ckPoint, "a point has no direction");
  // With w = 0 the translation part of a matrix leaves the direction unchanged.
  StoreAndSignal<srAlways>(FCoords, TVector{x, y, z, 0}, [this] { SignalChange(this); });
}

void TNuvCoordinates::SetDirectionW(float x, float y, float z, float w) {
  NUV_ASSERT_RULE(FKind != ckPoint, "a point has no direction");
  StoreAndSignal<srAlways>(FCoords, TVector{x, y, z, w}, [this] { SignalChange(this); });
}

void TNuvCoordinates::SetPosition(float x, float y, float z) {
  NUV_ASSERT_RULE(FKind != ckVector, "a vector has no position");
  // With w = 1 the translation part of a matrix moves the position.
  StoreAndSignal<srAlways>(FCoords, TVector{x, y, z, 1}, [this] { SignalChange(this); });
}

void TNuvCoordinates::SetValue(const TVector& v) {
  // The copy is corrected before it is stored, so the owner is signalled with the final value: (1,
  // 2, 3, 9) on a ckPoint is stored as (1, 2, 3, 1).
  TVector stored = v;
  if (FKind == ckPoint) stored.W = 1;
  if (FKind == ckVector) stored.W = 0;
  StoreAndSignal<srAlways>(FCoords, stored, [this] { SignalChange(this); });
}

void TNuvCoordinates::MakeUnit() {
  Vec4Normalize(FCoords);
  SignalChange(this);
}

float TNuvCoordinates::Magnitude() const { return Vec3Length(FCoords); }

bool TNuvCoordinates::SameAs(const TVector& v) const { return Vec4Equal(FCoords, v); }

void TNuvCoordinates::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TNuvCoordinates*>(source)) {
    // Just the numbers are taken; the target keeps its own kind and owner. A caller that needs the
    // owner to react must signal afterwards.
    FCoords = other->FCoords;
    return;
  }
  TNuvUpdateAbleObject::Assign(source);
}

void TNuvCoordinates::DefineProperties(TFiler& filer) {
  filer.DefineBinaryProperty(
      "Coordinates", [this](TStream& s) { ReadData(s); }, [this](TStream& s) { WriteData(s); }, true);
}

// Little-endian IEEE singles x, y, z, w. A shorter payload sets only the components it
// covers completely; reading stores without signalling (owners react in Loaded).
void TNuvCoordinates::ReadData(TStream& stream) {
  std::uint8_t bytes[16];
  const std::int64_t got = stream.Read(bytes, 16);
  // With 10 bytes read, x needs 4 and y needs 8, so both are set; z needs 12, so z and w keep
  // their values.
  for (int i = 0; i < 4 && (i + 1) * 4 <= got; ++i) {
    // Built by shifts, so the result does not depend on the machine's byte order. The widening to
    // 32 bits keeps the top byte from being shifted into the sign bit of an int.
    const std::uint32_t bits = bytes[4 * i] | (std::uint32_t{bytes[4 * i + 1]} << 8) |
                               (std::uint32_t{bytes[4 * i + 2]} << 16) | (std::uint32_t{bytes[4 * i + 3]} << 24);
    FCoords[i] = std::bit_cast<float>(bits);
  }
}

void TNuvCoordinates::WriteData(TStream& stream) const {
  std::uint8_t bytes[16];
  for (int i = 0; i < 4; ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(FCoords[i]);
    // Low byte first: 1.0 is 0x3F800000 and is written as 00 00 80 3F, the order ReadData expects.
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
  }
  stream.WriteBuffer(bytes, 16);
}

// ---------------------------------------------------------------------------------------
// Files

void SaveStringToFile(const std::string& fileName, const std::string& text) {
  auto stream = CreateFileStream(fileName, fmCreate);
  stream->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  // Reached once the whole text has been handed over; an exception from the write skips it.
  stream->Commit();
}

std::string LoadStringFromFile(const std::string& fileName) {
  // A missing file and an empty one give the same result, so a caller that must tell them apart
  // has to check for existence itself.
  if (!FileStreamExists(fileName)) return {};
  auto stream = CreateFileStream(fileName, fmOpenRead | fmShareDenyNone);
  const std::int64_t size = stream->Size();
  // The string gets its full length first, since the bytes are read straight into it. A negative
  // size counts as zero.
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  stream->ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  return text;
}

std::int64_t SizeOfFile(const std::string& fileName) {
  if (!FileStreamExists(fileName)) return 0;
  return CreateFileStream(fileName, fmOpenRead | fmShareDenyNone)->Size();
}

int RoundUpToPowerOfTwo(int n) {
  // Above 2^30 the next power would be 2^31, which does not fit an int.
  NUV_ASSERT_RULE(n <= (1 << 30), "the number must be at most 2^30");
  // Handles zero and negative numbers before the cast, which would turn -1 into 4294967295, a
  // value std::bit_ceil has no valid result for.
  if (n <= 1) return 1;
  // 5 gives 8, while 8 is already a power of two and stays 8.
  return static_cast<int>(std::bit_ceil(static_cast<unsigned>(n)));
}

// ---------------------------------------------------------------------------------------
// Capability cache and front face

namespace {
// Must stay in the order of TNuvGLCap, whose value is both the index here and the bit in the mask:
// gcBlend is 2, so it selects GL_BLEND and bit value 4. A new capability has to be added to both
// at the same place.
constexpr unsigned kCapEnums[] = {
    GL_ALPHA_TEST,   GL_AUTO_NORMAL,     GL_BLEND,        GL_COLOR_MATERIAL, GL_CULL_FACE,    GL_DEPTH_TEST,
    GL_DITHER,       GL_FOG,             GL_LIGHTING,     GL_LINE_SMOOTH,    GL_LINE_STIPPLE, GL_LOGIC_OP,
    GL_NORMALIZE,    GL_POINT_SMOOTH,    GL_POLYGON_SMOOTH, GL_POLYGON_STIPPLE, GL_SCISSOR_TEST, GL_STENCIL_TEST,
    GL_TEXTURE_1D,   GL_TEXTURE_2D,      GL_TEXTURE_CUBE_MAP};
// One flag for the process, not one per context. A direct glFrontFace call elsewhere would leave
// it out of step until ResetFrontFace.
bool gFrontFaceClockwise = false;
}  // namespace

unsigned GLCapEnum(TNuvGLCap cap) { return kCapEnums[cap]; }

void EnableCap(TNuvGLCaps& caps, TNuvGLCap cap) {
  // The mask is taken as the truth and OpenGL is not asked. A capability switched by a direct
  // glEnable or glDisable makes the mask stale, and a needed call is then skipped here or in
  // DisableCap.
  if (HasCap(caps, cap)) return;
  glEnable(kCapEnums[cap]);
  caps |= 1u << cap;
}

void DisableCap(TNuvGLCaps& caps, TNuvGLCap cap) {
  if (!HasCap(caps, cap)) return;
  glDisable(kCapEnums[cap]);
  caps &= ~(1u << cap);
}

void InvertFrontFace() {
  // A toggle, so calls must be paired: a second one restores the winding, and nested inversions
  // cancel out.
  gFrontFaceClockwise = !gFrontFaceClockwise;
  glFrontFace(gFrontFaceClockwise ? GL_CW : GL_CCW);
}

void ResetFrontFace() {
  // Sent without looking at the flag, so it also repairs a winding that was changed behind the
  // cache.
  glFrontFace(GL_CCW);
  gFrontFaceClockwise = false;
}

// ---------------------------------------------------------------------------------------
// Nodes

void TNuvNode::SetCoordinate(int index, float value) {
  NUV_ASSERT_RULE(index >= 0 && index < 3, "the coordinate index must be 0 to 2");
  // Stored before the collection is checked, so the node keeps the new value even when the cast
  // below fails and throws.
  FCoords[index] = value;
  auto* nodes = dynamic_cast<TNuvNodes*>(Collection());
  if (!nodes) throw EConvertError("Invalid class typecast");
  nodes->SignalChange();
}

void TNuvNode::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvNode*>(source)) {
    FCoords = src->FCoords;
    return;
  }
  TCollectionItem::Assign(source);
}

std::string TNuvNode::GetDisplayName() const {
  return Format("%.4f; %.4f; %.4f", static_cast<double>(FCoords.X), static_cast<double>(FCoords.Y),
                static_cast<double>(FCoords.Z));
}

TNuvNode* TNuvNodes::AddNode(float x, float y, float z) {
  TNuvNode* node = Add();  // signals once; the values are read only at the next render
  node->FCoords.X = x;
  node->FCoords.Y = y;
  node->FCoords.Z = z;
  return node;
}

void TNuvNodes::SignalChange() {
  // Changes inside an update block stay silent; EndUpdate signals for them when the count returns
  // to zero.
  if (UpdateCount() != 0) return;
  if (auto* owner = dynamic_cast<TNuvUpdateAbleComponent*>(FOwner)) owner->SignalChange(this);
}

void TNuvNodes::Update(TCollectionItem* item) {
  // The collection's own change hook, through which adding a node reaches the owner without
  // AddNode signalling itself.
  TCollection::Update(item);
  SignalChange();
}

void TNuvNodes::EndUpdate() {
  // The base call lowers the count tested on the next line, so it has to come first.
  TCollection::EndUpdate();
  if (UpdateCount() == 0) SignalChange();
}

TAffineVector TNuvNodes::PlaneNormal() const {
  if (Count() < 3) return {0, 0, 0};
  // The first three nodes alone decide the plane, and their order decides its side: reversing them
  // flips the normal.
  const TAffineVector n = Vec4TriangleNormal(Items(0)->Coords(), Items(1)->Coords(), Items(2)->Coords());
  // Three collinear or equal nodes give no plane; their normalised cross product would be
  // NaN, which the tessellator cannot project with.
  if (!std::isfinite(n.X) || !std::isfinite(n.Y) || !std::isfinite(n.Z)) return {0, 0, 0};
  return n;
}

std::unique_ptr<TCubicSpline> TNuvNodes::CreateSpline() const {
  const int n = Count();
  // The spline takes one array per axis, and the null pointer below stands in the place of a
  // fourth. The arrays end with this method, so the spline must not hold on to them.
  std::vector<float> xs(static_cast<std::size_t>(n)), ys(xs.size()), zs(xs.size());
  for (int i = 0; i < n; ++i) {
    const TVector& c = Items(i)->Coords();
    xs[static_cast<std::size_t>(i)] = c.X;
    ys[static_cast<std::size_t>(i)] = c.Y;
    zs[static_cast<std::size_t>(i)] = c.Z;
  }
  return std::make_unique<TCubicSpline>(xs.data(), ys.data(), zs.data(), nullptr, n);
}

namespace {

// The vertex pool of one tessellation: spline points first, combined vertices after them.
// Blocks never move once handed out, since the tessellator keeps the pointers until it has
// emitted its last vertex; a full block is followed by a larger one instead of overrunning.
// The first block is taken on the first request only: an outline that needs no combined
// vertex allocates nothing.
class TTessVertexPool {
public:
  // A zero capacity would make a first block with no room for the vertex that Next is about to
  // hand out.
  explicit TTessVertexPool(std::size_t capacity) : FFirstCapacity(capacity > 0 ? capacity : 16) {}
  TAffineVector* Next() {
    // Both counters start at 0, so the first call allocates. With a first capacity of 4, the fifth
    // request adds a block of 8. The vector of blocks may move its pointers, but the arrays they
    // point to stay where they are.
    if (FUsed == FCapacity) AddBlock(FBlocks.empty() ? FFirstCapacity : FCapacity * 2);
    return &FBlocks.back()[FUsed++];
  }

private:
  void AddBlock(std::size_t capacity) {
    // The vertices are left uninitialised, so whoever calls Next has to fill in all three
    // components.
    FBlocks.push_back(std::make_unique_for_overwrite<TAffineVector[]>(capacity));
    FCapacity = capacity;
    FUsed = 0;
  }
  std::size_t FFirstCapacity;
  std::vector<std::unique_ptr<TAffineVector[]>> FBlocks;
  std::size_t FCapacity = 0, FUsed = 0;
};

// What the callbacks of the tessellation in progress need. One tessellation at a time on
// the rendering thread; no polygon data travels through GLU.
struct TTessState {
  TTessVertexPool* Pool = nullptr;
  GLenum Error = 0;
};
// The callbacks receive no user pointer, so this is how they reach the pool and the error field.
// It is set just while RenderTessellatedPolygon runs.
thread_local TTessState* gTess = nullptr;

void TessBegin(GLenum mode) { glBegin(mode); }
void TessEnd() { glEnd(); }
// The pointer is the one given to gluTessVertex or returned by TessCombine. Node coordinates and
// pool vertices both start with x, y, z as floats, so one callback serves both.
void TessVertex(void* data) { glVertex3fv(static_cast<const GLfloat*>(data)); }
void TessVertexTextured(void* data) {
  const auto* v = static_cast<const GLfloat*>(data);
  // Comes before glVertex3fv, because OpenGL attaches the current texture coordinates at the
  // moment the vertex is sent.
  MtTexCoord2f(v[0], v[1]);
  glVertex3fv(v);
}
// Errors are kept and raised once the tessellator is released: an exception must not
// cross GLU's own frames.
void TessError(GLenum error) {
  // Keeps the first error; later ones in the same tessellation are dropped.
  if (gTess && gTess->Error == 0) gTess->Error = error;
}
void TessCombine(GLdouble coords[3], void* /*vertexData*/[4], GLfloat /*weight*/[4], void** outData) {
  // GLU asks for a new vertex where edges cross or points merge, and reports an error if it gets
  // none. The weights are not needed: the vertex carries nothing but its position, and texture
  // coordinates are taken from x and y.
  TAffineVector* v = gTess->Pool->Next();
  *v = {static_cast<float>(coords[0]), static_cast<float>(coords[1]), static_cast<float>(coords[2])};
  *outData = v;
}

// GLU stores callbacks under one generic function type and calls them with the signature that
// belongs to the enum. The cast hides a mismatch from the compiler, so a callback's parameters
// must be checked by hand.
template <class F> _GLUfuncptr Callback(F* f) { return reinterpret_cast<_GLUfuncptr>(f); }

}  // namespace

void TNuvNodes::RenderTessellatedPolygon(bool textured, const TAffineVector* normal, int splineDivisions,
                                         bool reverseOrder) {
  const int count = Count();
  if (count < 3) return;
  // The tessellator has no answer for infinite or NaN coordinates (it may loop or fail
  // inside its mesh); such an outline draws nothing.
  for (int i = 0; i < count; ++i) {
    const TVector& c = Items(i)->Coords();
    if (!std::isfinite(c.X) || !std::isfinite(c.Y) || !std::isfinite(c.Z)) return;
  }
  GLUtesselator* tess = gluNewTess();
  // The checks above return before the tessellator exists, so they have nothing to release.
  if (!tess) return;
  gluTessCallback(tess, GLU_TESS_BEGIN, Callback(&TessBegin));
  gluTessCallback(tess, GLU_TESS_VERTEX, textured ? Callback(&TessVertexTextured) : Callback(&TessVertex));
  gluTessCallback(tess, GLU_TESS_END, Callback(&TessEnd));
  gluTessCallback(tess, GLU_TESS_ERROR, Callback(&TessError));
  gluTessCallback(tess, GLU_TESS_COMBINE, Callback(&TessCombine));
  if (normal) {
    glNormal3fv(&normal->X);
    // Gives GLU the plane to project onto, while glNormal3fv sets the normal for lighting. A zero
    // normal, as PlaneNormal may return, makes GLU work out the plane itself.
    gluTessNormal(tess, normal->X, normal->Y, normal->Z);
  }

  const bool spline = splineDivisions > 1;
  // With 4 nodes and 8 divisions there are 64 places; the curve uses 25 and the rest serve
  // combined vertices. Without a spline the nodes' own coordinates are used, so the pool holds
  // combined vertices alone.
  TTessVertexPool pool(spline ? static_cast<std::size_t>(splineDivisions) * 2 * static_cast<std::size_t>(count)
                              : static_cast<std::size_t>(count));
  TTessState state{&pool, 0};
  // Saved and put back by release, so a tessellation already running on this thread finds its own
  // state again.
  TTessState* const outer = gTess;
  gTess = &state;
  // Needed on both ways out: the state is a local variable, so gTess must not point to it after
  // the return, and the tessellator must be deleted.
  const auto release = [&] {
    gTess = outer;
    gluDeleteTess(tess);
  };
  try {
    gluTessBeginPolygon(tess, nullptr);
    gluTessBeginContour(tess);
    if (spline) {
      // Created inside the try block, so an exception while building the curve still releases the
      // tessellator.
      const std::unique_ptr<TCubicSpline> s = CreateSpline();
      const float step = 1.0f / static_cast<float>(splineDivisions);
      // With 4 nodes and 8 divisions, last is 24 and step 0.125, so 25 points cover the parameters
      // 0 to 3. The stretch from the last node back to the first is not curved; GLU closes the
      // contour with a straight edge.
      const int last = splineDivisions * (count - 1);
      for (int i = 0; i <= last; ++i) {
        const int k = reverseOrder ? last - i : i;
        // GLU keeps this pointer until the polygon ends, so the point lives in the pool and not in
        // a local variable.
        TAffineVector* v = pool.Next();
        *v = s->EvaluateAffine(static_cast<float>(k) * step);
        TAffineDoubleVector d = Vec3AsDoubles(*v);
        gluTessVertex(tess, &d.X, v);
      }
    } else {
      for (int i = 0; i < count; ++i) {
        TNuvNode* node = Items(reverseOrder ? count - 1 - i : i);
        TAffineDoubleVector d = Vec3AsDoubles(node->Affine());
        // The node's own storage is the vertex data, so nodes must not be changed, added or
        // removed before gluTessEndPolygon returns.
        gluTessVertex(tess, &d.X, &node->FCoords);
      }
    }
    gluTessEndContour(tess);
    // Callbacks can run up to this point, so the pool and gTess have to remain in place until it
    // returns.
    gluTessEndPolygon(tess);
  } catch (...) {
    release();
    throw;
  }
  release();
  if (state.Error != 0) {
    // The text may be null for an unknown code, hence the empty string in its place below.
    const GLubyte* text = gluErrorString(state.Error);
    NUV_ASSERT_MSG(false, Format("%u: %s", static_cast<unsigned>(state.Error),
                                 text ? reinterpret_cast<const char*>(text) : ""));
  }
}

}  // namespace nuv
