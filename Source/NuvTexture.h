// Colours, face properties and their OpenGL state caches; textures, materials and the
// material library build on them.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <Nuv/Geometry.h>
#include <Nuv/NuvContext.h>
#include <Nuv/NuvGraphics.h>
#include <Nuv/NuvMisc.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/PersistentClasses.h>
#include <Nuv/XOpenGL.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Named colours

constexpr TVector ColorBlack{0, 0, 0, 1};
constexpr TVector ColorGray20{0.2f, 0.2f, 0.2f, 1};
constexpr TVector ColorGray80{0.8f, 0.8f, 0.8f, 1};
constexpr TVector ColorWhite{1, 1, 1, 1};
constexpr TVector ColorOrange{1, 0.498039f, 0, 1};
constexpr TVector ColorNightBlue{0.137255f, 0.137255f, 0.556863f, 1};
constexpr TVector ColorRed{1, 0, 0, 1};
constexpr TVector ColorYellow{1, 1, 0, 1};
constexpr TVector ColorBlue{0, 0, 1, 1};

/// Implemented by owners (scene objects) whose display list depends on a colour.
class INuvGeometryOwner {
public:
  virtual ~INuvGeometryOwner() = default;
  virtual void OwnedGeometryChanged() = 0;
};

/// An RGBA colour property that reports changes to its owner. Streams as the 16-byte binary
/// property "Color".
class TNuvColor : public TNuvUpdateAbleObject {
public:
  explicit TNuvColor(TPersistent* owner);
  TNuvColor(TPersistent* owner, const TVector& initial, TNotifyEvent onChange = {});
  /// Copies the channels without notification.
  void SetInitialColor(const TVector& color) { FColor = color; }
  /// The channels, by reference so they can go to OpenGL as they are.
  const TVector& Color() const { return FColor; }
  void SetColor(const TVector& color);
  float Red() const { return FColor.X; }
  float Green() const { return FColor.Y; }
  float Blue() const { return FColor.Z; }
  float Alpha() const { return FColor.W; }
  void SetRed(float value) { SetChannel(0, value); }
  void SetGreen(float value) { SetChannel(1, value); }
  void SetBlue(float value) { SetChannel(2, value); }
  void SetAlpha(float value) { SetChannel(3, value); }
  void Assign(TPersistent* source) override;
  void SignalChange(TObject* sender) override;
  void DefineProperties(TFiler& filer) override;

private:
  void SetChannel(int index, float value);
  TVector FColor = ColorBlack;
};

enum TPolygonMode : std::uint8_t { pmFill, pmLines, pmPoints };

/// The lighting colours, shininess and polygon mode of one face side. Owns its colours.
/// Defaults: Ambient 0.2 grey, Diffuse 0.8 grey, Specular and Emission black (all alpha
/// 1), Shininess 0 (0..128), pmFill. Without lighting the Diffuse colour is drawn as is.
class TNuvFaceProperties : public TNuvUpdateAbleObject {
public:
  explicit TNuvFaceProperties(TPersistent* owner);
  TNuvColor* Ambient() const { return &FAmbient; }
  TNuvColor* Diffuse() const { return &FDiffuse; }
  TNuvColor* Specular() const { return &FSpecular; }
  TNuvColor* Emission() const { return &FEmission; }
  void SetAmbient(const TNuvColor* value) { SetOwnedColor(FAmbient, value); }
  void SetDiffuse(const TNuvColor* value) { SetOwnedColor(FDiffuse, value); }
  void SetSpecular(const TNuvColor* value) { SetOwnedColor(FSpecular, value); }
  void SetEmission(const TNuvColor* value) { SetOwnedColor(FEmission, value); }
  int Shininess() const { return FShininess; }
  void SetShininess(int value);
  TPolygonMode PolygonMode() const { return FPolygonMode; }
  void SetPolygonMode(TPolygonMode value);
  void Assign(TPersistent* source) override;
  /// Sends the properties for `face`: material colours when lighting, else the diffuse
  /// colour as the current colour; then the polygon mode.
  void Apply(unsigned face, bool lighting);
  /// Asks the processor to fetch what Apply reads, field by field (each colour's value lies
  /// on a cache line of its own).
  void PrefetchApplyData() const {
    __builtin_prefetch(&FAmbient.Color());
    __builtin_prefetch(&FDiffuse.Color());
    __builtin_prefetch(&FSpecular.Color());
    __builtin_prefetch(&FEmission.Color());
    __builtin_prefetch(&FShininess);
    __builtin_prefetch(&FPolygonMode);
  }

private:
  void SetOwnedColor(TNuvColor& target, const TNuvColor* value);
  // In place: a material apply reads all four. Mutable, as the accessors hand them out
  // for change from const properties too.
  mutable TNuvColor FAmbient, FDiffuse, FSpecular, FEmission;
  std::uint8_t FShininess = 0;
  TPolygonMode FPolygonMode = pmFill;
};

/// Material colours through a cache: only what differs from the last values sent reaches
/// OpenGL (shininess; emission, ambient, specular by RGB; diffuse by RGBA).
void SetMaterialColorsCached(unsigned face, const TVector& emission, const TVector& ambient,
                             const TVector& diffuse, const TVector& specular, int shininess);
void SetMaterialAlphaCached(unsigned face, float alpha);
void ResetMaterialColorCache();
void SetPolygonModeCached(unsigned face, unsigned mode);
void ResetPolygonModeCache();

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
// Texture images

/// Texture failures: files that cannot be read, pictures a texture cannot hold. The
/// message names the file and what is wrong.
class ETexture : public Exception { using Exception::Exception; };

class TNuvTexture;
class TNuvLibMaterial;
class TNuvMaterial;
class TNuvMaterialLibrary;

/// Lets a handler replace the file name before an image opens the file.
using TTextureNeededEvent = std::function<void(TObject* Sender, std::string& textureFileName)>;

/// Where a texture's pixels come from. Owned by its texture, for the texture's whole life.
/// Delivers the pixels as a bitmap it owns until DiscardBitmap32 or Invalidate.
class TNuvTextureImage : public TNuvUpdateAbleObject {
public:
  explicit TNuvTextureImage(TNuvTexture* owner);
  TNuvTexture* OwnerTexture() const { return FOwnerTexture; }
  TTextureNeededEvent OnTextureNeeded;

  virtual int ImageHeight() const = 0;
  virtual int ImageWidth() const = 0;
  virtual std::string DisplayName() const = 0;
  virtual std::string DisplayDescription() const { return DisplayName(); }
  virtual unsigned TextureTarget() const { return GL_TEXTURE_2D; }
  /// The RGBA bitmap for `target` (owned by the image), or null when there is none.
  virtual TNuvBitmap32* AcquireBitmap32(unsigned target) = 0;
  virtual void DiscardBitmap32() {}
  virtual void SaveToFile(const std::string& fileName) = 0;
  /// Base: only runs OnTextureNeeded on a copy of the name.
  virtual void LoadFromFile(const std::string& fileName);
  /// Discards the bitmap, marks the texture's image changed and signals.
  virtual void Invalidate();
  /// Marks the owner texture's image changed and signals the texture.
  void SignalChange(TObject* sender) override;

protected:
  /// OnTextureNeeded on `name` (may change it).
  void DoTextureNeeded(std::string& name);
  TNuvTexture* FOwnerTexture;
};

/// An image of a given size whose pixels are not initialised (render targets).
class TNuvBlankImage : public TNuvTextureImage {
public:
  explicit TNuvBlankImage(TNuvTexture* owner);
  ~TNuvBlankImage() override;
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  /// Values of 0 or less are stored as 1.
  void SetWidth(int value);
  void SetHeight(int value);
  int ImageWidth() const override { return FWidth; }
  int ImageHeight() const override { return FHeight; }
  std::string DisplayName() const override { return "Blank Image"; }
  std::string DisplayDescription() const override;
  TNuvBitmap32* AcquireBitmap32(unsigned target) override;
  void DiscardBitmap32() override { FBitmap.reset(); }
  void Assign(TPersistent* source) override;
  /// "[BlankImage]\r\nWidth=<w>\r\nHeight=<h>", no final line break.
  void SaveToFile(const std::string& fileName) override;
  /// Reads the Width and Height values as stored (no minimum, no invalidation). Missing
  /// file, missing or malformed values: ETexture naming the file.
  void LoadFromFile(const std::string& fileName) override;

private:
  int FWidth = 256, FHeight = 256;
  std::unique_ptr<TNuvBitmap32> FBitmap;
};

/// Base of the images that hold a picture. Every change of the picture goes through the
/// image (SetPicture, LoadFromFile, PictureChanged) and invalidates it.
class TNuvPictureImage : public TNuvTextureImage {
public:
  explicit TNuvPictureImage(TNuvTexture* owner);
  ~TNuvPictureImage() override;
  const TNuvPicture& Picture() const { return FPicture; }
  int ImageWidth() const override { return FPicture.Width(); }
  int ImageHeight() const override { return FPicture.Height(); }
  TNuvBitmap32* AcquireBitmap32(unsigned target) override;
  void DiscardBitmap32() override { FBitmap.reset(); }
  /// From a persistent image or a picture: copies the picture; from a TNuvBitmap32: its
  /// 32-bit picture; else the base assignment.
  void Assign(TPersistent* source) override;

protected:
  /// Replaces the picture and invalidates.
  void ReplacePicture(TNuvPicture picture);
  TNuvPicture FPicture;
  std::unique_ptr<TNuvBitmap32> FBitmap;
};

/// An image whose picture is kept in memory (and archived with the library).
class TNuvPersistentImage : public TNuvPictureImage {
public:
  using TNuvPictureImage::TNuvPictureImage;
  void SetPicture(const TNuvPicture& picture) { ReplacePicture(picture); }
  std::string DisplayName() const override { return "Persistent Image"; }
  std::string DisplayDescription() const override {
    return "Image data is stored with the component, among its other resources.";
  }
  /// Decodes the file (chosen by extension). A missing or undecodable file empties the
  /// picture and raises ETexture naming the file.
  void LoadFromFile(const std::string& fileName) override;
  /// Writes the picture by its file name's extension (.bmp or .png).
  void SaveToFile(const std::string& fileName) override;
};

/// An image that reads its picture file at upload time and keeps only the bitmap.
class TNuvPicFileImage : public TNuvPictureImage {
public:
  using TNuvPictureImage::TNuvPictureImage;
  const std::string& PictureFileName() const { return FPictureFileName; }
  void SetPictureFileName(const std::string& value);
  std::string DisplayName() const override { return "PicFile Image"; }
  std::string DisplayDescription() const override { return "Image data is retrieved from a file."; }
  /// Reads the file now, failing as an upload would, and holds the picture until the next
  /// upload turns it into the bitmap; uploads after that read the file again. A program
  /// that uploads once (an off-screen frame) so learns of a bad file before it renders,
  /// without keeping the picture beside the driver's copy.
  void LoadPicture();
  /// A missing or undecodable file clears PictureFileName and raises ETexture naming it.
  TNuvBitmap32* AcquireBitmap32(unsigned target) override;
  void Assign(TPersistent* source) override;
  /// Writes PictureFileName as the whole file (a reference file).
  void SaveToFile(const std::string& fileName) override;
  /// A reference file (under 512 bytes, no zero byte) gives its content as the name;
  /// any other file gives its own name; a missing file an empty name.
  void LoadFromFile(const std::string& fileName) override;
  void Invalidate() override;

private:
  TNuvPicture ReadPicture();
  std::string FPictureFileName;
};

/// Six square pictures, +X, -X, +Y, -Y, +Z, -Z, for a cube-map texture.
class TNuvCubeMapImage : public TNuvTextureImage {
public:
  explicit TNuvCubeMapImage(TNuvTexture* owner);
  ~TNuvCubeMapImage() override;
  /// Face 0 .. 5 in the order PX, NX, PY, NY, PZ, NZ.
  const TNuvPicture& Picture(int face) const { return FPictures.at(std::size_t(face)); }
  void SetPicture(int face, const TNuvPicture& picture);
  int ImageWidth() const override { return FPictures[0].Width(); }
  int ImageHeight() const override { return FPictures[0].Height(); }
  std::string DisplayName() const override { return "CubeMap Image"; }
  unsigned TextureTarget() const override { return GL_TEXTURE_CUBE_MAP_ARB; }
  /// The face of `target` (PX for targets that are no cube face), rows kept top-down.
  TNuvBitmap32* AcquireBitmap32(unsigned target) override;
  void DiscardBitmap32() override { FBitmap.reset(); }
  void Assign(TPersistent* source) override;
  /// Marker 256 (16 bits), then the six faces as BMP files.
  void SaveToFile(const std::string& fileName) override;
  /// All or nothing: a wrong marker or a missing or broken face raises ETexture naming the
  /// file and the face, and leaves the faces as they were.
  void LoadFromFile(const std::string& fileName) override;

private:
  std::array<TNuvPicture, 6> FPictures;
  std::unique_ptr<TNuvBitmap32> FBitmap;
};

/// The cube-map file in memory: six pictures, or ETexture naming `sourceName`.
std::array<TNuvPicture, 6> LoadCubeMapFromMemory(const void* data, std::size_t size,
                                                 const std::string& sourceName);
std::string SaveCubeMapToMemory(const std::array<TNuvPicture, 6>& faces);

/// A registered image class: its name and how to make one for a texture.
struct TNuvTextureImageClass {
  std::string Name;
  std::function<std::unique_ptr<TNuvTextureImage>(TNuvTexture* owner)> Create;
};
/// Adds an image class (a later registration of a name replaces the factory in place).
void RegisterTextureImageClass(const std::string& name,
                               std::function<std::unique_ptr<TNuvTextureImage>(TNuvTexture*)> create);
/// The registered classes in registration order: TNuvBlankImage, TNuvPersistentImage,
/// TNuvPicFileImage, TNuvCubeMapImage first.
const std::vector<TNuvTextureImageClass>& TextureImageClasses();
/// The class of exactly that (case-sensitive) name, or null.
const TNuvTextureImageClass* FindImageClass(const std::string& name);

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

// ---------------------------------------------------------------------------------------
// Material and shader

enum TBlendingMode : std::uint8_t { bmOpaque, bmTransparency, bmAdditive };
enum TFaceCulling : std::uint8_t { fcBufferDefault, fcCull, fcNoCull };
enum TMaterialOption : std::uint8_t { moIgnoreFog, moNoLighting };
/// A set of TMaterialOption bits (1 << option).
using TMaterialOptions = std::uint8_t;
constexpr TMaterialOptions MaterialOptionBit(TMaterialOption o) { return TMaterialOptions(1u << o); }

/// What a scene object (or a library material) draws with: face properties, blending,
/// culling, options and a texture, or a link to a library material used instead. Owns its
/// face properties and texture; the library is referenced.
///
/// Two ways to texture an object: its own Texture() (load or assign the picture into
/// Texture()->Image(), then SetDisabled(false) and usually SetTextureMode(tmModulate)) for
/// a picture only this object uses; or a TNuvMaterialLibrary material (AddTexturedMaterial
/// loads the file, modulating, mipmapped and enabled) named through SetMaterialLibrary and
/// SetLibMaterialName, for a picture shared by several objects (one texture object for
/// all), found through the library's TexturePaths, with a texture offset and scale, and
/// stored by name. While a library material is linked, it replaces this material's own
/// colours and texture.
class TNuvMaterial : public TNuvUpdateAbleObject {
public:
  explicit TNuvMaterial(TPersistent* owner);
  ~TNuvMaterial() override;
  TNuvFaceProperties* FrontProperties() const { return &FFrontProperties; }
  void SetFrontProperties(TNuvFaceProperties* value);
  /// Created on first read.
  TNuvFaceProperties* BackProperties();
  bool HasBackProperties() const { return FBackProperties != nullptr; }
  void SetBackProperties(TNuvFaceProperties* value);
  TBlendingMode BlendingMode() const { return FBlendingMode; }
  void SetBlendingMode(TBlendingMode value);
  TMaterialOptions MaterialOptions() const { return FMaterialOptions; }
  void SetMaterialOptions(TMaterialOptions value);
  TFaceCulling FaceCulling() const { return FFaceCulling; }
  void SetFaceCulling(TFaceCulling value);
  TNuvTexture* Texture() const { return FTexture.get(); }
  void SetTexture(TNuvTexture* value) { FTexture->Assign(value); }
  /// Texture()->Disabled(), kept in the material: applying it reads nothing of a disabled
  /// texture (a heap block of its own).
  bool TextureDisabled() const { return FTextureDisabled; }
  /// Asks the processor to fetch what Apply and Unapply read of the material itself, field
  /// by field (not what it points to: a library material, back properties, a texture).
  void PrefetchApplyData() const {
    FFrontProperties.PrefetchApplyData();
    __builtin_prefetch(&FBackProperties);
    __builtin_prefetch(&FBlendingMode);
    __builtin_prefetch(&FTextureDisabled);
    __builtin_prefetch(&FTexture);
    __builtin_prefetch(&FMaterialOptions);
    __builtin_prefetch(&FFaceCulling);
    __builtin_prefetch(&FLinkedLibMaterial);
  }
  TNuvMaterialLibrary* MaterialLibrary() const { return FMaterialLibrary; }
  /// Stores the library and resolves LibMaterialName again.
  void SetMaterialLibrary(TNuvMaterialLibrary* value);
  const std::string& LibMaterialName() const { return FLibMaterialName; }
  /// Resolves the name in MaterialLibrary (an unknown name is stored unresolved). A chain
  /// of library materials longer than 16 raises "Error: Cyclic material reference detected!".
  void SetLibMaterialName(const std::string& value);
  TNuvLibMaterial* LinkedLibMaterial() const { return FLinkedLibMaterial; }

  void Apply(TRenderContextInfo& rci);
  /// True when the owner must draw again (another pass).
  bool Unapply(TRenderContextInfo& rci);
  bool IsBlended() const;
  /// A count that moves whenever any material's blending mode or library link changes (or a
  /// material comes or goes): an IsBlended answer cached with it holds while it stays.
  static std::uint64_t BlendingGeneration() { return sBlendingGeneration; }
  void ReleaseTextureObject() { FTexture->ReleaseTextureObject(); }
  void Assign(TPersistent* source) override;
  void SignalChange(TObject* sender) override;
  /// The owner's display list may depend on the link or the texture's use: a scene object
  /// rebuilds its geometry, a library material tells its users.
  void NotifyLinkChange();
  /// The library material is going away: forget it and the library, without notification.
  void DetachFromLibMaterial();

private:
  friend class TNuvMaterialLibrary;
  friend class TNuvTexture;  // keeps FTextureDisabled
  static void BlendingChanged() { ++sBlendingGeneration; }
  /// The one write of FMaterialLibrary: the library knows who refers to it, so that freeing
  /// it clears every reference, linked or not.
  void ReferToLibrary(TNuvMaterialLibrary* value);
  static inline std::uint64_t sBlendingGeneration = 1;

  mutable TNuvFaceProperties FFrontProperties;  // in place: read by every apply
  std::unique_ptr<TNuvFaceProperties> FBackProperties;
  TBlendingMode FBlendingMode = bmOpaque;
  bool FTextureDisabled = true;  // FTexture->FDisabled, which writes it
  std::unique_ptr<TNuvTexture> FTexture;
  TNuvMaterialLibrary* FMaterialLibrary = nullptr;
  std::string FLibMaterialName;
  TMaterialOptions FMaterialOptions = 0;
  TFaceCulling FFaceCulling = fcBufferDefault;
  TNuvLibMaterial* FLinkedLibMaterial = nullptr;
};

enum TNuvShaderStyle : std::uint8_t { sstWrapMaterial, sstInsideMaterial, sstReplaceMaterial };

/// OpenGL set-up a library material runs before, after or instead of its material.
/// Initialised once per context (through a virtual handle); references its users.
/// A shader freed with delete (by its owner, or through any pointer to it) is finalised
/// first, while it is still whole, so a subclass's DoFinalize runs once, in the context it
/// was initialised in. A shader that is not freed with delete (on the stack, a member)
/// must call FinalizeBeforeDestruction() from its own destructor: once the base destructor
/// runs, the override is gone.
class TNuvShader : public TNuvUpdateAbleComponent {
public:
  explicit TNuvShader(TComponent* owner);
  ~TNuvShader() override;
  /// Finalises, then destroys and frees the whole object.
  void operator delete(TNuvShader* shader, std::destroying_delete_t);
  TNuvShaderStyle ShaderStyle() const { return FShaderStyle; }
  void SetShaderStyle(TNuvShaderStyle value);
  bool Enabled() const { return FEnabled; }
  /// "Unbalanced shader application." when already applied.
  void Apply(TRenderContextInfo& rci);
  /// True asks for another pass (the shader stays applied).
  bool Unapply(TRenderContextInfo& rci);
  void RegisterUser(TNuvLibMaterial* libMaterial);
  void UnregisterUser(TNuvLibMaterial* libMaterial);
  const std::vector<TNuvLibMaterial*>& Users() const { return FUsers; }
  /// Users' users are told; the shader finalises and initialises again at its next use.
  void SignalChange(TObject* sender) override;
  bool Initialized() const { return FInitialized; }

protected:
  virtual void DoApply(TRenderContextInfo& rci) = 0;
  virtual bool DoUnapply(TRenderContextInfo& rci) = 0;
  virtual void DoInitialize() {}
  virtual void DoFinalize() {}
  void InitializeShader();
  void FinalizeShader();
  /// Releases the handle, which finalises (DoFinalize) if the shader is initialised.
  void FinalizeBeforeDestruction();

private:
  std::vector<TNuvLibMaterial*> FUsers;
  TNuvVirtualHandle FVirtualHandle;
  TNuvShaderStyle FShaderStyle = sstInsideMaterial;
  bool FApplied = false, FInitialized = false, FEnabled = true;
  bool FDeleting = false;  // inside the handle's deletion: it releases itself
};

// ---------------------------------------------------------------------------------------
// Material library

class TNuvLibMaterials;

/// The library's hash of a material name: h := length, then h := 2h + code, per byte.
std::int32_t NameHash(const std::string& name);

/// A named material of a library with a texture offset and scale, an optional second
/// texture (another material of the library) and an optional shader. Owns its material
/// and coordinates; users and shader are referenced.
class TNuvLibMaterial : public TPersistent {
public:
  explicit TNuvLibMaterial(TNuvLibMaterials* collection);
  ~TNuvLibMaterial() override;
  TNuvLibMaterials* Collection() const { return FCollection; }
  TPersistent* GetOwner() const override;
  int Index() const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value);
  std::int32_t NameHashValue() const { return FNameHash; }
  TNuvMaterial* Material() const { return FMaterial.get(); }
  void SetMaterial(TNuvMaterial* value) { FMaterial->Assign(value); }
  TNuvCoordinates* TextureOffset() const { return FTextureOffset.get(); }
  TNuvCoordinates* TextureScale() const { return FTextureScale.get(); }
  void SetTextureOffset(TNuvCoordinates* value);
  void SetTextureScale(TNuvCoordinates* value);
  bool TextureMatrixIdentity() const { return FTextureMatrixIdentity; }
  const TMatrix& TextureMatrix() const { return FTextureMatrix; }
  const std::string& Texture2Name() const { return FTexture2Name; }
  void SetTexture2Name(const std::string& value);
  TNuvLibMaterial* Texture2Material() const { return FTexture2Material; }
  TNuvShader* Shader() const { return FShader; }
  void SetShader(TNuvShader* value);
  std::int32_t Tag = 0;

  void Assign(TPersistent* source) override;
  /// Users are materials and library materials; registering twice is an assertion failure.
  void RegisterUser(TPersistent* user);
  void UnregisterUser(TPersistent* user);
  const std::vector<TPersistent*>& Users() const { return FUsers; }
  void Apply(TRenderContextInfo& rci);
  bool Unapply(TRenderContextInfo& rci);
  void UpdateTextureMatrix();
  void NotifyUsers();
  void NotifyUsersOfLinkChange();

private:
  friend class TNuvShader;
  void TextureNeeded(TObject* sender, std::string& name);
  TNuvLibMaterials* FCollection;
  std::vector<TPersistent*> FUsers;
  std::string FName;
  std::int32_t FNameHash = 0;
  std::unique_ptr<TNuvMaterial> FMaterial;
  std::unique_ptr<TNuvCoordinates> FTextureOffset, FTextureScale;
  bool FTextureMatrixIdentity = true;
  TMatrix FTextureMatrix = IdentityMatrix;
  std::string FTexture2Name;
  TNuvShader* FShader = nullptr;
  bool FNotifying = false;
  TNuvLibMaterial* FTexture2Material = nullptr;
};

/// The library's collection of materials; owns them, in index order.
class TNuvLibMaterials : public TPersistent {
public:
  explicit TNuvLibMaterials(TNuvMaterialLibrary* owner) : FOwner(owner) {}
  ~TNuvLibMaterials() override;
  TNuvMaterialLibrary* Library() const { return FOwner; }
  TPersistent* GetOwner() const override;
  int Count() const { return int(FItems.size()); }
  /// EListError "Invalid list index" outside 0 .. Count-1.
  TNuvLibMaterial* Items(int index) const;
  TNuvLibMaterial* Add();
  void Delete(int index);
  void Clear();
  int IndexOf(const TNuvLibMaterial* item) const;
  TNuvLibMaterial* FindMaterial(const std::string& name) const;
  std::string MakeUniqueName(const std::string& name) const;

private:
  TNuvMaterialLibrary* FOwner;
  std::vector<std::unique_ptr<TNuvLibMaterial>> FItems;
};

/// A component holding named materials, the directories their texture files are searched
/// in, and a hook that may rename texture files. Owns its materials.
class TNuvMaterialLibrary : public TNuvCadenceAbleComponent {
public:
  explicit TNuvMaterialLibrary(TComponent* owner);
  ~TNuvMaterialLibrary() override;
  TNuvLibMaterials* Materials() const { return FMaterials.get(); }
  const std::string& TexturePaths() const { return FTexturePaths; }
  /// ";"-separated directories: trimmed, empty pieces dropped, each ending in "/".
  void SetTexturePaths(const std::string& value);
  const std::vector<std::string>& TexturePathList() const { return FTexturePathList; }
  TTextureNeededEvent OnTextureNeeded;

  /// A new material named `name` (made unique) with a modulating, mipmapped texture of
  /// `fileName`: loaded now when `persistent`, else read at upload time.
  TNuvLibMaterial* AddTexturedMaterial(const std::string& name, const std::string& fileName,
                                       bool persistent = true);
  /// The same settings, the image a copy of the bitmap.
  TNuvLibMaterial* AddMaterialFromBitmap(const std::string& name, TNuvBitmap32* bitmap);
  /// The same settings, the image a copy of the picture.
  TNuvLibMaterial* AddMaterialFromPicture(const std::string& name, const TNuvPicture& picture);
  /// The texture-needed hook, then the search of TexturePathList for relative names.
  void ResolveTextureFileName(std::string& name);

  void WriteArchive(TVirtualWriter& writer) const;
  /// EFilerException for another version; the reader's errors for broken archives.
  void ReadArchive(TVirtualReader& reader);
  void StoreToStream(TStream& stream) const;
  void RestoreFromStream(TStream& stream);
  void Loaded() override;

private:
  friend class TNuvMaterial;
  std::unique_ptr<TNuvLibMaterials> FMaterials;
  std::string FTexturePaths;
  std::vector<std::string> FTexturePathList;
  std::vector<TNuvMaterial*> FReferringMaterials;  // their MaterialLibrary is this; cleared when it goes
};

/// The four built-in image classes are in the registry from its first use, whatever the
/// linker keeps; this only makes that use happen (harmless again, never needed).
void RegisterNuvTextureClasses();

}  // namespace nuv
