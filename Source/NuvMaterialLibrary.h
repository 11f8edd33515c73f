// Named materials kept by a library component, with their texture offsets, second
// textures and shaders, the search paths of their texture files and their archive.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Nuv/Geometry.h>
#include <Nuv/NuvMaterial.h>
#include <Nuv/NuvMisc.h>
#include <Nuv/PersistentClasses.h>

namespace NUV_EXPORT nuv {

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

}  // namespace nuv
