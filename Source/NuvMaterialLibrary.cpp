/*
 * Keeps a library of named materials that scene objects share, and draws with them. A texture
 * property set here, or a changed offset, scale, shader or second texture name, travels from a
 * library material to its registered users, who then refresh themselves. When drawing, Apply and
 * Unapply must come in pairs: they put the shader, the texture matrix, the material and an
 * optional second texture in place around the object's geometry and take them off again. The
 * library also finds texture files along its search paths, builds textured materials in one call
 * and stores its contents in a binary archive. Users hold plain pointers to library materials, so
 * a library material's destruction clears those links itself.
 */
#include <Nuv/NuvMaterialLibrary.h>

#include <algorithm>
#include <utility>

#include <Nuv/ApplicationFileIO.h>
#include <Nuv/NuvScene.h>
#include "NuvTextureHelpers.h"
#include "OpenGL12Calls.h"

namespace nuv {

// The assertions of the texture family name its unit, Source/NuvTexture.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvTexture.cpp"

// =======================================================================================
// Material library

std::int32_t NameHash(const std::string& name) {
  // Starts from the length and doubles before each added byte, so the order of letters counts:
  // "ab" gives 2, then 2*2+97 = 101, then 101*2+98 = 300, while "ba" gives 301. The sum is
  // unsigned because long names overflow, and unsigned overflow wraps in a defined way.
  std::uint32_t h = std::uint32_t(name.size());
  for (unsigned char c : name) h = h * 2 + c;
  return std::int32_t(h);
}

TNuvLibMaterial::TNuvLibMaterial(TNuvLibMaterials* collection) : FCollection(collection) {
  // The new item is not in the collection's list yet, so the search sees only its elder siblings:
  // the first becomes "LibMaterial", the next "LibMaterial1".
  FName = collection->MakeUniqueName("LibMaterial");
  FNameHash = NameHash(FName);
  FMaterial = std::make_unique<TNuvMaterial>(this);
  // When the texture asks for its file, the request passes through TextureNeeded to the library's
  // ResolveTextureFileName, which may rewrite the name in place.
  FMaterial->Texture()->OnTextureNeeded = [this](TObject* sender, std::string& name) { TextureNeeded(sender, name); };
  FTextureOffset = std::make_unique<TNuvCoordinates>(this, TVector{0, 0, 0, 0}, ckFree);
  // Changing a component of the coordinates directly, without SetTextureOffset, must also rebuild
  // the matrix and tell the users; this callback and the one for the scale see to that.
  FTextureOffset->OnChanged = [this](TObject*) { UpdateTextureMatrix(); };
  FTextureScale = std::make_unique<TNuvCoordinates>(this, TVector{1, 1, 1, 0}, ckFree);
  FTextureScale->OnChanged = [this](TObject*) { UpdateTextureMatrix(); };
}

TNuvLibMaterial::~TNuvLibMaterial() {
  // Leaves the shader's and the second material's user lists while this object is still whole;
  // both setters may notify users, so they run before the users are cut off.
  SetShader(nullptr);
  SetTexture2Name("");
  // Works on a copy with the member list already empty, so a user that unregisters while being
  // detached cannot disturb the loop.
  const std::vector<TPersistent*> users = FUsers;
  FUsers.clear();
  for (TPersistent* user : users) {
    if (auto* material = dynamic_cast<TNuvMaterial*>(user)) {
      material->DetachFromLibMaterial();
    } else if (auto* libMaterial = dynamic_cast<TNuvLibMaterial*>(user)) {
      // Written straight to the fields: SetTexture2Name would call back into this half-destroyed
      // material to unregister.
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

void TNuvLibMaterial::SetName(const std::string& value) {
  if (value == FName) return;
  TNuvMaterialLibrary* library = FCollection->Library();
  // While the library is loading, the name is kept exactly as stored, even if another item has it;
  // otherwise a taken name gets a number.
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

void TNuvLibMaterial::SetTexture2Name(const std::string& value) {
  if (value == FTexture2Name) return;
  // Only the old link is dropped here. The new name is looked up by the next Apply, so the
  // material it names may be added after this call, as long as that is before drawing.
  if (FTexture2Material) FTexture2Material->UnregisterUser(this);
  FTexture2Material = nullptr;
  FTexture2Name = value;
  NotifyUsers();
}

void TNuvLibMaterial::SetShader(TNuvShader* value) {
  if (value == FShader) return;
  if (FShader) FShader->UnregisterUser(this);
  FShader = value;
  // The registration lets the shader tell this material about its changes, so the old shader must
  // be left before the new one is joined.
  if (FShader) FShader->RegisterUser(this);
  NotifyUsers();
}

void TNuvLibMaterial::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvLibMaterial*>(source)) {
    if (src == this) return;
    // Two items of a collection should not share a name, so copying "wood" within its own
    // collection yields "wood1", or the next free number.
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

void TNuvLibMaterial::UpdateTextureMatrix() {
  // With no offset and a scale of one, the matrix is left as it was and not read, since Apply and
  // Unapply test the flag first; this saves loading and resetting a texture matrix.
  if (FTextureOffset->SameAs(TVector{0, 0, 0, 0}) && FTextureScale->SameAs(TVector{1, 1, 1, 0})) {
    FTextureMatrixIdentity = true;
  } else {
    FTextureMatrixIdentity = false;
    FTextureMatrix = Mat4ScaleTranslation(FTextureScale->Affine(), FTextureOffset->Affine());
  }
  NotifyUsers();
}

namespace {
// Resets the flag on every way out, including an exception from a user; a flag left set would
// silence all later notifications.
struct TGuard {
  bool& flag;
  explicit TGuard(bool& f) : flag(f) { flag = true; }
  ~TGuard() { flag = false; }
};
}  // namespace

void TNuvLibMaterial::NotifyUsers() {
  // If A has B as second texture and B has A, a change in A reaches B, which calls A again; the
  // flag ends the round there.
  if (FNotifying) return;  // library materials that use each other
  TGuard guard(FNotifying);
  // Goes by index and reads the size anew each time, because a call may add users and make the
  // vector move its storage.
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

void TNuvLibMaterial::NotifyUsersOfLinkChange() {
  if (FNotifying) return;
  TGuard guard(FNotifying);
  for (std::size_t i = 0; i < FUsers.size(); ++i) {
    TPersistent* user = FUsers[i];
    // This test must precede the one for TNuvUpdateAbleObject, the base class of TNuvMaterial;
    // otherwise materials would get a plain SignalChange and their owners would not hear of the
    // link change.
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

void TNuvLibMaterial::Apply(TRenderContextInfo& rci) {
  BeginTexCoordMappingUpdate();
  // A local object ends the mapping update on each way out, including the early return for a
  // replacing shader and an exception.
  struct TEnd {
    ~TEnd() { EndTexCoordMappingUpdate(); }
  } end;
  if (FShader) {
    if (FShader->ShaderStyle() == sstWrapMaterial) FShader->Apply(rci);
    // A replacing shader does all the set-up: neither the material, its texture matrix nor the
    // second texture is applied, and Unapply mirrors this with its own early return.
    if (FShader->ShaderStyle() == sstReplaceMaterial) {
      FShader->Apply(rci);
      return;
    }
  }
  if (!FTexture2Name.empty() && GLExt.ARB_multitexture) {
    if (!FTexture2Material) {
      TNuvLibMaterial* found = FCollection->FindMaterial(FTexture2Name);
      if (found) {
        FTexture2Material = found;
        // Being a user of the second material means that its destructor clears this pointer and
        // name.
        found->RegisterUser(this);
      } else {
        // An unknown name is forgotten, so the search is not repeated at every draw; the name must
        // be set again once such a material exists.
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
    // Picks which texture units receive the object's own texture coordinates. A second texture
    // that generates its coordinates leaves them to the main one. If the second takes them, both
    // get them when the main texture is enabled and also in tmmUser mode; otherwise the second
    // alone does.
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
  // An inside shader goes on last, over the finished material, and so comes off first in Unapply.
  if (FShader && FShader->ShaderStyle() == sstInsideMaterial) FShader->Apply(rci);
}

bool TNuvLibMaterial::Unapply(TRenderContextInfo& rci) {
  bool result = false;
  if (FShader) {
    if (FShader->ShaderStyle() == sstInsideMaterial) result = FShader->Unapply(rci);
    if (FShader->ShaderStyle() == sstReplaceMaterial) return FShader->Unapply(rci);
  }
  // The inside shader wants another pass, so the material and textures stay applied for it, and
  // the caller draws again and calls Unapply once more.
  if (result) return true;
  if (FTexture2Material) {
    FTexture2Material->Material()->Texture()->UnapplyAsSecondTexture(rci, FTexture2Material);
    SetTexCoordMapping(mtcmMain);
  }
  FMaterial->Unapply(rci);
  if (!FMaterial->Texture()->Disabled() && !FTextureMatrixIdentity) ResetTextureMatrix();
  // The wrapping shader went on before the material, so it comes off after it, and its answer
  // alone decides on another pass.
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
  // Called only for its range check: a bad index raises EListError before anything is moved.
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
  // Tells the caller that the item is not, or no longer, in the list.
  return -1;
}

TNuvLibMaterial* TNuvLibMaterials::FindMaterial(const std::string& name) const {
  const std::int32_t hash = NameHash(name);
  // Comparing the integers first skips most string comparisons; the name is still compared because
  // different names can share a hash. With duplicate names the earliest item wins.
  for (const auto& item : FItems)
    if (item && item->NameHashValue() == hash && item->Name() == name) return item.get();
  return nullptr;
}

std::string TNuvLibMaterials::MakeUniqueName(const std::string& name) const {
  if (!FindMaterial(name)) return name;
  // With "wood" and "wood1" taken, tries "wood1", then returns "wood2". It ends because the list
  // is finite.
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
  FMaterials.reset();  // linked materials are detached here
  // The rest name a material that is not (or not yet) in this library.
  while (!FReferringMaterials.empty()) FReferringMaterials.back()->ReferToLibrary(nullptr);
}

void TNuvMaterialLibrary::SetTexturePaths(const std::string& value) {
  FTexturePathList.clear();
  FTexturePaths = value;
  std::size_t pos = 0;
  // Splits at semicolons, skips empty pieces and gives each directory a closing slash:
  // "tex;;maps/" becomes "tex/" and "maps/". The bound includes the size itself, so an empty
  // string or a trailing semicolon just yields one more empty piece.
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

void TNuvMaterialLibrary::ResolveTextureFileName(std::string& name) {
  // The handler goes first and may replace the name; what it leaves is then searched for. Empty
  // and absolute names are left alone, the first directory holding the file wins, and a name found
  // nowhere stays unchanged.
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
  // A material's texture starts out disabled, so without this the picture would not be drawn.
  texture->SetDisabled(false);
}
}  // namespace

TNuvLibMaterial* TNuvMaterialLibrary::AddTexturedMaterial(const std::string& name, const std::string& fileName,
                                                         bool persistent) {
  TNuvLibMaterial* libMaterial = FMaterials->Add();
  try {
    // A taken name gets a number, so callers should read Name() of the result instead of relying
    // on the one they passed.
    libMaterial->SetName(name);
    TNuvTexture* texture = libMaterial->Material()->Texture();
    SetTexturedDefaults(texture);
    if (persistent) {
      // The image class is chosen before the image is used: this one loads the picture at once, so
      // a bad file can raise here, while the other branch hands over just the file name.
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
  // The cast is unchecked and relies on a new texture's image being a TNuvPersistentImage.
  static_cast<TNuvPersistentImage*>(texture->Image())->SetPicture(picture);
  return libMaterial;
}

void TNuvMaterialLibrary::WriteArchive(TVirtualWriter& writer) const {
  // The layout is a version, a count, then per material its name, a Boolean, a BMP as a string if
  // that is true, and 52 colour bytes. ReadArchive must follow any change in order or size, and a
  // changed layout needs a new version number.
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
    // Diffuse alone is stored with its fourth component, alpha: 16 bytes against 12 for the
    // others, which makes 12+16+12+12 = 52.
    writer.Write(&front->Diffuse()->Color().X, 16);
    writer.Write(&front->Emission()->Color().X, 12);
    writer.Write(&front->Specular()->Color().X, 12);
  }
}

void TNuvMaterialLibrary::ReadArchive(TVirtualReader& reader) {
  const std::int32_t version = reader.ReadInteger();
  if (version != 0)
    throw EFilerException(Format("%s : unknown archive version %d", ClassName().c_str(), int(version)));
  // Comes after the version check, so an unknown version leaves the library untouched; any later
  // failure finds the old materials gone, and their users detached.
  FMaterials->Clear();
  const std::int64_t countAt = reader.Position();
  // The count is tested against the bytes left before any material is made: 3 materials need at
  // least 3*54 = 162 bytes. The product is taken in 64 bits so that a huge count cannot overflow
  // it.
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
        // Turns a picture error into a read error, so callers see a damaged picture as a damaged
        // archive.
        throw EReadError(e.Message());
      }
      libMaterial = AddMaterialFromPicture(name, picture);
    } else {
      libMaterial = FMaterials->Add();
      libMaterial->SetName(name);
    }
    TNuvFaceProperties* front = libMaterial->Material()->FrontProperties();
    const auto readColor = [&](TNuvColor* color, int bytes) {
      // Starts from the present colour, so a 12-byte read keeps the fourth component the material
      // already had.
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

void TNuvMaterialLibrary::Loaded() {
  // Recomputes each matrix and its identity flag from the loaded offset and scale, and notifies
  // the users, before the base class finishes loading.
  for (int i = 0; i < FMaterials->Count(); ++i) FMaterials->Items(i)->UpdateTextureMatrix();
  TNuvCadenceAbleComponent::Loaded();
}

}  // namespace nuv
