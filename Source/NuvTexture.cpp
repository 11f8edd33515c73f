/*
 * Turns pictures, colours and surface settings into OpenGL state. Image objects supply RGBA
 * bitmaps, a texture uploads and binds them, a material adds colours, culling and blending, and a
 * library owns named materials that other materials link to. Changes travel up to the users
 * through SignalChange and NotifyLinkChange; drawing travels down through Apply, which needs a
 * matching Unapply. File-wide caches remember what OpenGL last received, so a new context needs
 * the Reset functions before drawing. Drawing and uploading need a current OpenGL context.
 */
#include <Nuv/NuvTexture.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include <Nuv/ApplicationFileIO.h>
#include <Nuv/NuvScene.h>
#include "OpenGL12Calls.h"

namespace nuv {

// =======================================================================================
// TNuvColor

TNuvColor::TNuvColor(TPersistent* owner) : TNuvUpdateAbleObject(owner) { SetInitialColor(ColorBlack); }

// The delegated constructor sets black first and the wanted colour then replaces it. OnChanged
// goes in last, so the callback is not yet attached while the initial value is stored.
TNuvColor::TNuvColor(TPersistent* owner, const TVector& initial, TNotifyEvent onChange) : TNuvColor(owner) {
  SetInitialColor(initial);
  OnChanged = std::move(onChange);
}

// Signals even when the new colour equals the old one, unlike SetChannel, which returns early on
// an equal value.
void TNuvColor::SetColor(const TVector& color) {
  FColor = color;
  SignalChange(this);
}

void TNuvColor::SetChannel(int index, float value) {
  if (FColor[index] == value) return;
  FColor[index] = value;
  SignalChange(this);
}

void TNuvColor::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvColor*>(source)) {
    FColor = src->FColor;
    SignalChange(this);
    return;
  }
  TNuvUpdateAbleObject::Assign(source);
}

// A colour without an owner tells nobody and does not reach the base class either. If the owner
// holds geometry, the geometry notice goes out first and the ordinary change signal follows.
void TNuvColor::SignalChange(TObject* sender) {
  if (!Owner()) return;
  if (auto* geometryOwner = dynamic_cast<INuvGeometryOwner*>(Owner())) geometryOwner->OwnedGeometryChanged();
  TNuvUpdateAbleObject::SignalChange(sender);
}

void TNuvColor::DefineProperties(TFiler& filer) {
  filer.DefineBinaryProperty(
      "Color",
      [this](TStream& stream) {
        // A shorter payload fills only the channels it covers.
        float channels[4] = {FColor.X, FColor.Y, FColor.Z, FColor.W};
        const std::int64_t got = stream.Read(channels, sizeof channels);
        // A negative result from Read is raised to 0 before the cast, since size_t would turn -1
        // into a huge copy length. Reading 8 bytes, for example, replaces X and Y and leaves Z and
        // W as they were.
        std::memcpy(&FColor.X, channels, static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
      },
      [this](TStream& stream) { stream.WriteBuffer(&FColor.X, 16); }, true);
}

// =======================================================================================
// TNuvFaceProperties

TNuvFaceProperties::TNuvFaceProperties(TPersistent* owner)
    : TNuvUpdateAbleObject(owner),
      FAmbient(this, ColorGray20),
      FDiffuse(this, ColorGray80),
      FSpecular(this, ColorBlack),
      FEmission(this, ColorBlack) {}

// Copies only the colour value; the target object stays part of these face properties, which send
// the signal for the change themselves.
void TNuvFaceProperties::SetOwnedColor(TNuvColor& target, const TNuvColor* value) {
  target.SetInitialColor(value->Color());
  SignalChange(this);
}

// OpenGL accepts a shininess of 0 to 128. Clamping comes before the comparison, so 200 becomes 128
// and setting 200 twice signals once. The clamped range also fits the 8-bit field.
void TNuvFaceProperties::SetShininess(int value) {
  value = std::clamp(value, 0, 128);
  if (value == FShininess) return;
  FShininess = static_cast<std::uint8_t>(value);
  SignalChange(this);
}

void TNuvFaceProperties::SetPolygonMode(TPolygonMode value) {
  if (value == FPolygonMode) return;
  FPolygonMode = value;
  SignalChange(this);
}

// A source of another class is ignored without an error, whereas most Assign methods here hand it
// to the base class. One signal ends the whole copy.
void TNuvFaceProperties::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TNuvFaceProperties*>(source);
  if (!src) return;
  FAmbient.SetInitialColor(src->FAmbient.Color());
  FDiffuse.SetInitialColor(src->FDiffuse.Color());
  FSpecular.SetInitialColor(src->FSpecular.Color());
  FShininess = src->FShininess;
  FPolygonMode = src->FPolygonMode;
  FEmission.SetInitialColor(src->FEmission.Color());
  SignalChange(this);
}

// With lighting on, the material colours count. With it off, OpenGL draws with the current colour
// instead, so the diffuse colour goes through glColor4fv and the other colours and the shininess
// are left out. The polygon mode is set in either case.
void TNuvFaceProperties::Apply(unsigned face, bool lighting) {
  if (lighting)
    SetMaterialColorsCached(face, FEmission.Color(), FAmbient.Color(), FDiffuse.Color(), FSpecular.Color(),
                            FShininess);
  else
    glColor4fv(&FDiffuse.Color().X);
  // Indexed directly by FPolygonMode, so the table must keep the order of TPolygonMode.
  static const GLenum modes[] = {GL_FILL, GL_LINE, GL_POINT};
  SetPolygonModeCached(face, modes[FPolygonMode]);
}

// =======================================================================================
// Material colour and polygon mode caches (one set for the current context)

namespace {

// The values last sent for a face. The set functions compare against them and skip the OpenGL call
// on a match, so material colours have to go through these functions for the record to stay true.
struct TMaterialRecord {
  TVector Emission, Ambient, Diffuse, Specular;
  int Shininess;
};
TMaterialRecord gMaterialCache[2];  // [0] front, [1] back and front-and-back
// 0 stands for unknown. It is none of GL_POINT, GL_LINE and GL_FILL, so the first mode set after
// the start or after ResetPolygonModeCache reaches OpenGL.
unsigned gPolygonMode[2] = {0, 0};  // [0] front, [1] back

TMaterialRecord& RecordFor(unsigned face) { return gMaterialCache[face == GL_FRONT ? 0 : 1]; }

// Compares bits, not numbers: 0.0 and -0.0 count as different, which costs no more than an extra
// send. The fourth component is left out because OpenGL takes the alpha of a lit vertex from the
// diffuse colour alone.
bool SameRGB(const TVector& a, const TVector& b) { return std::memcmp(&a, &b, 3 * sizeof(float)) == 0; }
bool SameRGBA(const TVector& a, const TVector& b) { return std::memcmp(&a, &b, 4 * sizeof(float)) == 0; }

}  // namespace

// Sends only the values that differ from the face's record and notes each one right after sending
// it. Emission, ambient and specular are compared by RGB, diffuse by RGB and alpha. A second
// object with the same material therefore causes no glMaterial call here.
void SetMaterialColorsCached(unsigned face, const TVector& emission, const TVector& ambient, const TVector& diffuse,
                             const TVector& specular, int shininess) {
  TMaterialRecord& r = RecordFor(face);
  if (shininess != r.Shininess) {
    glMateriali(face, GL_SHININESS, shininess);
    r.Shininess = shininess;
  }
  if (!SameRGB(emission, r.Emission)) {
    glMaterialfv(face, GL_EMISSION, &emission.X);
    r.Emission = emission;
  }
  if (!SameRGB(ambient, r.Ambient)) {
    glMaterialfv(face, GL_AMBIENT, &ambient.X);
    r.Ambient = ambient;
  }
  if (!SameRGBA(diffuse, r.Diffuse)) {
    glMaterialfv(face, GL_DIFFUSE, &diffuse.X);
    r.Diffuse = diffuse;
  }
  if (!SameRGB(specular, r.Specular)) {
    glMaterialfv(face, GL_SPECULAR, &specular.X);
    r.Specular = specular;
  }
}

// Changes the alpha in the recorded diffuse colour and sends the record, since GL_DIFFUSE takes
// all four components at once. The RGB part is what was last recorded for this face, so the
// material colours must be set first.
void SetMaterialAlphaCached(unsigned face, float alpha) {
  TMaterialRecord& r = RecordFor(face);
  if (alpha == r.Diffuse.W) return;
  r.Diffuse.W = alpha;
  glMaterialfv(face, GL_DIFFUSE, &r.Diffuse.X);
}

// Gives OpenGL known defaults for both faces and fills the records so that the next colours are
// sent whatever they are. It makes OpenGL calls, so the context must be current.
void ResetMaterialColorCache() {
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, &ColorGray20.X);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &ColorGray80.X);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, &ColorBlack.X);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, &ColorBlack.X);
  glMateriali(GL_FRONT_AND_BACK, GL_SHININESS, 0);
  // A pattern no colour uses, so the next set always reaches OpenGL.
  for (auto& r : gMaterialCache) {
    // Bytes of 0x7F make each float about 3.4e38, far outside normal colours. Shininess then goes
    // back to 0, because 0 is what OpenGL was given above, and a following shininess of 0 needs no
    // call.
    std::memset(static_cast<void*>(&r), 0x7F, sizeof r);
    r.Shininess = 0;
  }
}

// Front and back have separate entries, and a request for both is skipped only when both match.
// With front at GL_FILL and back at GL_LINE, GL_FILL for both is sent and both entries then hold
// GL_FILL. Any other face value does nothing.
void SetPolygonModeCached(unsigned face, unsigned mode) {
  if (face == GL_FRONT || face == GL_BACK) {
    unsigned& cached = gPolygonMode[face == GL_FRONT ? 0 : 1];
    if (cached != mode) glPolygonMode(face, mode);
    cached = mode;
  } else if (face == GL_FRONT_AND_BACK) {
    if (gPolygonMode[0] != mode || gPolygonMode[1] != mode) glPolygonMode(face, mode);
    gPolygonMode[0] = gPolygonMode[1] = mode;
  }
}

void ResetPolygonModeCache() { gPolygonMode[0] = gPolygonMode[1] = 0; }

// =======================================================================================
// Texture binding cache

namespace {
// One entry per texture unit with the name last bound through the cache. ~0u means nothing is
// known, so the first bind is sent, even one of name 0.
unsigned gBoundTextures[8] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
bool gTextureMatrixIsIdentity = true;
}

// Does not select the unit: the caller must have made it active, as ApplyAsSecondTexture does for
// unit 1. Units outside 0 to 7 are ignored. The target is not compared, because an OpenGL texture
// name belongs to one target from its first bind on.
void BindTextureCached(int unit, unsigned target, unsigned name) {
  if (unit < 0 || unit >= 8) return;
  if (gBoundTextures[unit] == name) return;
  glBindTexture(target, name);
  gBoundTextures[unit] = name;
}

// Changes only the records and makes no OpenGL call. Marking the matrix as the identity fits a
// context whose texture matrix has not been loaded yet.
void ResetTextureBindingCache() {
  for (auto& name : gBoundTextures) name = ~0u;
  gTextureMatrixIsIdentity = true;
}

// Clearing the flag makes the next ResetTextureMatrix load the identity. GL_MODELVIEW is the
// current matrix mode again at the end, so later matrix calls do not land in the texture matrix.
void LoadTextureMatrix(const TMatrix& m) {
  gTextureMatrixIsIdentity = false;
  glMatrixMode(GL_TEXTURE);
  glLoadMatrixf(&m.V[0].X);
  glMatrixMode(GL_MODELVIEW);
}

void ResetTextureMatrix() {
  if (gTextureMatrixIsIdentity) return;
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  gTextureMatrixIsIdentity = true;
}


// =======================================================================================
// Texture images

namespace {

// Picture decoding errors become texture errors; their messages already name the file.
TNuvPicture LoadPictureFile(const std::string& fileName) {
  TNuvPicture picture;
  try {
    picture.LoadFromFile(fileName);
  } catch (const EPictureError& e) {
    throw ETexture(e.Message());
  } catch (const EInOutError& e) {
    throw ETexture(e.Message());
  }
  return picture;
}

// `opened` is the path looked at (the event may have replaced the name): one that is there
// but is no regular file (a named pipe, a directory, a device) is said to be so.
[[noreturn]] void RaiseCouldNotOpen(const std::string& fileName, const std::string& opened = {}) {
  // An empty `opened` means that fileName itself was tried. The message shows the name the caller
  // asked for, while the reason is worked out for the path that was looked at.
  const std::string reason = NotRegularFileReason(opened.empty() ? fileName : opened);
  if (!reason.empty()) throw ETexture(Format("Could not open file: %s (%s)", fileName.c_str(), reason.c_str()));
  throw ETexture(Format("Could not open file: %s", fileName.c_str()));
}

// Returns a view into the same characters, so the text behind it must outlive the result. Text
// made of blanks alone gives an empty view.
std::string_view Trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

TNuvTextureImage::TNuvTextureImage(TNuvTexture* owner) : TNuvUpdateAbleObject(owner), FOwnerTexture(owner) {}

void TNuvTextureImage::DoTextureNeeded(std::string& name) {
  if (OnTextureNeeded) OnTextureNeeded(this, name);
}

// The base class reads nothing; it only shows the name to the OnTextureNeeded event. The image
// classes that load a file override this.
void TNuvTextureImage::LoadFromFile(const std::string& fileName) {
  std::string name = fileName;
  DoTextureNeeded(name);
}

// Called by the image classes after their content has changed. It drops the RGBA copy made from
// the old content and marks the texture, whose next PreparedHandle then builds and uploads a new
// bitmap.
void TNuvTextureImage::Invalidate() {
  DiscardBitmap32();
  if (FOwnerTexture) FOwnerTexture->SetImageChanged();
  SignalChange(this);
}

void TNuvTextureImage::SignalChange(TObject* /*sender*/) {
  if (!FOwnerTexture) return;
  FOwnerTexture->SetImageChanged();
  FOwnerTexture->SignalChange(this);
}

// ---------------------------------------------------------------------------------------

TNuvBlankImage::TNuvBlankImage(TNuvTexture* owner) : TNuvTextureImage(owner) {}
TNuvBlankImage::~TNuvBlankImage() = default;

// Zero and negative widths become 1 before the comparison, so setting 0 on a width of 1 changes
// nothing and sends no signal.
void TNuvBlankImage::SetWidth(int value) {
  if (value <= 0) value = 1;
  if (value == FWidth) return;
  FWidth = value;
  Invalidate();
}

void TNuvBlankImage::SetHeight(int value) {
  if (value <= 0) value = 1;
  if (value == FHeight) return;
  FHeight = value;
  Invalidate();
}

std::string TNuvBlankImage::DisplayDescription() const {
  return Format("Blank Image (%d x %d)", FWidth, FHeight);
}

TNuvBitmap32* TNuvBlankImage::AcquireBitmap32(unsigned /*target*/) {
  if (!FBitmap) {
    // Sizes read from a file are stored as they are; the bitmap refuses what it cannot hold.
    if (FWidth < 0 || FHeight < 0 || FWidth > MaxPictureSide || FHeight > MaxPictureSide)
      throw ETexture(Format("Blank image of %d x %d exceeds what a texture can hold (at most %d x %d)", FWidth,
                            FHeight, MaxPictureSide, MaxPictureSide));
    // Built through a local pointer, so an exception while sizing leaves FBitmap empty. The next
    // call then starts afresh instead of returning a half-made bitmap.
    auto bitmap = std::make_unique<TNuvBitmap32>();
    bitmap->SetWidth(FWidth);
    bitmap->SetHeight(FHeight);
    FBitmap = std::move(bitmap);
  }
  return FBitmap.get();
}

void TNuvBlankImage::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvBlankImage*>(source)) {
    FWidth = src->FWidth;
    FHeight = src->FHeight;
    Invalidate();
    return;
  }
  TNuvTextureImage::Assign(source);
}

// Writes the text form that LoadFromFile reads back. The last line has no line break, which the
// reader accepts.
void TNuvBlankImage::SaveToFile(const std::string& fileName) {
  SaveStringToFile(fileName, Format("[BlankImage]\r\nWidth=%d\r\nHeight=%d", FWidth, FHeight));
}

// Both sizes are parsed into locals and stored only when both are valid, so a bad file leaves the
// old sizes in place. Lines without '=' are passed over, which includes the [BlankImage] heading;
// the heading is not checked.
void TNuvBlankImage::LoadFromFile(const std::string& fileName) {
  std::string name = fileName;
  DoTextureNeeded(name);
  if (!FileStreamExists(name)) RaiseCouldNotOpen(fileName, name);
  const std::string text = LoadStringFromFile(name);
  // name=value lines; the last value of a name counts.
  std::string_view width, height;
  bool hasWidth = false, hasHeight = false;
  std::size_t pos = 0;
  // Using <= lets a last line without a line break through and still ends the loop: for a text of
  // 7 characters, end becomes 7 and pos becomes 8.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = Trimmed(std::string_view(text).substr(pos, end - pos));
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = Trimmed(line.substr(0, eq)), value = Trimmed(line.substr(eq + 1));
      if (key == "Width") width = value, hasWidth = true;
      if (key == "Height") height = value, hasHeight = true;
    }
    pos = end + 1;
  }
  // The whole value must be one integer. 64 is accepted, 64x stops at the x, and 99999999999
  // overflows; the last two raise an error. Negative numbers pass here and are refused later by
  // AcquireBitmap32.
  const auto parse = [&](bool present, std::string_view value, const char* key) {
    if (!present) throw ETexture(Format("%s: no %s value in the blank-image file", name.c_str(), key));
    int v = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size())
      throw ETexture(Format("%s: %s value '%.*s' is not a valid integer", name.c_str(), key, int(value.size()),
                            value.data()));
    return v;
  };
  const int w = parse(hasWidth, width, "Width");
  const int h = parse(hasHeight, height, "Height");
  FWidth = w;
  FHeight = h;
}

// ---------------------------------------------------------------------------------------

TNuvPictureImage::TNuvPictureImage(TNuvTexture* owner) : TNuvTextureImage(owner) {}
TNuvPictureImage::~TNuvPictureImage() = default;

// Takes the picture by value, so a caller can pass a copy or move one in. Invalidate then drops
// the bitmap made from the old picture and asks for a new upload.
void TNuvPictureImage::ReplacePicture(TNuvPicture picture) {
  FPicture = std::move(picture);
  Invalidate();
}

// Converts the picture on the first request and hands out the same bitmap until it is discarded.
// The image keeps ownership; SendImage discards the bitmap after each upload.
TNuvBitmap32* TNuvPictureImage::AcquireBitmap32(unsigned /*target*/) {
  if (!FBitmap) {
    auto bitmap = std::make_unique<TNuvBitmap32>();
    bitmap->Assign(&FPicture);
    FBitmap = std::move(bitmap);
  }
  return FBitmap.get();
}

// Accepts a persistent image, a bare picture or an RGBA bitmap, which is first turned into a
// platform bitmap. Assigning an image to itself is skipped and so causes no new upload. Other
// sources go to the base class.
void TNuvPictureImage::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvPersistentImage*>(source)) {
    if (src != this) ReplacePicture(src->FPicture);
    return;
  }
  if (auto* picture = dynamic_cast<TNuvPicture*>(source)) {
    ReplacePicture(*picture);
    return;
  }
  if (auto* bitmap = dynamic_cast<TNuvBitmap32*>(source)) {
    ReplacePicture(std::move(*bitmap->MakePlatformBitmap()));
    return;
  }
  TNuvTextureImage::Assign(source);
}

// A failed load empties the old picture before the error leaves, both when the file cannot be
// opened and when it cannot be decoded. The texture then does not go on showing a picture from an
// earlier file. A good picture is decoded into a local and put in place in one step.
void TNuvPersistentImage::LoadFromFile(const std::string& fileName) {
  std::string name = fileName;
  DoTextureNeeded(name);
  if (!FileStreamExists(name)) {
    ReplacePicture(TNuvPicture());
    RaiseCouldNotOpen(fileName, name);
  }
  TNuvPicture picture;
  try {
    picture = LoadPictureFile(name);
  } catch (...) {
    ReplacePicture(TNuvPicture());
    throw;
  }
  ReplacePicture(std::move(picture));
}

void TNuvPersistentImage::SaveToFile(const std::string& fileName) {
  try {
    FPicture.SaveToFile(fileName);
  } catch (const EPictureError& e) {
    throw ETexture(e.Message());
  }
}

// ---------------------------------------------------------------------------------------

void TNuvPicFileImage::SetPictureFileName(const std::string& value) {
  // Only the name is stored here. The file is opened when a bitmap is needed or LoadPicture is
  // called, so a wrong name shows up there and not in this call.
  if (value == FPictureFileName) return;
  FPictureFileName = value;
  Invalidate();
}

// Also clears a picture that was read ahead, since it may belong to the file name that has just
// been replaced.
void TNuvPicFileImage::Invalidate() {
  FPicture.Clear();
  FBitmap.reset();
  TNuvPictureImage::Invalidate();
}

// Works on a copy of the name, so a path put in by OnTextureNeeded serves this read while the
// stored name keeps its own form. The stored name is cleared on failure, after which the image
// counts as having no file.
TNuvPicture TNuvPicFileImage::ReadPicture() {
  std::string name = FPictureFileName;
  DoTextureNeeded(name);
  // A file that cannot be used is forgotten, so the next upload does not fail again.
  if (!FileStreamExists(name)) {
    FPictureFileName.clear();
    FPicture.Clear();
    RaiseCouldNotOpen(name);
  }
  try {
    return LoadPictureFile(name);
  } catch (...) {
    FPictureFileName.clear();
    throw;
  }
}

// Reads ahead: the picture waits in FPicture until the next AcquireBitmap32 takes it, which saves
// reading the file at upload time. Without a file name nothing happens.
void TNuvPicFileImage::LoadPicture() {
  if (FPictureFileName.empty()) return;
  FPicture = ReadPicture();
}

// Without a file name the base class converts whatever FPicture holds. With one, each call builds
// a new bitmap from the picture or the file, and an existing FBitmap is not reused.
TNuvBitmap32* TNuvPicFileImage::AcquireBitmap32(unsigned target) {
  if (FPictureFileName.empty()) return TNuvPictureImage::AcquireBitmap32(target);
  // A picture read ahead serves this upload only; it goes before the upload, so that only
  // the bitmap is held beside the driver's copy.
  TNuvPicture picture = FPicture.IsEmpty() ? ReadPicture() : std::exchange(FPicture, TNuvPicture());
  // Only the RGBA bitmap stays in memory until it is discarded.
  auto bitmap = std::make_unique<TNuvBitmap32>();
  bitmap->Assign(&picture);
  FBitmap = std::move(bitmap);
  return FBitmap.get();
}

void TNuvPicFileImage::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvPicFileImage*>(source)) {
    FPictureFileName = src->FPictureFileName;
    return;
  }
  TNuvPictureImage::Assign(source);
}

void TNuvPicFileImage::SaveToFile(const std::string& fileName) { SaveStringToFile(fileName, FPictureFileName); }

void TNuvPicFileImage::LoadFromFile(const std::string& fileName) {
  TNuvTextureImage::LoadFromFile(fileName);
  if (SizeOfFile(fileName) >= 512) {
    SetPictureFileName(fileName);
    return;
  }
  const std::string content = LoadStringFromFile(fileName);
  SetPictureFileName(content.find('\0') == std::string::npos ? content : fileName);
}

// ---------------------------------------------------------------------------------------

namespace {
// The index is the face number used in the file, in FPictures and in error messages: X, Y, Z, each
// with the positive face before the negative one.
const char* const FaceNames[6] = {"PX", "NX", "PY", "NY", "PZ", "NZ"};
constexpr std::uint16_t CubeMapMarker = 256;
}  // namespace

// The six bitmaps follow the marker back to back without a table of offsets, so each face starts
// where reading the previous one left the stream. A missing or undecodable face raises ETexture
// and no partial array is returned. Bytes after the sixth face are not looked at.
std::array<TNuvPicture, 6> LoadCubeMapFromMemory(const void* data, std::size_t size, const std::string& sourceName) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (size < 2) throw ETexture(Format("%s: not a cube-map file (%zu bytes, no marker)", sourceName.c_str(), size));
  // The marker is stored low byte first, whatever the machine's byte order: 0x00 0x01 gives 0 + 1
  // * 256 = 256.
  const unsigned marker = unsigned(bytes[0]) | unsigned(bytes[1]) << 8;
  if (marker != CubeMapMarker)
    throw ETexture(Format("%s: not a cube-map file (marker %u, expected %u)", sourceName.c_str(), marker,
                          unsigned(CubeMapMarker)));
  TMemoryStream stream(std::string(reinterpret_cast<const char*>(bytes), size));
  stream.SetPosition(2);
  std::array<TNuvPicture, 6> faces;
  for (int i = 0; i < 6; ++i) {
    const std::int64_t at = stream.Position();
    if (at >= stream.Size())
      throw ETexture(Format("%s: face %s is missing (only %d of 6 faces, file ends at byte offset %lld)",
                            sourceName.c_str(), FaceNames[i], i, static_cast<long long>(at)));
    const std::string faceName = Format("%s (face %s at byte offset %lld)", sourceName.c_str(), FaceNames[i],
                                        static_cast<long long>(at));
    try {
      faces[std::size_t(i)] = LoadBMPFromStream(stream, faceName);
    } catch (const EPictureError& e) {
      throw ETexture(e.Message());
    } catch (const EReadError& e) {
      throw ETexture(faceName + ": " + e.Message());
    }
  }
  return faces;
}

// The inverse of LoadCubeMapFromMemory: low byte of the marker, high byte, then the faces in index
// order with nothing between them.
std::string SaveCubeMapToMemory(const std::array<TNuvPicture, 6>& faces) {
  std::string out{char(CubeMapMarker & 0xFF), char(CubeMapMarker >> 8)};
  for (const TNuvPicture& face : faces) out += SaveBMPToMemory(face);
  return out;
}

TNuvCubeMapImage::TNuvCubeMapImage(TNuvTexture* owner) : TNuvTextureImage(owner) {}
TNuvCubeMapImage::~TNuvCubeMapImage() = default;

void TNuvCubeMapImage::SetPicture(int face, const TNuvPicture& picture) {
  // at() throws std::out_of_range for a face outside 0 to 5. A negative face becomes a very large
  // index through the cast and is refused in the same way.
  FPictures.at(std::size_t(face)) = picture;
  Invalidate();
}

// One bitmap serves all six faces in turn, so it is rebuilt on each call and a pointer from an
// earlier call is no longer valid. The switch turns the OpenGL face into an index of FPictures;
// the positive X face and unknown targets give 0.
TNuvBitmap32* TNuvCubeMapImage::AcquireBitmap32(unsigned target) {
  int index = 0;
  switch (target) {
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_X_ARB: index = 1; break;
    case GL_TEXTURE_CUBE_MAP_POSITIVE_Y_ARB: index = 2; break;
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_Y_ARB: index = 3; break;
    case GL_TEXTURE_CUBE_MAP_POSITIVE_Z_ARB: index = 4; break;
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB: index = 5; break;
    default: break;
  }
  // The old face goes before the new one is built, so two RGBA faces are not held at once.
  FBitmap.reset();
  auto bitmap = std::make_unique<TNuvBitmap32>();
  bitmap->SetKeepTopDown(true);  // cube faces keep the picture's top row first
  bitmap->Assign(&FPictures[std::size_t(index)]);
  FBitmap = std::move(bitmap);
  return FBitmap.get();
}

void TNuvCubeMapImage::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvCubeMapImage*>(source)) {
    if (src != this) FPictures = src->FPictures;
    Invalidate();
    return;
  }
  TNuvTextureImage::Assign(source);
}

void TNuvCubeMapImage::SaveToFile(const std::string& fileName) {
  SaveStringToFile(fileName, SaveCubeMapToMemory(FPictures));
}

void TNuvCubeMapImage::LoadFromFile(const std::string& fileName) {
  std::string name = fileName;
  DoTextureNeeded(name);
  if (!FileStreamExists(name)) RaiseCouldNotOpen(fileName, name);
  const std::string bytes = LoadStringFromFile(name);
  // The pictures are replaced only after all six faces have been decoded, so an error on the way
  // leaves the old set in place.
  FPictures = LoadCubeMapFromMemory(bytes.data(), bytes.size(), name);
  Invalidate();
}

// ---------------------------------------------------------------------------------------
// Image class registry

namespace {
// The image class T under its own class name.
template <class T> TNuvTextureImageClass ImageClassOf() {
  return {ClassNameOf(typeid(T)), [](TNuvTexture* o) { return std::make_unique<T>(o); }};
}

// A function-local static is built on first use, so registering a class works even from start-up
// code in another source file. The four built-in classes are in the list before anything is added.
std::vector<TNuvTextureImageClass>& ImageClassList() {
  static std::vector<TNuvTextureImageClass> list = {ImageClassOf<TNuvBlankImage>(), ImageClassOf<TNuvPersistentImage>(),
                                                    ImageClassOf<TNuvPicFileImage>(), ImageClassOf<TNuvCubeMapImage>()};
  return list;
}
}  // namespace

// Registering a known name replaces its factory instead of adding a second entry, so names stay
// unique. That also lets a program put its own class behind a built-in name.
void RegisterTextureImageClass(const std::string& name,
                               std::function<std::unique_ptr<TNuvTextureImage>(TNuvTexture*)> create) {
  for (auto& c : ImageClassList())
    if (c.Name == name) {
      c.Create = std::move(create);
      return;
    }
  ImageClassList().push_back({name, std::move(create)});
}

const std::vector<TNuvTextureImageClass>& TextureImageClasses() { return ImageClassList(); }

// Gives null for an unknown name. The pointer leads into the vector and must not be kept across
// the registration of a new class, which can move the entries.
const TNuvTextureImageClass* FindImageClass(const std::string& name) {
  for (const auto& c : ImageClassList())
    if (c.Name == name) return &c;
  return nullptr;
}

void RegisterNuvTextureClasses() { (void)ImageClassList(); }

namespace {
// Names the registered classes, so the message shows the right spelling (names are
// case-sensitive) or that a class of the program's own was never registered.
[[noreturn]] void RaiseUnknownImageClass(const std::string& name) {
  std::string known;
  for (const auto& c : ImageClassList()) known += (known.empty() ? "" : ", ") + c.Name;
  throw ETexture(Format("Unknown texture image class: %s (registered: %s; "
                        "RegisterTextureImageClass adds one)",
                        name.c_str(), known.c_str()));
}
}  // namespace

// =======================================================================================
// Texture

TNuvTexture::TNuvTexture(TPersistent* owner) : TNuvUpdateAbleObject(owner) {
  // The name is among the built-in classes and registration does not remove entries, so the search
  // finds it. The texture has an image from the start, and the other methods rely on FImage not
  // being null.
  FImage = NewImage(*FindImageClass("TNuvPersistentImage"));
}

TNuvTexture::~TNuvTexture() {
  FMapSCoordinates.reset();
  FMapTCoordinates.reset();
  ReleaseTextureObject();
  FImage.reset();
}

// Creates the image with this texture as its owner and passes its file-name question on to the
// texture's OnTextureNeeded. For a library material that event leads to
// TNuvMaterialLibrary::ResolveTextureFileName, which searches the texture paths.
std::unique_ptr<TNuvTextureImage> TNuvTexture::NewImage(const TNuvTextureImageClass& imageClass) {
  auto image = imageClass.Create(this);
  image->OnTextureNeeded = [this](TObject* sender, std::string& name) { ImageTextureNeeded(sender, name); };
  return image;
}

void TNuvTexture::ImageTextureNeeded(TObject* sender, std::string& name) {
  if (OnTextureNeeded) OnTextureNeeded(sender, name);
}

// Copies the content of value and leaves its ownership with the caller. If the class differs,
// FImage is first replaced by a new image of that class, so an image pointer obtained earlier is
// no longer valid. Null and the texture's own image are ignored.
void TNuvTexture::SetImage(TNuvTextureImage* value) {
  if (!value || value == FImage.get()) return;
  if (typeid(*value) != typeid(*FImage)) {
    const TNuvTextureImageClass* imageClass = FindImageClass(value->ClassName());
    if (!imageClass) RaiseUnknownImageClass(value->ClassName());
    FImage = NewImage(*imageClass);
  }
  FImage->Assign(value);
}

// Replaces the image by a newly created one of the named class, so the old picture is not carried
// over. An empty name or the present class name changes nothing.
void TNuvTexture::SetImageClassName(const std::string& value) {
  if (value.empty() || value == FImage->ClassName()) return;
  const TNuvTextureImageClass* imageClass = FindImageClass(value);
  // An unknown name would leave the texture without an image: refuse it, keep the image.
  if (!imageClass) RaiseUnknownImageClass(value);
  FImage = NewImage(*imageClass);
  FImageChanged = true;
  SignalChange(this);
}

// Either change flag makes PreparedHandle send parameters and image together, so even a filter
// change costs a full upload. The minifying filter and the format take part in the upload itself.
void TNuvTexture::ParamsChange() {
  FParamsChanged = true;
  SignalChange(this);
}

// The setters ignore the present value, so repeating a setting causes no new upload.
#define NUV_TEXTURE_PARAM_SETTER(Type, Name)           \
  void TNuvTexture::Set##Name(Type value) {            \
    if (value == F##Name) return;                      \
    F##Name = value;                                   \
    ParamsChange();                                    \
  }
NUV_TEXTURE_PARAM_SETTER(TNuvTextureMode, TextureMode)
NUV_TEXTURE_PARAM_SETTER(TNuvTextureWrap, TextureWrap)
NUV_TEXTURE_PARAM_SETTER(TNuvTextureFormat, TextureFormat)
NUV_TEXTURE_PARAM_SETTER(TNuvTextureCompression, Compression)
NUV_TEXTURE_PARAM_SETTER(TNuvTextureFilteringQuality, FilteringQuality)
NUV_TEXTURE_PARAM_SETTER(TNuvMinFilter, MinFilter)
NUV_TEXTURE_PARAM_SETTER(TNuvMagFilter, MagFilter)
#undef NUV_TEXTURE_PARAM_SETTER

void TNuvTexture::SetImageAlpha(TNuvTextureImageAlpha value) {
  // ApplyImageAlpha works on the bitmap's own pixels during the upload, so a new alpha mode needs
  // the image sent again and not just the parameters.
  FImageAlpha = value;
  FImageChanged = true;
  SignalChange(this);
}

void TNuvTexture::NotifyLinkChange() {
  if (auto* material = dynamic_cast<TNuvMaterial*>(FOwner)) material->NotifyLinkChange();
}

// The owning material keeps a copy of the flag and decides by it in Apply and Unapply. Both are
// written here together, so other code should change the flag through this method.
void TNuvTexture::StoreDisabled(bool value) {
  FDisabled = value;
  if (auto* material = dynamic_cast<TNuvMaterial*>(FOwner)) material->FTextureDisabled = value;
}

void TNuvTexture::SetDisabled(bool value) {
  if (value == FDisabled) return;
  StoreDisabled(value);
  if (dynamic_cast<TNuvMaterial*>(FOwner))
    NotifyLinkChange();
  else
    SignalChange(this);
}

void TNuvTexture::SetMappingMode(TNuvTextureMappingMode value) {
  if (value == FMappingMode) return;
  // True when exactly one of the two modes is tmmUser: going from tmmUser to tmmSphere gives true,
  // from tmmSphere to tmmEyeLinear gives false.
  const bool userSwitch = (FMappingMode == tmmUser) != (value == tmmUser);
  FMappingMode = value;
  // Explicit and generated coordinates compile into different display lists.
  if (userSwitch)
    NotifyLinkChange();
  else
    SignalChange(this);
}

// Made on first use and kept until the texture is destroyed. Assign calls this on its source as
// well, which may thereby gain the object.
TNuvCoordinates4* TNuvTexture::MappingSCoordinates() {
  if (!FMapSCoordinates) FMapSCoordinates = std::make_unique<TNuvCoordinates4>(this, TVector{1, 0, 0, 0}, ckFree);
  return FMapSCoordinates.get();
}

TNuvCoordinates4* TNuvTexture::MappingTCoordinates() {
  if (!FMapTCoordinates) FMapTCoordinates = std::make_unique<TNuvCoordinates4>(this, TVector{1, 0, 0, 0}, ckFree);
  return FMapTCoordinates.get();
}

// Writes the plain settings straight into the fields, which saves a signal for each setter.
// StoreDisabled keeps the owning material's copy of the flag right, and both change flags are set
// at the end so that the next PreparedHandle sends everything. The OnTextureNeeded event is not
// copied.
void TNuvTexture::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvTexture*>(source)) {
    if (src == this) return;
    FImageAlpha = src->FImageAlpha;
    FTextureMode = src->FTextureMode;
    FTextureWrap = src->FTextureWrap;
    FTextureFormat = src->FTextureFormat;
    FCompression = src->FCompression;
    FMinFilter = src->FMinFilter;
    FMagFilter = src->FMagFilter;
    FFilteringQuality = src->FFilteringQuality;
    FMappingMode = src->FMappingMode;
    MappingSCoordinates()->Assign(src->MappingSCoordinates());
    MappingTCoordinates()->Assign(src->MappingTCoordinates());
    StoreDisabled(src->FDisabled);
    SetImage(src->FImage.get());
    FImageChanged = FParamsChanged = true;
    return;
  }
  // A bare picture or bitmap goes to the present image, and the class of that image decides
  // whether it can take it.
  if (dynamic_cast<TNuvPicture*>(source) || dynamic_cast<TNuvBitmap32*>(source)) {
    FImage->Assign(source);
    return;
  }
  TNuvUpdateAbleObject::Assign(source);
}

// A new OpenGL object starts without parameters and image, so both flags are set to have them sent
// again.
void TNuvTexture::ReleaseTextureObject() {
  FHandle.Release();
  FImageChanged = FParamsChanged = true;
}

// Must run before the upload, because for a compressed format it also sets the compression hint.
// tfRGB with tcHighQuality gives the GL_NICEST hint and GL_COMPRESSED_RGB_ARB; without
// ARB_texture_compression it gives GL_RGB8. tcDefault counts as no compression.
int TNuvTexture::ChooseInternalFormat() {
  struct TFormats {
    GLenum Plain, Compressed;
  };
  static const TFormats formats[] = {
      {GL_RGBA8, GL_COMPRESSED_RGBA_ARB},                      // tfDefault = tfRGBA
      {GL_RGB8, GL_COMPRESSED_RGB_ARB},                        // tfRGB
      {GL_RGBA8, GL_COMPRESSED_RGBA_ARB},                      // tfRGBA
      {GL_RGB5, GL_COMPRESSED_RGB_ARB},                        // tfRGB16
      {GL_RGBA4, GL_COMPRESSED_RGBA_ARB},                      // tfRGBA16
      {GL_ALPHA8, GL_COMPRESSED_ALPHA_ARB},                    // tfAlpha
      {GL_LUMINANCE8, GL_COMPRESSED_LUMINANCE_ARB},            // tfLuminance
      {GL_LUMINANCE8_ALPHA8, GL_COMPRESSED_LUMINANCE_ALPHA_ARB},  // tfLuminanceAlpha
      {GL_INTENSITY8, GL_COMPRESSED_INTENSITY_ARB},            // tfIntensity
  };
  NUV_ASSERT_RULE(FTextureFormat <= tfIntensity, "the texture format must be one of the declared formats");
  const TFormats& f = formats[FTextureFormat];
  TNuvTextureCompression compression = tcNone;
  if (GLExt.ARB_texture_compression) compression = FCompression == tcDefault ? tcNone : FCompression;
  switch (compression) {
    case tcStandard: glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, GL_DONT_CARE); break;
    case tcHighQuality: glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, GL_NICEST); break;
    case tcHighSpeed: glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, GL_FASTEST); break;
    default: return int(f.Plain);
  }
  return int(f.Compressed);
}

// Acts on the texture bound to target, so the caller binds first. The unpack settings are global
// OpenGL state and are set here so that values left by other code do not skew the upload that
// follows.
void TNuvTexture::SendParameters(unsigned target) {
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // GL_CLAMP mixes the border colour into the edge under linear filtering. GL_CLAMP_TO_EDGE avoids
  // that and is used where the driver offers it.
  const GLint clamp = (OpenGLVersion1_2 || GLExt.EXT_texture_edge_clamp) ? GL_CLAMP_TO_EDGE : GL_CLAMP;
  // Indexed by FTextureWrap: 0 repeats in both directions, 1 in neither, 2 only in T and 3 only in
  // S.
  static const bool repeatS[] = {true, false, false, true}, repeatT[] = {true, false, true, false};
  glTexParameteri(target, GL_TEXTURE_WRAP_S, repeatS[FTextureWrap] ? GL_REPEAT : clamp);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, repeatT[FTextureWrap] ? GL_REPEAT : clamp);
  static const GLint minFilters[] = {GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                     GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR};
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilters[FMinFilter]);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, FMagFilter == maNearest ? GL_NEAREST : GL_LINEAR);
  if (GLExt.EXT_texture_filter_anisotropic)
    glTexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, FFilteringQuality == tfAnisotropic ? 2 : 1);
}

// Uploads one image, or one cube face, to the texture that EnsureTextureObject has bound. A
// missing or empty bitmap is no error; nothing is sent then.
void TNuvTexture::SendImage(unsigned target) {
  TNuvBitmap32* bitmap = FImage->AcquireBitmap32(target);
  // Discards the bitmap on each way out, also on an exception. ApplyImageAlpha changes the pixels
  // in place and the upload uses up the buffer, so the bitmap must not serve a second time.
  struct TDiscard {
    TNuvTextureImage* image;
    ~TDiscard() { image->DiscardBitmap32(); }
  } discard{FImage.get()};
  if (!bitmap || bitmap->IsEmpty()) return;
  const int internalFormat = ChooseInternalFormat();
  ApplyImageAlpha(*bitmap, FImageAlpha);
  // Raises errors left over from earlier calls now, so that they are not mistaken for errors of
  // the upload.
  RaiseOnGLError();
  int width = 0, height = 0;
  // The bitmap is discarded after the upload, so its buffer carries the mipmap levels.
  bitmap->UploadToOpenGLAndRelease(target, FMinFilter, width, height, internalFormat);
  // The compressed size of an uncompressed texture is an error; only the query matters.
  GLint compressedSize = 0;
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB, &compressedSize);
  glGetError();
  DrainGLErrors();
}

// Allocates the OpenGL name on first need, binds it and sends the parameters. Both flags are
// cleared before any image has been sent, which is why PreparedHandle sets one of them again when
// the upload fails.
unsigned TNuvTexture::EnsureTextureObject() {
  if (FHandle.Handle() == 0) {
    FHandle.Allocate();
    NUV_ASSERT_RULE(FHandle.Handle() != 0, "the texture handle must be allocated in a current context");
  }
  const unsigned target = FImage->TextureTarget();
  if (target != GL_TEXTURE_CUBE_MAP_ARB || GLExt.ARB_texture_cube_map) {
    glBindTexture(target, FHandle.Handle());
    SendParameters(target);
  }
  FImageChanged = FParamsChanged = false;
  return FHandle.Handle();
}

// Returns the texture name with the object brought up to date; when nothing has changed it costs
// only the check. An update binds the texture on the active unit directly, so callers select the
// unit first and hand the result to BindTextureCached afterwards.
unsigned TNuvTexture::PreparedHandle() {
  if (FHandle.Handle() == 0 || FImageChanged || FParamsChanged) {
    EnsureTextureObject();
    const unsigned target = FImage->TextureTarget();
    try {
      if (target != GL_TEXTURE_CUBE_MAP_ARB) {
        SendImage(target);
      } else if (GLExt.ARB_texture_cube_map) {
        // Faces upload only when all six are squares of one size.
        auto* cube = static_cast<TNuvCubeMapImage*>(FImage.get());
        const int size = cube->Picture(0).Width();
        bool square = size > 0;
        for (int i = 0; i < 6; ++i)
          square = square && cube->Picture(i).Width() == size && cube->Picture(i).Height() == size;
        if (square)
          for (unsigned face = GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB; ++face)
            SendImage(face);
      }
    } catch (...) {
      FImageChanged = true;  // the object holds no complete image: send it again next time
      throw;
    }
  }
  return FHandle.Handle();
}

// tmmUser takes the coordinates given with the vertices and enables nothing. The linear modes
// generate S and T from the mapping planes. The cube-map modes need R too, because a cube map is
// looked up by a direction. tmmCubeMapNormal and tmmCubeMapLight0 generate the same coordinates
// and differ in the texture matrix that Apply loads.
void TNuvTexture::EnableTexGen() {
  const auto planes = [this](GLint mode, GLenum plane) {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, mode);
    glTexGenfv(GL_S, plane, MappingSCoordinates()->DataPointer());
    glTexGenfv(GL_T, plane, MappingTCoordinates()->DataPointer());
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
  };
  const auto strq = [](GLint mode) {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, mode);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_GEN_R);
  };
  switch (FMappingMode) {
    case tmmUser: break;
    case tmmObjectLinear: planes(GL_OBJECT_LINEAR, GL_OBJECT_PLANE); break;
    case tmmEyeLinear: planes(GL_EYE_LINEAR, GL_EYE_PLANE); break;
    case tmmSphere:
      glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
      glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
      glEnable(GL_TEXTURE_GEN_S);
      glEnable(GL_TEXTURE_GEN_T);
      break;
    case tmmCubeMapReflection:
      if (GLExt.ARB_texture_cube_map) strq(GL_REFLECTION_MAP_ARB);
      break;
    case tmmCubeMapNormal:
    case tmmCubeMapLight0:
      if (GLExt.ARB_texture_cube_map) strq(GL_NORMAL_MAP_ARB);
      break;
  }
}

// Undoes EnableTexGen. R is switched off also for modes that did not use it, which has no effect.
void TNuvTexture::DisableTexGen() {
  if (FMappingMode == tmmUser) return;
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glDisable(GL_TEXTURE_GEN_R);
}

namespace {

// The transpose of the rotation part of `m`: what turns eye-space vectors back into the
// world's orientation. Sent with the current matrix mode.
void LoadTransposedRotation(const TMatrix& m, bool multiply) {
  TMatrix r = m;
  // The transpose of a matrix is its inverse only when its axes are perpendicular and of unit
  // length, so scaling has to be taken out first.
  Mat4Orthonormalize(r);
  // The extension call transposes while loading, so r goes in untransposed. It replaces the
  // current matrix and cannot serve the multiplying case, which uses the explicit transpose below.
  if (!multiply && GLExt.ARB_transpose_matrix) {
    glLoadTransposeMatrixfARB(&r.V[0].X);
    return;
  }
  Mat4Transpose(r);
  if (multiply)
    glMultMatrixf(&r.V[0].X);
  else
    glLoadMatrixf(&r.V[0].X);
}

}  // namespace

// GL_TEXTURE must be the current matrix mode. For light 0 the light's transposed rotation is
// loaded and the one of the model view is multiplied on its right. A generated vector is thus
// turned from eye to world orientation first and then into that of the light. A null ModelView
// counts as the identity.
void TNuvTexture::LoadCubeMapMatrix(TRenderContextInfo& rci, bool light0) {
  const TMatrix modelView = rci.ModelView ? *rci.ModelView : IdentityMatrix;
  if (!light0) {
    LoadTransposedRotation(modelView, false);
    return;
  }
  if (rci.Scene && !rci.Scene->Lights().empty()) {
    LoadTransposedRotation(rci.Scene->Lights().front()->AbsoluteMatrix(), false);
    LoadTransposedRotation(modelView, true);
  }
}

// Static, so a material can switch texturing off without touching its texture object.
void TNuvTexture::ApplyDisabled(TRenderContextInfo& rci) {
  DisableCap(rci.EnabledCaps, gcTexture2D);
  SetTexCoordMapping(mtcmMain);
}

// The image's target chooses the 2D or the cube-map path. PreparedHandle is evaluated before
// BindTextureCached starts, so a pending upload is finished when the name is compared with the
// record. Unapply must follow, or the enabled target and the generated coordinates stay on for the
// next object.
void TNuvTexture::Apply(TRenderContextInfo& rci) {
  if (FDisabled) {
    ApplyDisabled(rci);
    return;
  }
  if (FImage->TextureTarget() == GL_TEXTURE_2D) {
    EnableCap(rci.EnabledCaps, gcTexture2D);
    BindTextureCached(0, GL_TEXTURE_2D, PreparedHandle());
  } else if (GLExt.ARB_texture_cube_map) {
    EnableCap(rci.EnabledCaps, gcTextureCubeMap);
    BindTextureCached(0, GL_TEXTURE_CUBE_MAP_ARB, PreparedHandle());
    glMatrixMode(GL_TEXTURE);
    switch (FMappingMode) {
      case tmmCubeMapReflection:
      case tmmCubeMapNormal: LoadCubeMapMatrix(rci, false); break;
      case tmmCubeMapLight0: LoadCubeMapMatrix(rci, true); break;
      // Other modes give coordinates of their own: no left-over rotation applies to them.
      default: glLoadIdentity(); break;
    }
    glMatrixMode(GL_MODELVIEW);
  }
  static const GLint modes[] = {GL_DECAL, GL_MODULATE, GL_BLEND, GL_REPLACE};
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, modes[FTextureMode]);
  EnableTexGen();
  SetTexCoordMapping(mtcmMain);
}

void TNuvTexture::Unapply(TRenderContextInfo& rci) {
  // Goes by what is enabled in rci, not by the image's target. The texture matrix is reset here
  // only after a cube map; that of a library material is reset by TNuvLibMaterial::Unapply.
  if (HasCap(rci.EnabledCaps, gcTextureCubeMap)) {
    DisableCap(rci.EnabledCaps, gcTextureCubeMap);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
  } else {
    DisableCap(rci.EnabledCaps, gcTexture2D);
  }
  DisableTexGen();
}

void TNuvTexture::ApplyAsSecondTexture(TRenderContextInfo& rci, TNuvLibMaterial* libMaterial) {
  if (FDisabled) return;
  // Unit 1 is selected before PreparedHandle, because an upload binds the texture on the active
  // unit. From here on glEnable is called directly, since rci.EnabledCaps holds the state that
  // Apply keeps for unit 0. The method ends by returning to unit 0.
  glActiveTextureARB(GL_TEXTURE1_ARB);
  if (FImage->TextureTarget() == GL_TEXTURE_2D) {
    glEnable(GL_TEXTURE_2D);
    BindTextureCached(1, GL_TEXTURE_2D, PreparedHandle());
    // OpenGL keeps a texture matrix for each unit, so the second texture gets the offset and scale
    // of its own library material without disturbing those of the first.
    if (libMaterial && !libMaterial->TextureMatrixIdentity()) {
      glMatrixMode(GL_TEXTURE);
      glLoadMatrixf(&libMaterial->TextureMatrix().V[0].X);
      glMatrixMode(GL_MODELVIEW);
    }
  } else if (GLExt.ARB_texture_cube_map) {
    glEnable(GL_TEXTURE_CUBE_MAP_ARB);
    BindTextureCached(1, GL_TEXTURE_CUBE_MAP_ARB, PreparedHandle());
    glMatrixMode(GL_TEXTURE);
    LoadCubeMapMatrix(rci, false);
    glMatrixMode(GL_MODELVIEW);
  }
  static const GLint modes[] = {GL_DECAL, GL_MODULATE, GL_BLEND, GL_REPLACE};
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, modes[FTextureMode]);
  EnableTexGen();
  glActiveTextureARB(GL_TEXTURE0_ARB);
}

void TNuvTexture::UnapplyAsSecondTexture(TRenderContextInfo& /*rci*/, TNuvLibMaterial* libMaterial) {
  glActiveTextureARB(GL_TEXTURE1_ARB);
  DisableTexGen();
  const unsigned target = FImage->TextureTarget();
  // Covers the cases in which ApplyAsSecondTexture can have loaded a matrix: a cube map, or a
  // library material with an offset or scale.
  if (target != GL_TEXTURE_2D || (libMaterial && !libMaterial->TextureMatrixIdentity())) {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
  }
  glDisable(target);
  glActiveTextureARB(GL_TEXTURE0_ARB);
}

// =======================================================================================
// Material

TNuvMaterial::TNuvMaterial(TPersistent* owner) : TNuvUpdateAbleObject(owner), FFrontProperties(this) {
  FTexture = std::make_unique<TNuvTexture>(this);
  FTextureDisabled = FTexture->Disabled();
  BlendingChanged();
}

TNuvMaterial::~TNuvMaterial() {
  BlendingChanged();
  // Unregistering comes first, so the library material does not signal a user that is being
  // destroyed. The library then forgets this material too, which keeps its list free of dead
  // pointers.
  if (FLinkedLibMaterial) FLinkedLibMaterial->UnregisterUser(this);
  FLinkedLibMaterial = nullptr;
  ReferToLibrary(nullptr);
  FBackProperties.reset();
  FTexture.reset();
}

void TNuvMaterial::SetFrontProperties(TNuvFaceProperties* value) {
  FFrontProperties.Assign(value);
  SignalChange(this);
}

// Made on first use, so a material can do without them while its back faces are culled. Apply
// calls this as well when culling is off.
TNuvFaceProperties* TNuvMaterial::BackProperties() {
  if (!FBackProperties) FBackProperties = std::make_unique<TNuvFaceProperties>(this);
  return FBackProperties.get();
}

void TNuvMaterial::SetBackProperties(TNuvFaceProperties* value) {
  BackProperties()->Assign(value);
  SignalChange(this);
}

void TNuvMaterial::SetBlendingMode(TBlendingMode value) {
  if (value == FBlendingMode) return;
  FBlendingMode = value;
  BlendingChanged();
  SignalChange(this);
}

void TNuvMaterial::SetMaterialOptions(TMaterialOptions value) {
  if (value == FMaterialOptions) return;
  FMaterialOptions = value;
  SignalChange(this);
}

void TNuvMaterial::SetFaceCulling(TFaceCulling value) {
  if (value == FFaceCulling) return;
  FFaceCulling = value;
  SignalChange(this);
}

// Looks the present name up again in the new library, so library and name can be set in either
// order.
void TNuvMaterial::SetMaterialLibrary(TNuvMaterialLibrary* value) {
  ReferToLibrary(value);
  SetLibMaterialName(FLibMaterialName);
}

// Keeps the library's list of referring materials in step with FMaterialLibrary. The library's
// destructor works through that list to clear the pointers.
void TNuvMaterial::ReferToLibrary(TNuvMaterialLibrary* value) {
  if (value == FMaterialLibrary) return;
  if (FMaterialLibrary) std::erase(FMaterialLibrary->FReferringMaterials, this);
  FMaterialLibrary = value;
  if (value) value->FReferringMaterials.push_back(this);
}

// A name that is not found is still stored and leaves the material unlinked, so setting the
// library later can find it. The cycle check comes before any field is changed, so the exception
// leaves the old link in place.
void TNuvMaterial::SetLibMaterialName(const std::string& value) {
  TNuvLibMaterial* found = FMaterialLibrary ? FMaterialLibrary->Materials()->FindMaterial(value) : nullptr;
  // Follow the chain of links; this material counts with the name it is about to take,
  // so a chain that comes back here is seen as the cycle it will be.
  TNuvLibMaterial* step = found;
  for (int steps = 0; step; ++steps) {
    // A chain that still goes on after 16 materials is taken for a cycle. If A links to B and B is
    // now given the name A, the walk goes A, B, A, B until it reaches this limit.
    if (steps >= 16) throw Exception("Error: Cyclic material reference detected!");
    TNuvMaterial* m = step->Material();
    const std::string& name = m == this ? value : m->FLibMaterialName;
    step = m->FMaterialLibrary ? m->FMaterialLibrary->Materials()->FindMaterial(name) : nullptr;
  }
  FLibMaterialName = value;
  if (found == FLinkedLibMaterial) return;
  if (FLinkedLibMaterial) FLinkedLibMaterial->UnregisterUser(this);
  FLinkedLibMaterial = found;
  BlendingChanged();
  if (found) found->RegisterUser(this);
  NotifyLinkChange();
}

// A geometry owner is told directly. A library material passes the notice on to its own users, so
// it reaches the objects at the end of a chain of links.
void TNuvMaterial::NotifyLinkChange() {
  if (auto* geometryOwner = dynamic_cast<INuvGeometryOwner*>(FOwner))
    geometryOwner->OwnedGeometryChanged();
  else if (auto* libMaterial = dynamic_cast<TNuvLibMaterial*>(FOwner))
    libMaterial->NotifyUsersOfLinkChange();
}

// Called by the destructor of the linked library material, which has already emptied its user
// list, so no UnregisterUser is needed. Library and name go too, and the material falls back on
// its own settings.
void TNuvMaterial::DetachFromLibMaterial() {
  ReferToLibrary(nullptr);
  FLibMaterialName.clear();
  FLinkedLibMaterial = nullptr;
  BlendingChanged();
}

// Held back while FUpdateCount is not 0. A library material as owner passes the signal on to its
// users; other owners receive it as an ordinary change signal.
void TNuvMaterial::SignalChange(TObject* /*sender*/) {
  if (FUpdateCount != 0) return;
  if (auto* libMaterial = dynamic_cast<TNuvLibMaterial*>(FOwner))
    libMaterial->NotifyUsers();
  else if (auto* component = dynamic_cast<TNuvUpdateAbleComponent*>(FOwner))
    component->SignalChange(this);
  else if (auto* object = dynamic_cast<TNuvUpdateAbleObject*>(FOwner))
    object->SignalChange(this);
}

bool TNuvMaterial::IsBlended() const {
  if (FLinkedLibMaterial) return FLinkedLibMaterial->Material()->IsBlended();
  return FBlendingMode != bmOpaque;
}

// A linked material puts nothing of its own to work: the library material's settings are used in
// its place. Otherwise rci tells what is already enabled, so states that already fit are left
// alone. Each call needs an Unapply with the same options so that the suspension counts are taken
// back.
void TNuvMaterial::Apply(TRenderContextInfo& rci) {
  if (FLinkedLibMaterial) {
    FLinkedLibMaterial->Apply(rci);
    return;
  }
  // The count goes up only when lighting was on. If it was already off and the count is zero,
  // Unapply leaves lighting off instead of enabling something this material did not disable.
  if ((FMaterialOptions & MaterialOptionBit(moNoLighting)) && HasCap(rci.EnabledCaps, gcLighting)) {
    DisableCap(rci.EnabledCaps, gcLighting);
    ++rci.LightingSuspensions;
  }
  // Has to follow the lighting switch above, because the state of lighting decides between
  // material colours and glColor4fv.
  FFrontProperties.Apply(GL_FRONT, HasCap(rci.EnabledCaps, gcLighting));
  const bool cullingOn = HasCap(rci.EnabledCaps, gcCullFace);
  const bool cull = FFaceCulling == fcCull || (FFaceCulling == fcBufferDefault && rci.CullFaces);
  if (cull) {
    if (!cullingOn) EnableCap(rci.EnabledCaps, gcCullFace);
  } else {
    if (cullingOn) DisableCap(rci.EnabledCaps, gcCullFace);
    // Passes true even when lighting is off. The back colours then go to the back material,
    // whereas glColor4fv would overwrite the current colour just set from the front properties.
    BackProperties()->Apply(GL_BACK, true);
  }
  // With SkipBlending set, the blend state stays as the caller left it.
  if (!rci.SkipBlending) {
    switch (FBlendingMode) {
      case bmOpaque: DisableCap(rci.EnabledCaps, gcBlend); break;
      case bmTransparency:
        EnableCap(rci.EnabledCaps, gcBlend);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
      case bmAdditive:
        EnableCap(rci.EnabledCaps, gcBlend);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        break;
    }
  }
  if ((FMaterialOptions & MaterialOptionBit(moIgnoreFog)) && HasCap(rci.EnabledCaps, gcFog)) {
    DisableCap(rci.EnabledCaps, gcFog);
    ++rci.FogSuspensions;
  }
  if (FTextureDisabled)
    TNuvTexture::ApplyDisabled(rci);
  else
    FTexture->Apply(rci);
}

// True means that the object has to be drawn once more. A material without a link needs one pass
// and returns false; true can come only from the shader of a linked library material.
bool TNuvMaterial::Unapply(TRenderContextInfo& rci) {
  if (FLinkedLibMaterial) return FLinkedLibMaterial->Unapply(rci);
  if ((FMaterialOptions & MaterialOptionBit(moNoLighting)) && rci.LightingSuspensions > 0) {
    if (rci.LightingSuspensions-- == 1) EnableCap(rci.EnabledCaps, gcLighting);
  }
  if ((FMaterialOptions & MaterialOptionBit(moIgnoreFog)) && rci.FogSuspensions > 0) {
    if (rci.FogSuspensions-- == 1) EnableCap(rci.EnabledCaps, gcFog);
  }
  if (!FTextureDisabled) FTexture->Unapply(rci);
  return false;
}

void TNuvMaterial::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvMaterial*>(source)) {
    if (src == this) return;
    // A source without back properties makes this material drop its own, so no old ones survive
    // the copy.
    if (src->FBackProperties)
      BackProperties()->Assign(src->FBackProperties.get());
    else
      FBackProperties.reset();
    FFrontProperties.Assign(&src->FFrontProperties);
    FBlendingMode = src->FBlendingMode;
    BlendingChanged();
    FMaterialOptions = src->FMaterialOptions;
    FTexture->Assign(src->FTexture.get());
    FFaceCulling = src->FFaceCulling;
    // The library has to come before the name, because the name is looked up in the library.
    ReferToLibrary(src->FMaterialLibrary);
    SetLibMaterialName(src->FLibMaterialName);
    SignalChange(this);
    return;
  }
  TNuvUpdateAbleObject::Assign(source);
}

// =======================================================================================
// Shader

TNuvShader::TNuvShader(TComponent* owner) : TNuvUpdateAbleComponent(owner) {}

TNuvShader::~TNuvShader() {
  // Reaches only the base DoFinalize now; subclasses finalised in their own destructor.
  FinalizeBeforeDestruction();
  // A copy is walked because SetShader(nullptr) calls UnregisterUser, which erases from FUsers.
  const std::vector<TNuvLibMaterial*> users = FUsers;
  for (auto it = users.rbegin(); it != users.rend(); ++it) (*it)->SetShader(nullptr);
}

// A destroying delete runs before any destructor, while the object still has its full class, so
// DoFinalize reaches the subclass's version. The address of the complete object is taken first: it
// is what must be freed, and it can no longer be asked for once the destructor has run.
void TNuvShader::operator delete(TNuvShader* shader, std::destroying_delete_t) {
  void* whole = dynamic_cast<void*>(shader);
  shader->FinalizeBeforeDestruction();  // as the destructor's own call, never throwing out
  shader->~TNuvShader();
  ::operator delete(whole);
}

// Releasing the handle runs FinalizeShader through the OnDelete handler. The second call then
// finds the shader no longer initialised and returns.
void TNuvShader::FinalizeBeforeDestruction() {
  FVirtualHandle.Release();
  FinalizeShader();
}

void TNuvShader::SetShaderStyle(TNuvShaderStyle value) {
  if (value == FShaderStyle) return;
  FShaderStyle = value;
  SignalChange(this);
}

// The first use, and the first one after FinalizeShader, initialises the shader. FApplied is set
// after DoApply, so an exception there leaves the shader unapplied and the next Apply is still
// allowed.
void TNuvShader::Apply(TRenderContextInfo& rci) {
  NUV_ASSERT_MSG(!FApplied, "Unbalanced shader application.");
  if (FVirtualHandle.Handle() == 0) InitializeShader();
  DoApply(rci);
  FApplied = true;
}

bool TNuvShader::Unapply(TRenderContextInfo& rci) {
  NUV_ASSERT_MSG(FApplied, "Unbalanced shader application.");
  // A result of true asks for another drawing pass. The shader stays applied for it, and Unapply
  // is called again after that pass without a new Apply.
  const bool again = DoUnapply(rci);
  if (!again) FApplied = false;
  return again;
}

// The handle is a marker: the value 1 means initialised and names no OpenGL object. Its purpose is
// that releasing it runs OnDelete, which ties the shader's own resources to it. The handlers are
// attached once, on the first call.
void TNuvShader::InitializeShader() {
  if (!FVirtualHandle.OnGenerate) {
    FVirtualHandle.OnGenerate = [](TObject*, GLuint& handle) { handle = 1; };
    FVirtualHandle.OnDelete = [this](TObject*, GLuint& handle) {
      // Tells FinalizeShader that the handle is already being released, so that it does not call
      // Release a second time.
      FDeleting = true;
      try {
        FinalizeShader();
      } catch (...) {
        FDeleting = false;
        throw;
      }
      FDeleting = false;
      handle = 0;
    };
  }
  FVirtualHandle.Allocate();
  DoInitialize();
  FInitialized = true;
}

// Entered either directly, when it ends by releasing the handle, or from OnDelete, when FDeleting
// stops that. DoFinalize runs once either way, because FInitialized is cleared before it and a
// nested entry returns at the first line.
void TNuvShader::FinalizeShader() {
  if (FVirtualHandle.Handle() == 0 || !FInitialized) return;
  TNuvContext* context = FVirtualHandle.OwnerContext();
  // DoFinalize has to run in the context that owns the handle. The context is activated only if it
  // is not active yet, and then deactivated again both after success and after an exception.
  const bool activate = context && !context->Active();
  if (activate) context->Activate();
  FInitialized = false;
  try {
    DoFinalize();
  } catch (...) {
    if (activate) context->Deactivate();
    throw;
  }
  if (activate) context->Deactivate();
  if (!FDeleting) FVirtualHandle.Release();
}

// Registering twice has no effect here, whereas TNuvLibMaterial::RegisterUser treats it as a
// broken rule.
void TNuvShader::RegisterUser(TNuvLibMaterial* libMaterial) {
  if (std::find(FUsers.begin(), FUsers.end(), libMaterial) == FUsers.end()) FUsers.push_back(libMaterial);
}

void TNuvShader::UnregisterUser(TNuvLibMaterial* libMaterial) { std::erase(FUsers, libMaterial); }

// Walks backwards by index and checks the bound again, because a notified user may unregister and
// shorten the list. Finalising comes last; the next Apply then initialises the shader with its new
// settings.
void TNuvShader::SignalChange(TObject* /*sender*/) {
  for (int i = int(FUsers.size()) - 1; i >= 0; --i)
    if (i < int(FUsers.size())) FUsers[std::size_t(i)]->NotifyUsers();
  FinalizeShader();
}

// =======================================================================================
// Material library

std::int32_t NameHash(const std::string& name) {
  // Starts from the length, then doubles and adds each byte. For ab this gives 2, then 2 * 2 + 97
  // = 101, then 101 * 2 + 98 = 300. Unsigned arithmetic makes overflow on long names wrap in a
  // defined way.
  std::uint32_t h = std::uint32_t(name.size());
  for (unsigned char c : name) h = h * 2 + c;
  return std::int32_t(h);
}

TNuvLibMaterial::TNuvLibMaterial(TNuvLibMaterials* collection) : FCollection(collection) {
  // Add constructs the item before storing it in the list, so the search for a free name sees only
  // the other materials. The names run LibMaterial, LibMaterial1, LibMaterial2.
  FName = collection->MakeUniqueName("LibMaterial");
  FNameHash = NameHash(FName);
  FMaterial = std::make_unique<TNuvMaterial>(this);
  FMaterial->Texture()->OnTextureNeeded = [this](TObject* sender, std::string& name) { TextureNeeded(sender, name); };
  FTextureOffset = std::make_unique<TNuvCoordinates>(this, TVector{0, 0, 0, 0}, ckFree);
  FTextureOffset->OnChanged = [this](TObject*) { UpdateTextureMatrix(); };
  FTextureScale = std::make_unique<TNuvCoordinates>(this, TVector{1, 1, 1, 0}, ckFree);
  FTextureScale->OnChanged = [this](TObject*) { UpdateTextureMatrix(); };
}

TNuvLibMaterial::~TNuvLibMaterial() {
  SetShader(nullptr);
  SetTexture2Name("");
  // The users are copied and the list is emptied before they are told, so nothing changes the list
  // during the loop. Materials lose link, library and name; library materials that used this one
  // as their second texture lose that link and name.
  const std::vector<TPersistent*> users = FUsers;
  FUsers.clear();
  for (TPersistent* user : users) {
    if (auto* material = dynamic_cast<TNuvMaterial*>(user)) {
      material->DetachFromLibMaterial();
    } else if (auto* libMaterial = dynamic_cast<TNuvLibMaterial*>(user)) {
      libMaterial->FTexture2Material = nullptr;
      libMaterial->FTexture2Name.clear();
    }
  }
  FMaterial.reset();
  FTextureOffset.reset();
  FTextureScale.reset();
}

TPersistent* TNuvLibMaterial::GetOwner() const { return FCollection; }

int TNuvLibMaterial::Index() const { return FCollection->IndexOf(this); }

// While the library is loading, a name is taken as it stands. Otherwise a name already in use gets
// a number. The hash must follow each change of FName, since FindMaterial compares it before the
// name.
void TNuvLibMaterial::SetName(const std::string& value) {
  if (value == FName) return;
  TNuvMaterialLibrary* library = FCollection->Library();
  if ((library && library->HasState(csLoading)) || FCollection->FindMaterial(value) == this)
    FName = value;
  else
    FName = FCollection->MakeUniqueName(value);
  FNameHash = NameHash(FName);
}

void TNuvLibMaterial::SetTextureOffset(TNuvCoordinates* value) {
  FTextureOffset->SetValue(value->Value());
  UpdateTextureMatrix();
}

void TNuvLibMaterial::SetTextureScale(TNuvCoordinates* value) {
  FTextureScale->SetValue(value->Value());
  UpdateTextureMatrix();
}

// Drops the old link and stores the name without looking it up. Apply searches when the second
// texture is first needed, so the named material can be added after this call as long as it is
// there by then.
void TNuvLibMaterial::SetTexture2Name(const std::string& value) {
  if (value == FTexture2Name) return;
  if (FTexture2Material) FTexture2Material->UnregisterUser(this);
  FTexture2Material = nullptr;
  FTexture2Name = value;
  NotifyUsers();
}

// The shader is referred to, not owned. Registering lets it report its changes to this material
// and clear this pointer from its own destructor.
void TNuvLibMaterial::SetShader(TNuvShader* value) {
  if (value == FShader) return;
  if (FShader) FShader->UnregisterUser(this);
  FShader = value;
  if (FShader) FShader->RegisterUser(this);
  NotifyUsers();
}

void TNuvLibMaterial::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvLibMaterial*>(source)) {
    if (src == this) return;
    // The copy needs a free name, since both materials may belong to the same collection: a copy
    // of Wood becomes Wood1 while Wood is still there.
    FName = FCollection->MakeUniqueName(src->FName);
    FNameHash = NameHash(FName);
    FMaterial->Assign(src->FMaterial.get());
    FTextureOffset->Assign(src->FTextureOffset.get());
    FTextureScale->Assign(src->FTextureScale.get());
    FTexture2Name = src->FTexture2Name;
    UpdateTextureMatrix();
    return;
  }
  TPersistent::Assign(source);
}

void TNuvLibMaterial::RegisterUser(TPersistent* user) {
  NUV_ASSERT_RULE(std::find(FUsers.begin(), FUsers.end(), user) == FUsers.end(), "a user must not be registered twice");
  FUsers.push_back(user);
}

void TNuvLibMaterial::UnregisterUser(TPersistent* user) { std::erase(FUsers, user); }

// A zero offset with a unit scale only sets the flag and leaves old content in FTextureMatrix, so
// the flag must be checked before the matrix is used. The users are notified in both cases.
void TNuvLibMaterial::UpdateTextureMatrix() {
  if (FTextureOffset->SameAs(TVector{0, 0, 0, 0}) && FTextureScale->SameAs(TVector{1, 1, 1, 0})) {
    FTextureMatrixIdentity = true;
  } else {
    FTextureMatrixIdentity = false;
    FTextureMatrix = Mat4ScaleTranslation(FTextureScale->Affine(), FTextureOffset->Affine());
  }
  NotifyUsers();
}

namespace {
// Resets the flag on each way out. Without this, an exception during one notification would leave
// the flag set and silence the material from then on.
struct TGuard {
  bool& flag;
  explicit TGuard(bool& f) : flag(f) { flag = true; }
  ~TGuard() { flag = false; }
};
}  // namespace

// The flag ends the loop between library materials that use each other as second texture: A tells
// B, B tells A, and A returns at once. The list is walked by index because a user may register or
// unregister meanwhile, which could invalidate iterators.
void TNuvLibMaterial::NotifyUsers() {
  if (FNotifying) return;  // library materials that use each other
  TGuard guard(FNotifying);
  for (std::size_t i = 0; i < FUsers.size(); ++i) {
    TPersistent* user = FUsers[i];
    if (auto* libMaterial = dynamic_cast<TNuvLibMaterial*>(user))
      libMaterial->NotifyUsers();
    else if (auto* object = dynamic_cast<TNuvUpdateAbleObject*>(user))
      object->SignalChange(this);
    else if (auto* component = dynamic_cast<TNuvUpdateAbleComponent*>(user))
      component->SignalChange(this);
    else
      NUV_ASSERT_RULE(false, "a user must be a library material, an update-able object or an update-able component");
  }
}

// Shares the guard flag with NotifyUsers. TNuvMaterial is tested before TNuvUpdateAbleObject
// because it derives from it and would otherwise get an ordinary change signal instead of the link
// change.
void TNuvLibMaterial::NotifyUsersOfLinkChange() {
  if (FNotifying) return;
  TGuard guard(FNotifying);
  for (std::size_t i = 0; i < FUsers.size(); ++i) {
    TPersistent* user = FUsers[i];
    if (auto* material = dynamic_cast<TNuvMaterial*>(user))
      material->NotifyLinkChange();
    else if (auto* libMaterial = dynamic_cast<TNuvLibMaterial*>(user))
      libMaterial->NotifyUsersOfLinkChange();
    else if (auto* object = dynamic_cast<TNuvUpdateAbleObject*>(user))
      object->SignalChange(this);
    else if (auto* component = dynamic_cast<TNuvUpdateAbleComponent*>(user))
      component->SignalChange(this);
  }
}

void TNuvLibMaterial::TextureNeeded(TObject* /*sender*/, std::string& name) {
  if (TNuvMaterialLibrary* library = FCollection->Library()) library->ResolveTextureFileName(name);
}

// The shader's style fixes the order. A wrapping shader is applied before the material, an inside
// shader after it, and a replacing shader alone, with material and textures left out.
void TNuvLibMaterial::Apply(TRenderContextInfo& rci) {
  BeginTexCoordMappingUpdate();
  // Closes the texture coordinate update on each way out, including the early return for a
  // replacing shader.
  struct TEnd {
    ~TEnd() { EndTexCoordMappingUpdate(); }
  } end;
  if (FShader) {
    if (FShader->ShaderStyle() == sstWrapMaterial) FShader->Apply(rci);
    if (FShader->ShaderStyle() == sstReplaceMaterial) {
      FShader->Apply(rci);
      return;
    }
  }
  // The second texture is linked here on first use. Registering as its user brings its later
  // changes to this material. A name that is not found is cleared, so the search is not repeated
  // at each drawing.
  if (!FTexture2Name.empty() && GLExt.ARB_multitexture) {
    if (!FTexture2Material) {
      TNuvLibMaterial* found = FCollection->FindMaterial(FTexture2Name);
      if (found) {
        FTexture2Material = found;
        found->RegisterUser(this);
      } else {
        FTexture2Name.clear();
      }
    }
  }
  TNuvTexture* texture = FMaterial->Texture();
  if (FTexture2Material && !FTexture2Material->Material()->Texture()->Disabled()) {
    TNuvTexture* second = FTexture2Material->Material()->Texture();
    if (!FTextureMatrixIdentity) LoadTextureMatrix(FTextureMatrix);
    FMaterial->Apply(rci);
    second->ApplyAsSecondTexture(rci, FTexture2Material);
    // Chooses which units receive the coordinates given with the vertices. If the second texture
    // generates its own, only the first unit matters. If both use given ones, both units get them;
    // if only the second does, they go to that unit alone.
    if (second->MappingMode() != tmmUser)
      SetTexCoordMapping(mtcmMain);
    else if (!texture->Disabled() && texture->MappingMode() == tmmUser)
      SetTexCoordMapping(mtcmDual);
    else
      SetTexCoordMapping(mtcmSecond);
  } else {
    if (!texture->Disabled() && !FTextureMatrixIdentity) LoadTextureMatrix(FTextureMatrix);
    FMaterial->Apply(rci);
  }
  if (FShader && FShader->ShaderStyle() == sstInsideMaterial) FShader->Apply(rci);
}

// Takes things down in the reverse order of Apply. When an inside shader asks for another pass,
// the return comes before the material is unapplied, so colours and textures stay in place for it.
// A wrapping shader is asked last and its answer is the result.
bool TNuvLibMaterial::Unapply(TRenderContextInfo& rci) {
  bool result = false;
  if (FShader) {
    if (FShader->ShaderStyle() == sstInsideMaterial) result = FShader->Unapply(rci);
    if (FShader->ShaderStyle() == sstReplaceMaterial) return FShader->Unapply(rci);
  }
  if (result) return true;
  if (FTexture2Material) {
    FTexture2Material->Material()->Texture()->UnapplyAsSecondTexture(rci, FTexture2Material);
    SetTexCoordMapping(mtcmMain);
  }
  FMaterial->Unapply(rci);
  if (!FMaterial->Texture()->Disabled() && !FTextureMatrixIdentity) ResetTextureMatrix();
  if (FShader && FShader->ShaderStyle() == sstWrapMaterial) return FShader->Unapply(rci);
  return result;
}

// ---------------------------------------------------------------------------------------

TNuvLibMaterials::~TNuvLibMaterials() { Clear(); }

TPersistent* TNuvLibMaterials::GetOwner() const { return FOwner; }

TNuvLibMaterial* TNuvLibMaterials::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("Invalid list index");
  return FItems[std::size_t(index)].get();
}

TNuvLibMaterial* TNuvLibMaterials::Add() {
  FItems.push_back(std::make_unique<TNuvLibMaterial>(this));
  return FItems.back().get();
}

void TNuvLibMaterials::Delete(int index) {
  // Called for its range check alone: a bad index raises EListError before anything is moved.
  Items(index);
  // Out of the list first, so the item's users never find it while it is going.
  std::unique_ptr<TNuvLibMaterial> item = std::move(FItems[std::size_t(index)]);
  FItems.erase(FItems.begin() + index);
  item.reset();
}

void TNuvLibMaterials::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
}

int TNuvLibMaterials::IndexOf(const TNuvLibMaterial* item) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return int(i);
  return -1;
}

// The hash is a quick filter. Equal hashes are still compared by name, because different names can
// share one. The first match in list order wins, and an unknown name gives null.
TNuvLibMaterial* TNuvLibMaterials::FindMaterial(const std::string& name) const {
  const std::int32_t hash = NameHash(name);
  for (const auto& item : FItems)
    if (item && item->NameHashValue() == hash && item->Name() == name) return item.get();
  return nullptr;
}

// Numbers are appended to the given name, not to the last candidate: with Wood and Wood1 taken,
// the result is Wood2.
std::string TNuvLibMaterials::MakeUniqueName(const std::string& name) const {
  if (!FindMaterial(name)) return name;
  for (int i = 1;; ++i) {
    std::string candidate = name + std::to_string(i);
    if (!FindMaterial(candidate)) return candidate;
  }
}

// ---------------------------------------------------------------------------------------

TNuvMaterialLibrary::TNuvMaterialLibrary(TComponent* owner) : TNuvCadenceAbleComponent(owner) {
  FMaterials = std::make_unique<TNuvLibMaterials>(this);
}

TNuvMaterialLibrary::~TNuvMaterialLibrary() {
  FTexturePathList.clear();
  // The library's own materials go first, because deleting them takes their linked users off
  // FReferringMaterials. The loop after it ends because each ReferToLibrary(nullptr) erases its
  // material from that list.
  FMaterials.reset();  // linked materials are detached here
  // The rest name a material that is not (or not yet) in this library.
  while (!FReferringMaterials.empty()) FReferringMaterials.back()->ReferToLibrary(nullptr);
}

// Splits at semicolons, trims blanks, skips empty pieces and ends each directory with a slash, so
// a file name can simply be appended. The text "a; b/;" gives a/ and b/.
void TNuvMaterialLibrary::SetTexturePaths(const std::string& value) {
  FTexturePathList.clear();
  FTexturePaths = value;
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t end = value.find(';', pos);
    if (end == std::string::npos) end = value.size();
    std::string piece(Trimmed(std::string_view(value).substr(pos, end - pos)));
    if (!piece.empty()) {
      if (piece.back() != '/') piece += '/';
      FTexturePathList.push_back(std::move(piece));
    }
    pos = end + 1;
  }
}

// The event goes first and may replace the name. An empty or absolute name is then left as it is.
// Otherwise the first directory in list order that holds the file wins; if none does, the name
// stays unchanged and the loading code reports a missing file.
void TNuvMaterialLibrary::ResolveTextureFileName(std::string& name) {
  if (OnTextureNeeded) OnTextureNeeded(this, name);
  if (name.empty() || name.front() == '/') return;
  for (const std::string& directory : FTexturePathList)
    if (FileStreamExists(directory + name)) {
      name = directory + name;
      return;
    }
}

namespace {
void SetTexturedDefaults(TNuvTexture* texture) {
  texture->SetMinFilter(miLinearMipmapLinear);
  texture->SetMagFilter(maLinear);
  texture->SetTextureMode(tmModulate);
  texture->SetDisabled(false);
}
}  // namespace

// With persistent set, the picture is read now and a bad file raises an error here. Otherwise only
// the file name is stored and the file is read at the first upload. The material may get a number
// behind its name, so callers should use the returned pointer instead of searching for the name.
TNuvLibMaterial* TNuvMaterialLibrary::AddTexturedMaterial(const std::string& name, const std::string& fileName,
                                                         bool persistent) {
  TNuvLibMaterial* libMaterial = FMaterials->Add();
  try {
    libMaterial->SetName(name);
    TNuvTexture* texture = libMaterial->Material()->Texture();
    SetTexturedDefaults(texture);
    if (persistent) {
      texture->SetImageClassName("TNuvPersistentImage");
      if (!fileName.empty()) texture->Image()->LoadFromFile(fileName);
    } else {
      texture->SetImageClassName("TNuvPicFileImage");
      static_cast<TNuvPicFileImage*>(texture->Image())->SetPictureFileName(fileName);
    }
  } catch (...) {
    // No half-made material stays in the library.
    FMaterials->Delete(libMaterial->Index());
    throw;
  }
  return libMaterial;
}

TNuvLibMaterial* TNuvMaterialLibrary::AddMaterialFromBitmap(const std::string& name, TNuvBitmap32* bitmap) {
  TNuvLibMaterial* libMaterial = FMaterials->Add();
  libMaterial->SetName(name);
  TNuvTexture* texture = libMaterial->Material()->Texture();
  SetTexturedDefaults(texture);
  texture->Image()->Assign(bitmap);
  return libMaterial;
}

TNuvLibMaterial* TNuvMaterialLibrary::AddMaterialFromPicture(const std::string& name, const TNuvPicture& picture) {
  TNuvLibMaterial* libMaterial = FMaterials->Add();
  libMaterial->SetName(name);
  TNuvTexture* texture = libMaterial->Material()->Texture();
  SetTexturedDefaults(texture);
  // The cast holds because the TNuvTexture constructor creates a TNuvPersistentImage and nothing
  // has replaced it yet.
  static_cast<TNuvPersistentImage*>(texture->Image())->SetPicture(picture);
  return libMaterial;
}

// ReadArchive expects exactly this order, so the two must change together. A material is its name,
// a flag, the BMP if the flag is true, and the front colours in 12 + 16 + 12 + 12 = 52 bytes. Only
// the diffuse colour keeps its alpha. A texture that is disabled, empty or not a persistent image
// is written as absent.
void TNuvMaterialLibrary::WriteArchive(TVirtualWriter& writer) const {
  writer.WriteInteger(0);
  writer.WriteInteger(FMaterials->Count());
  for (int i = 0; i < FMaterials->Count(); ++i) {
    TNuvLibMaterial* libMaterial = FMaterials->Items(i);
    writer.WriteString(libMaterial->Name());
    TNuvTexture* texture = libMaterial->Material()->Texture();
    auto* image = dynamic_cast<TNuvPersistentImage*>(texture->Image());
    if (!texture->Disabled() && image && !image->Picture().IsEmpty()) {
      writer.WriteBoolean(true);
      writer.WriteString(SaveBMPToMemory(image->Picture()));
    } else {
      writer.WriteBoolean(false);
    }
    TNuvFaceProperties* front = libMaterial->Material()->FrontProperties();
    writer.Write(&front->Ambient()->Color().X, 12);
    writer.Write(&front->Diffuse()->Color().X, 16);
    writer.Write(&front->Emission()->Color().X, 12);
    writer.Write(&front->Specular()->Color().X, 12);
  }
}

// Replaces the present materials. The version is checked before Clear, so an unknown version
// leaves the library as it was. After that point an error leaves the materials read so far.
void TNuvMaterialLibrary::ReadArchive(TVirtualReader& reader) {
  const std::int32_t version = reader.ReadInteger();
  if (version != 0)
    throw EFilerException(Format("%s : unknown archive version %d", ClassName().c_str(), int(version)));
  FMaterials->Clear();
  const std::int64_t countAt = reader.Position();
  // The count is checked against the bytes left before any material is made, so a damaged count
  // cannot start a long loop. The product is formed in 64 bits: 100000000 * 54 = 5400000000 would
  // not fit in 32.
  const std::int32_t count = reader.ReadInteger();
  // Every entry takes at least a name tag, a Boolean and 52 colour bytes.
  if (count < 0 || std::int64_t(count) * 54 > reader.BytesLeft())
    throw EReadError(Format("Invalid material count %d at byte offset %lld", int(count),
                            static_cast<long long>(countAt)));
  for (int i = 0; i < count; ++i) {
    const std::string name = reader.ReadString();
    TNuvLibMaterial* libMaterial;
    if (reader.ReadBoolean()) {
      const std::string bytes = reader.ReadString();
      TNuvPicture picture;
      try {
        picture = LoadBMPFromMemory(bytes.data(), bytes.size(), Format("material '%s' of the archive", name.c_str()));
      } catch (const EPictureError& e) {
        throw EReadError(e.Message());
      }
      libMaterial = AddMaterialFromPicture(name, picture);
    } else {
      libMaterial = FMaterials->Add();
      libMaterial->SetName(name);
    }
    TNuvFaceProperties* front = libMaterial->Material()->FrontProperties();
    // Starts from the present colour, so a 12-byte read replaces red, green and blue and keeps the
    // alpha. The 16-byte read of the diffuse colour replaces all four.
    const auto readColor = [&](TNuvColor* color, int bytes) {
      TVector c = color->Color();
      reader.Read(&c.X, bytes);
      color->SetInitialColor(c);
    };
    readColor(front->Ambient(), 12);
    readColor(front->Diffuse(), 16);
    readColor(front->Emission(), 12);
    readColor(front->Specular(), 12);
  }
}

void TNuvMaterialLibrary::StoreToStream(TStream& stream) const {
  TBinaryWriter writer(stream);
  WriteArchive(writer);
}

void TNuvMaterialLibrary::RestoreFromStream(TStream& stream) {
  TBinaryReader reader(stream);
  ReadArchive(reader);
}

// The texture matrices are derived values, so each one is worked out from the offset and scale as
// they stand after loading, before the base class finishes.
void TNuvMaterialLibrary::Loaded() {
  for (int i = 0; i < FMaterials->Count(); ++i) FMaterials->Items(i)->UpdateTextureMatrix();
  TNuvCadenceAbleComponent::Loaded();
}

}  // namespace nuv
