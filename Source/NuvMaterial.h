// What a scene object draws with: the material (face properties, blending, culling, a
// texture or a library material) and the shaders library materials run.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <Nuv/NuvColor.h>
#include <Nuv/NuvContext.h>
#include <Nuv/NuvMisc.h>
#include <Nuv/NuvTextureObject.h>

namespace NUV_EXPORT nuv {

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
  TMaterialOptions FMaterialOptions = 0;
  TFaceCulling FFaceCulling = fcBufferDefault;
  std::unique_ptr<TNuvTexture> FTexture;
  TNuvLibMaterial* FLinkedLibMaterial = nullptr;
  // Read by no apply: after the fields that are.
  TNuvMaterialLibrary* FMaterialLibrary = nullptr;
  std::string FLibMaterialName;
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

}  // namespace nuv
