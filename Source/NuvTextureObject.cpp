/*
 * Turns a material's picture and settings into an OpenGL texture object and switches it on and off
 * around drawing. Setters only store a value and raise a change flag or a signal; the GL work
 * waits until Apply or ApplyAsSecondTexture asks PreparedHandle for the name, which creates the
 * object and sends parameters and image if a flag is up. Apply serves unit 0 and
 * ApplyAsSecondTexture unit 1, and each needs its Unapply counterpart afterwards to undo texture
 * generation and matrices. The functions at the top share a per-unit record of bound names and a
 * flag for the texture matrix, which must agree with the real GL state.
 */
#include <Nuv/NuvTextureObject.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <Nuv/NuvMaterialLibrary.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvStore.h>
#include "OpenGL12Calls.h"

namespace nuv {

// The assertions of the texture family name its unit, Source/NuvTexture.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvTexture.cpp"

// =======================================================================================
// Texture binding cache

namespace {
// One slot per texture unit, 0 to 7. The value ~0u means the binding is unknown, so the next bind
// on that unit goes through; 0 would not do, being a valid name in OpenGL.
unsigned gBoundTextures[8] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
// Follows only LoadTextureMatrix and ResetTextureMatrix. The cube map and second texture code
// loads the matrix directly and puts the identity back itself when unapplied, so the flag stays
// usable.
bool gTextureMatrixIsIdentity = true;
}

// `unit` only picks the cache slot; the bind acts on the active GL unit, so the caller must have
// selected that unit first. A unit outside 0 to 7 binds nothing. Comparing names is enough because
// OpenGL ties a name to one target at its first bind.
void BindTextureCached(int unit, unsigned target, unsigned name) {
  if (unit < 0 || unit >= 8) return;
  if (gBoundTextures[unit] == name) return;
  glBindTexture(target, name);
  gBoundTextures[unit] = name;
}

// Sends nothing to OpenGL. The matrix flag is set without loading a matrix, so the texture matrix
// must really be the identity when this is called, or ResetTextureMatrix will skip a load that is
// needed.
void ResetTextureBindingCache() {
  for (auto& name : gBoundTextures) name = ~0u;
  gTextureMatrixIsIdentity = true;
}

// Clears the flag whatever `m` holds, so passing an identity costs one extra load later but no
// wrong result. Leaves GL_MODELVIEW as the current mode, not the mode found on entry.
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

namespace {
// Names the registered classes, so the message shows the right spelling (names are
// case-sensitive) or that a class of the program's own was never registered.
[[noreturn]] void RaiseUnknownImageClass(const std::string& name) {
  std::string known;
  for (const auto& c : TextureImageClasses()) known += (known.empty() ? "" : ", ") + c.Name;
  throw ETexture(Format("Unknown texture image class: %s (registered: %s; "
                        "RegisterTextureImageClass adds one)",
                        name.c_str(), known.c_str()));
}
}  // namespace

// =======================================================================================
// Texture

TNuvTexture::TNuvTexture(TPersistent* owner) : TNuvUpdateAbleObject(owner) {
  // The class must be registered before the first texture is constructed, since the lookup result
  // is dereferenced directly. From here on the other methods use FImage without a null check.
  FImage = NewImage(*FindImageClass("TNuvPersistentImage"));
}

// The coordinates and the image were created with this texture as their owner, so they are freed
// explicitly while the texture is still whole.
TNuvTexture::~TNuvTexture() {
  FMapSCoordinates.reset();
  FMapTCoordinates.reset();
  ReleaseTextureObject();
  FImage.reset();
}

// Every image of the texture is made here, so each one gets its file request routed to
// ImageTextureNeeded. The lambda holds a plain `this`, which works because the texture owns the
// image.
std::unique_ptr<TNuvTextureImage> TNuvTexture::NewImage(const TNuvTextureImageClass& imageClass) {
  auto image = imageClass.Create(this);
  image->OnTextureNeeded = [this](TObject* sender, std::string& name) { ImageTextureNeeded(sender, name); };
  return image;
}

void TNuvTexture::ImageTextureNeeded(TObject* sender, std::string& name) {
  if (OnTextureNeeded) OnTextureNeeded(sender, name);
}

// The given image remains the caller's: only its class and content are taken. The class is looked
// up before FImage is replaced, so an unregistered class raises ETexture with the old image still
// in place.
void TNuvTexture::SetImage(TNuvTextureImage* value) {
  if (!value || value == FImage.get()) return;
  if (typeid(*value) != typeid(*FImage)) {
    const TNuvTextureImageClass* imageClass = FindImageClass(value->ClassName());
    if (!imageClass) RaiseUnknownImageClass(value->ClassName());
    FImage = NewImage(*imageClass);
  }
  FImage->Assign(value);
}

// Naming the current class returns early and so keeps the loaded picture; a different class
// replaces the image with a new one and the old content is gone.
void TNuvTexture::SetImageClassName(const std::string& value) {
  if (value.empty() || value == FImage->ClassName()) return;
  const TNuvTextureImageClass* imageClass = FindImageClass(value);
  // An unknown name would leave the texture without an image: refuse it, keep the image.
  if (!imageClass) RaiseUnknownImageClass(value);
  FImage = NewImage(*imageClass);
  FImageChanged = true;
  SignalChange(this);
}

// PreparedHandle sends parameters and image together when either flag is up, so this one flag also
// brings about a new upload.
void TNuvTexture::ParamsChange() {
  FParamsChanged = true;
  SignalChange(this);
}

void TNuvTexture::SetTextureMode(TNuvTextureMode value) {
  StoreAndSignal(FTextureMode, value, [this] { ParamsChange(); });
}
void TNuvTexture::SetTextureWrap(TNuvTextureWrap value) {
  StoreAndSignal(FTextureWrap, value, [this] { ParamsChange(); });
}
// Format and compression are read by ChooseInternalFormat during an upload, so a new value shows
// only once the image has been sent again.
void TNuvTexture::SetTextureFormat(TNuvTextureFormat value) {
  StoreAndSignal(FTextureFormat, value, [this] { ParamsChange(); });
}
void TNuvTexture::SetCompression(TNuvTextureCompression value) {
  StoreAndSignal(FCompression, value, [this] { ParamsChange(); });
}
void TNuvTexture::SetFilteringQuality(TNuvTextureFilteringQuality value) {
  StoreAndSignal(FFilteringQuality, value, [this] { ParamsChange(); });
}
// The filter is both a texture parameter and an argument of the upload call in SendImage, so
// changing it needs the image sent again as well as the parameter.
void TNuvTexture::SetMinFilter(TNuvMinFilter value) {
  StoreAndSignal(FMinFilter, value, [this] { ParamsChange(); });
}
void TNuvTexture::SetMagFilter(TNuvMagFilter value) {
  StoreAndSignal(FMagFilter, value, [this] { ParamsChange(); });
}

// The alpha rule is worked into the pixels by SendImage, so it takes effect through a new upload
// and not through a texture parameter.
void TNuvTexture::SetImageAlpha(TNuvTextureImageAlpha value) {
  FImageAlpha = value;
  FImageChanged = true;
  SignalChange(this);
}

// Does nothing when the owner is not a material, which is why SetDisabled falls back to
// SignalChange in that case.
void TNuvTexture::NotifyLinkChange() {
  if (auto* material = dynamic_cast<TNuvMaterial*>(FOwner)) material->NotifyLinkChange();
}

// Sends no notification. SetDisabled notifies afterwards, when the texture's value and the
// material's copy already agree.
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
  // True only when exactly one of the two modes is tmmUser. From tmmUser to tmmSphere gives true
  // != false, a link change; from tmmSphere to tmmEyeLinear gives false != false, a plain change
  // signal.
  const bool userSwitch = (FMappingMode == tmmUser) != (value == tmmUser);
  FMappingMode = value;
  // Explicit and generated coordinates compile into different display lists.
  if (userSwitch)
    NotifyLinkChange();
  else
    SignalChange(this);
}

// Reading can allocate: EnableTexGen calls this while drawing in the linear modes, and Assign
// calls it on the source as well as on the target.
TNuvCoordinates4* TNuvTexture::MappingSCoordinates() {
  if (!FMapSCoordinates) FMapSCoordinates = std::make_unique<TNuvCoordinates4>(this, TVector{1, 0, 0, 0}, ckFree);
  return FMapSCoordinates.get();
}

TNuvCoordinates4* TNuvTexture::MappingTCoordinates() {
  if (!FMapTCoordinates) FMapTCoordinates = std::make_unique<TNuvCoordinates4>(this, TVector{1, 0, 0, 0}, ckFree);
  return FMapTCoordinates.get();
}

// Settings are written straight to the fields, so copying does not signal once per setting. The GL
// handle and the OnTextureNeeded handler are not copied: each texture keeps its own object, and
// the raised flags make it upload for itself.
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
  // A bare picture or bitmap changes the image only; filters, wrap, mode and the disabled state
  // stay as they were.
  if (dynamic_cast<TNuvPicture*>(source) || dynamic_cast<TNuvBitmap32*>(source)) {
    FImage->Assign(source);
    return;
  }
  TNuvUpdateAbleObject::Assign(source);
}

// A new GL object starts with neither image nor parameters, so both flags go up along with the
// release.
void TNuvTexture::ReleaseTextureObject() {
  FHandle.Release();
  FImageChanged = FParamsChanged = true;
}

int TNuvTexture::ChooseInternalFormat() {
  struct TFormats {
    GLenum Plain, Compressed;
  };
  // Indexed by FTextureFormat, so the rows must keep the order of the enum. For example tfRGB16
  // has the value 3 and picks GL_RGB5, or GL_COMPRESSED_RGB_ARB when compression is on.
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
  // Without the extension `compression` stays tcNone, and tcDefault counts as tcNone too, so both
  // take the plain column. With tfRGB and tcHighQuality the result is GL_COMPRESSED_RGB_ARB, and
  // the GL_NICEST hint is in force before the upload that follows.
  if (GLExt.ARB_texture_compression) compression = FCompression == tcDefault ? tcNone : FCompression;
  switch (compression) {
    case tcStandard: glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, GL_DONT_CARE); break;
    case tcHighQuality: glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, GL_NICEST); break;
    case tcHighSpeed: glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, GL_FASTEST); break;
    default: return int(f.Plain);
  }
  return int(f.Compressed);
}

// glTexParameteri acts on the object bound to `target`, so EnsureTextureObject binds first. The
// unpack settings are global GL state that other code may have changed; left-over row lengths or
// skips would make the upload read the wrong pixels.
void TNuvTexture::SendParameters(unsigned target) {
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // GL_CLAMP can blend the border colour into the edge texels under linear filtering, so it serves
  // only where clamping to the edge is unavailable.
  const GLint clamp = (OpenGLVersion1_2 || GLExt.EXT_texture_edge_clamp) ? GL_CLAMP_TO_EDGE : GL_CLAMP;
  // Both tables follow TNuvTextureWrap. twVertical has the value 2, giving S false and T true:
  // clamped across, repeated along T.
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

void TNuvTexture::SendImage(unsigned target) {
  TNuvBitmap32* bitmap = FImage->AcquireBitmap32(target);
  // The destructor hands the bitmap back on every way out, including the early return for an empty
  // image and an exception during the upload.
  struct TDiscard {
    TNuvTextureImage* image;
    ~TDiscard() { image->DiscardBitmap32(); }
  } discard{FImage.get()};
  if (!bitmap || bitmap->IsEmpty()) return;
  const int internalFormat = ChooseInternalFormat();
  // Changes the acquired bitmap in place, so it must come before the upload and while the bitmap
  // is still held.
  ApplyImageAlpha(*bitmap, FImageAlpha);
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

// Leaves the object bound on the active unit, and SendImage relies on that binding. The flags are
// cleared before any image has gone up, so PreparedHandle has to raise FImageChanged again when
// the upload throws.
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
        // The cast above is unchecked: an image that reports the cube map target must be a
        // TNuvCubeMapImage. Face 0 sets the size to match; if it has width 0, `square` starts
        // false and nothing is sent.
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

void TNuvTexture::EnableTexGen() {
  // In the linear modes each coordinate is the dot product of its plane and the vertex. With the
  // starting plane (1, 0, 0, 0) an object-space vertex (2, 3, 4, 1) gives s = 2, and t = 2 as well
  // until the T plane is changed.
  const auto planes = [this](GLint mode, GLenum plane) {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, mode);
    glTexGenfv(GL_S, plane, MappingSCoordinates()->DataPointer());
    glTexGenfv(GL_T, plane, MappingTCoordinates()->DataPointer());
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
  };
  // A cube map is looked up by a direction, so R has to be generated along with S and T.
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
    // OpenGL transforms an eye plane by the inverse of the modelview matrix current at this call,
    // so the result depends on the matrix at the time of Apply.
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
    // Both modes generate the same normals; they differ in the texture matrix that
    // LoadCubeMapMatrix loads.
    case tmmCubeMapNormal:
    case tmmCubeMapLight0:
      if (GLExt.ARB_texture_cube_map) strq(GL_NORMAL_MAP_ARB);
      break;
  }
}

// Disabling R is harmless for modes that never enabled it. The mapping mode must not switch to
// tmmUser between apply and unapply, or generation would stay on.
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
  // Works on a copy, so the caller's matrix is untouched. Orthonormal axes are what make the
  // transpose equal to the inverse of the rotation.
  TMatrix r = m;
  Mat4Orthonormalize(r);
  // The ARB call transposes while loading, so it gets `r` as it is; the other path transposes
  // first.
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

// GL_TEXTURE must be the current matrix mode. For the light variant the second call multiplies on
// the right, so a vector passes through the modelview part first and through the light's part
// after it.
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

void TNuvTexture::ApplyDisabled(TRenderContextInfo& rci) {
  DisableCap(rci.EnabledCaps, gcTexture2D);
  SetTexCoordMapping(mtcmMain);
}

void TNuvTexture::Apply(TRenderContextInfo& rci) {
  if (FDisabled) {
    ApplyDisabled(rci);
    return;
  }
  if (FImage->TextureTarget() == GL_TEXTURE_2D) {
    EnableCap(rci.EnabledCaps, gcTexture2D);
    // PreparedHandle runs before the cached bind. An upload binds the object directly, and
    // BindTextureCached then records that name or finds it already recorded, so cache and GL agree
    // again.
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

// Decides by the capability record and not by the image, so what Apply switched on is switched off
// even if the image class has changed since.
void TNuvTexture::Unapply(TRenderContextInfo& rci) {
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

// Bindings, enables, matrix and texture generation belong to the active unit, so unit 1 is
// selected before them and unit 0 restored at the end. Capabilities are set with glEnable
// directly, leaving the record in `rci` to unit 0.
void TNuvTexture::ApplyAsSecondTexture(TRenderContextInfo& rci, TNuvLibMaterial* libMaterial) {
  if (FDisabled) return;
  glActiveTextureARB(GL_TEXTURE1_ARB);
  if (FImage->TextureTarget() == GL_TEXTURE_2D) {
    glEnable(GL_TEXTURE_2D);
    BindTextureCached(1, GL_TEXTURE_2D, PreparedHandle());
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

// Needs the same library material as the apply call, because the matrix is reset under the
// conditions in which that call loads one.
void TNuvTexture::UnapplyAsSecondTexture(TRenderContextInfo& /*rci*/, TNuvLibMaterial* libMaterial) {
  glActiveTextureARB(GL_TEXTURE1_ARB);
  DisableTexGen();
  const unsigned target = FImage->TextureTarget();
  if (target != GL_TEXTURE_2D || (libMaterial && !libMaterial->TextureMatrixIdentity())) {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
  }
  // GL_TEXTURE_2D and the cube map target are valid both as bind targets and as capabilities, so
  // the image's target can be passed on directly.
  glDisable(target);
  glActiveTextureARB(GL_TEXTURE0_ARB);
}

}  // namespace nuv
