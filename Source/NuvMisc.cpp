#include "NuvMisc.h"

#include "ApplicationFileIO.h"
#include "OpenGL12Calls.h"

#include <bit>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------------------
// Update-able objects and components

void TNuvUpdateAbleObject::SignalChange(TObject* /*sender*/) {
  if (FUpdateCount != 0 || !FOwner) return;
  if (auto* obj = dynamic_cast<TNuvUpdateAbleObject*>(FOwner))
    obj->SignalChange(this);
  else if (auto* comp = dynamic_cast<TNuvUpdateAbleComponent*>(FOwner))
    comp->SignalChange(this);
  if (OnChanged) OnChanged(this);
}

void TNuvUpdateAbleObject::EndUpdate() {
  NUV_ASSERT_MSG(FUpdateCount > 0, "Unbalanced Begin/EndUpdate");
  if (--FUpdateCount == 0) SignalChange(this);
}

void TNuvUpdateAbleComponent::SignalChange(TObject* /*sender*/) {
  if (auto* owner = dynamic_cast<TNuvUpdateAbleComponent*>(Owner())) owner->SignalChange(this);
}

// ---------------------------------------------------------------------------------------
// Coordinates

TNuvCoordinates::TNuvCoordinates(TPersistent* owner, const TVector& initial, TNuvCoordinatesKind kind)
    : TNuvUpdateAbleObject(owner), FKind(kind), FCoords(initial) {}

void TNuvCoordinates::SignalChange(TObject* sender) {
  // A scene object takes its coordinates' changes directly; nothing else is told.
  if (auto* sceneOwner = dynamic_cast<INuvCoordinatesOwner*>(FOwner)) {
    sceneOwner->CoordinatesChanged(this);
    return;
  }
  TNuvUpdateAbleObject::SignalChange(sender);
}

void TNuvCoordinates::SetCoordinate(int index, float value) {
  NUV_ASSERT(index >= 0 && index < 4);
  FCoords[index] = value;
  SignalChange(this);
}

void TNuvCoordinates::SetDirection(float x, float y, float z) {
  NUV_ASSERT(FKind != ckPoint);
  FCoords = {x, y, z, 0};
  SignalChange(this);
}

void TNuvCoordinates::SetDirectionW(float x, float y, float z, float w) {
  NUV_ASSERT(FKind != ckPoint);
  FCoords = {x, y, z, w};
  SignalChange(this);
}

void TNuvCoordinates::SetPosition(float x, float y, float z) {
  NUV_ASSERT(FKind != ckVector);
  FCoords = {x, y, z, 1};
  SignalChange(this);
}

void TNuvCoordinates::SetValue(const TVector& v) {
  FCoords = v;
  if (FKind == ckPoint) FCoords.W = 1;
  if (FKind == ckVector) FCoords.W = 0;
  SignalChange(this);
}

void TNuvCoordinates::MakeUnit() {
  Vec4Normalize(FCoords);
  SignalChange(this);
}

float TNuvCoordinates::Magnitude() const { return Vec3Length(FCoords); }

bool TNuvCoordinates::SameAs(const TVector& v) const { return Vec4Equal(FCoords, v); }

void TNuvCoordinates::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TNuvCoordinates*>(source)) {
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
  for (int i = 0; i < 4 && (i + 1) * 4 <= got; ++i) {
    const std::uint32_t bits = bytes[4 * i] | (std::uint32_t{bytes[4 * i + 1]} << 8) |
                               (std::uint32_t{bytes[4 * i + 2]} << 16) | (std::uint32_t{bytes[4 * i + 3]} << 24);
    FCoords[i] = std::bit_cast<float>(bits);
  }
}

void TNuvCoordinates::WriteData(TStream& stream) const {
  std::uint8_t bytes[16];
  for (int i = 0; i < 4; ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(FCoords[i]);
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
  }
  stream.WriteBuffer(bytes, 16);
}

// ---------------------------------------------------------------------------------------
// Files

void SaveStringToFile(const std::string& fileName, const std::string& text) {
  auto stream = CreateFileStream(fileName, fmCreate);
  stream->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

std::string LoadStringFromFile(const std::string& fileName) {
  if (!FileStreamExists(fileName)) return {};
  auto stream = CreateFileStream(fileName, fmOpenRead | fmShareDenyNone);
  const std::int64_t size = stream->Size();
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  stream->ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  return text;
}

std::int64_t SizeOfFile(const std::string& fileName) {
  if (!FileStreamExists(fileName)) return 0;
  return CreateFileStream(fileName, fmOpenRead | fmShareDenyNone)->Size();
}

int RoundUpToPowerOfTwo(int n) {
  NUV_ASSERT(n <= (1 << 30));
  if (n <= 1) return 1;
  return static_cast<int>(std::bit_ceil(static_cast<unsigned>(n)));
}

// ---------------------------------------------------------------------------------------
// Capability cache and front face

namespace {
constexpr unsigned kCapEnums[] = {
    GL_ALPHA_TEST,   GL_AUTO_NORMAL,     GL_BLEND,        GL_COLOR_MATERIAL, GL_CULL_FACE,    GL_DEPTH_TEST,
    GL_DITHER,       GL_FOG,             GL_LIGHTING,     GL_LINE_SMOOTH,    GL_LINE_STIPPLE, GL_LOGIC_OP,
    GL_NORMALIZE,    GL_POINT_SMOOTH,    GL_POLYGON_SMOOTH, GL_POLYGON_STIPPLE, GL_SCISSOR_TEST, GL_STENCIL_TEST,
    GL_TEXTURE_1D,   GL_TEXTURE_2D,      GL_TEXTURE_CUBE_MAP};
bool gFrontFaceClockwise = false;
}  // namespace

unsigned GLCapEnum(TNuvGLCap cap) { return kCapEnums[cap]; }

void EnableCap(TNuvGLCaps& caps, TNuvGLCap cap) {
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
  gFrontFaceClockwise = !gFrontFaceClockwise;
  glFrontFace(gFrontFaceClockwise ? GL_CW : GL_CCW);
}

void ResetFrontFace() {
  glFrontFace(GL_CCW);
  gFrontFaceClockwise = false;
}
