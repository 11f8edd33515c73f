// The texture of a material: its settings, its OpenGL texture object and how it is
// applied, and the cache of texture bindings and the texture matrix.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <string>

#include <Nuv/Geometry.h>
#include <Nuv/NuvContext.h>
#include <Nuv/NuvMisc.h>
#include <Nuv/NuvTextureImage.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Texture binding cache

/// glBindTexture only when `unit`'s last bound name differs.
void BindTextureCached(int unit, unsigned target, unsigned name);
/// Forgets the bound names and marks the texture matrix as identity (start of a pass).
void ResetTextureBindingCache();
/// Loads `m` into the texture matrix and remembers it is no longer the identity.
void LoadTextureMatrix(const TMatrix& m);
/// Back to the identity texture matrix, unless it is known to be the identity already.
void ResetTextureMatrix();

// ---------------------------------------------------------------------------------------
// Texture

enum TNuvTextureMode : std::uint8_t { tmDecal, tmModulate, tmBlend, tmReplace };
enum TNuvTextureWrap : std::uint8_t { twBoth, twNone, twVertical, twHorizontal };
enum TNuvTextureFormat : std::uint8_t {
  tfDefault, tfRGB, tfRGBA, tfRGB16, tfRGBA16, tfAlpha, tfLuminance, tfLuminanceAlpha, tfIntensity
};
enum TNuvTextureCompression : std::uint8_t { tcDefault, tcNone, tcStandard, tcHighQuality, tcHighSpeed };
enum TNuvTextureFilteringQuality : std::uint8_t { tfIsotropic, tfAnisotropic };
enum TNuvTextureMappingMode : std::uint8_t {
  tmmUser, tmmObjectLinear, tmmEyeLinear, tmmSphere, tmmCubeMapReflection, tmmCubeMapNormal,
  tmmCubeMapLight0
};

/// The texture of a material: owns its image, its OpenGL texture object and the settings
/// that turn the image into texture data. Uploads lazily, in the context current at its
/// next Apply. Starts disabled (SetDisabled(false) to draw it) and in tmDecal mode, where
/// the picture replaces the lit colour, so the object shows unlit; tmModulate multiplies
/// the picture by the lit material colour (what a library's AddTexturedMaterial sets).
/// Default filters miLinearMipmapLinear / maLinear, wrap twBoth, image a
/// TNuvPersistentImage (empty until a picture is loaded or assigned).
class TNuvTexture : public TNuvUpdateAbleObject {
public:
  explicit TNuvTexture(TPersistent* owner);
  ~TNuvTexture() override;

  TNuvTextureImage* Image() const { return FImage.get(); }
  /// Replaces the image by one of the given image's class (when it differs), then copies it.
  void SetImage(TNuvTextureImage* value);
  std::string ImageClassName() const { return FImage->ClassName(); }
  /// Empty: nothing. A name no image class has: ETexture, the image stays as it is.
  void SetImageClassName(const std::string& value);

  TNuvTextureMode TextureMode() const { return FTextureMode; }
  void SetTextureMode(TNuvTextureMode value);
  TNuvTextureWrap TextureWrap() const { return FTextureWrap; }
  void SetTextureWrap(TNuvTextureWrap value);
  TNuvTextureFormat TextureFormat() const { return FTextureFormat; }
  void SetTextureFormat(TNuvTextureFormat value);
  TNuvTextureCompression Compression() const { return FCompression; }
  void SetCompression(TNuvTextureCompression value);
  TNuvTextureFilteringQuality FilteringQuality() const { return FFilteringQuality; }
  void SetFilteringQuality(TNuvTextureFilteringQuality value);
  TNuvMinFilter MinFilter() const { return FMinFilter; }
  void SetMinFilter(TNuvMinFilter value);
  TNuvMagFilter MagFilter() const { return FMagFilter; }
  void SetMagFilter(TNuvMagFilter value);
  TNuvTextureImageAlpha ImageAlpha() const { return FImageAlpha; }
  /// Always marks the image changed, even for the same value.
  void SetImageAlpha(TNuvTextureImageAlpha value);
  TNuvTextureMappingMode MappingMode() const { return FMappingMode; }
  void SetMappingMode(TNuvTextureMappingMode value);
  /// Created on first read, (1, 0, 0, 0).
  TNuvCoordinates4* MappingSCoordinates();
  TNuvCoordinates4* MappingTCoordinates();
  void SetMappingSCoordinates(TNuvCoordinates4* value) { MappingSCoordinates()->Assign(value); }
  void SetMappingTCoordinates(TNuvCoordinates4* value) { MappingTCoordinates()->Assign(value); }
  bool Disabled() const { return FDisabled; }
  void SetDisabled(bool value);
  bool Enabled() const { return !FDisabled; }
  TTextureNeededEvent OnTextureNeeded;

  bool ImageChanged() const { return FImageChanged; }
  bool ParamsChanged() const { return FParamsChanged; }
  void SetImageChanged() { FImageChanged = true; }
  /// The texture object holds what the texture stands for (set by code that filled it).
  void ClearChangeFlags() { FImageChanged = FParamsChanged = false; }
  TNuvTextureHandle& Handle() { return FHandle; }

  /// From a texture: every setting, then the image; both change flags set. From a
  /// picture: the image copies it. Else the base assignment.
  void Assign(TPersistent* source) override;
  /// Deletes the texture object; the next use uploads everything again.
  void ReleaseTextureObject();
  /// The OpenGL name, after creating the object and sending what changed (needs a
  /// current context).
  virtual unsigned PreparedHandle();
  virtual void SendImage(unsigned target);
  virtual void SendParameters(unsigned target);
  /// The internal format for the current format and compression (may send a hint).
  int ChooseInternalFormat();

  /// On unit 0, through the record's capability set.
  void Apply(TRenderContextInfo& rci);
  /// What Apply does for a disabled texture (it reads nothing of the texture).
  static void ApplyDisabled(TRenderContextInfo& rci);
  void Unapply(TRenderContextInfo& rci);
  /// On unit 1 (GL_ARB_multitexture), with the library material's texture matrix.
  void ApplyAsSecondTexture(TRenderContextInfo& rci, TNuvLibMaterial* libMaterial);
  void UnapplyAsSecondTexture(TRenderContextInfo& rci, TNuvLibMaterial* libMaterial);

private:
  std::unique_ptr<TNuvTextureImage> NewImage(const TNuvTextureImageClass& imageClass);
  void ImageTextureNeeded(TObject* sender, std::string& name);
  unsigned EnsureTextureObject();
  void EnableTexGen();
  void DisableTexGen();
  void LoadCubeMapMatrix(TRenderContextInfo& rci, bool light0);
  void ParamsChange();
  void NotifyLinkChange();
  /// The one write of FDisabled: the material that owns the texture keeps a copy.
  void StoreDisabled(bool value);

  TNuvTextureHandle FHandle;
  TNuvTextureMode FTextureMode = tmDecal;
  TNuvTextureWrap FTextureWrap = twBoth;
  TNuvTextureFormat FTextureFormat = tfDefault;
  TNuvMinFilter FMinFilter = miLinearMipmapLinear;
  TNuvMagFilter FMagFilter = maLinear;
  bool FImageChanged = true, FParamsChanged = true;
  bool FDisabled = true;
  std::unique_ptr<TNuvTextureImage> FImage;
  TNuvTextureImageAlpha FImageAlpha = tiaDefault;
  TNuvTextureMappingMode FMappingMode = tmmUser;
  std::unique_ptr<TNuvCoordinates4> FMapSCoordinates, FMapTCoordinates;
  TNuvTextureCompression FCompression = tcDefault;
  TNuvTextureFilteringQuality FFilteringQuality = tfIsotropic;
};

}  // namespace nuv
