/*
 * Turns material settings into OpenGL state, and manages the life of shaders used by library
 * materials. A material either applies its own faces, culling, blending, fog and texture or, when
 * linked by name to a library material, hands Apply, Unapply and IsBlended over to that one. A
 * file-wide record of the last plain apply lets ApplyUnlessRepeated skip an equal one. A shader is
 * initialised by its first Apply, must alternate Apply and Unapply, and is finalised when its
 * settings change or it is destroyed.
 */
#include <Nuv/NuvMaterial.h>

#include <algorithm>
#include <utility>

#include <Nuv/NuvMaterialLibrary.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvStore.h>
#include <Nuv/XOpenGL.h>
#include "OpenGL12Calls.h"

namespace nuv {

// The assertions of the texture family name its unit, Source/NuvTexture.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvTexture.cpp"

// =======================================================================================
// Material

TNuvMaterial::TNuvMaterial(TPersistent* owner) : TNuvUpdateAbleObject(owner), FFrontProperties(this) {
  FTexture = std::make_unique<TNuvTexture>(this);
  FTextureDisabled = FTexture->Disabled();
  BlendingChanged();
}

TNuvMaterial::~TNuvMaterial() {
  BlendingChanged();
  // Both lists that hold a pointer to this material, the library material's users and the
  // library's referring materials, must drop it before it is gone.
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

TNuvFaceProperties* TNuvMaterial::BackProperties() {
  // Made on first request, so a material that only ever culls its back faces need not have one.
  if (!FBackProperties) FBackProperties = std::make_unique<TNuvFaceProperties>(this);
  return FBackProperties.get();
}

void TNuvMaterial::SetBackProperties(TNuvFaceProperties* value) {
  BackProperties()->Assign(value);
  SignalChange(this);
}

void TNuvMaterial::SetBlendingMode(TBlendingMode value) {
  StoreAndSignal(FBlendingMode, value, [this] { BlendingChanged(); SignalChange(this); });
}

void TNuvMaterial::SetMaterialOptions(TMaterialOptions value) {
  StoreAndSignal(FMaterialOptions, value, [this] { SignalChange(this); });
}

void TNuvMaterial::SetFaceCulling(TFaceCulling value) {
  StoreAndSignal(FFaceCulling, value, [this] { SignalChange(this); });
}

void TNuvMaterial::SetMaterialLibrary(TNuvMaterialLibrary* value) {
  ReferToLibrary(value);
  // The name outlives a change of library and is looked up again in the new one; if it is missing
  // there, the link becomes null.
  SetLibMaterialName(FLibMaterialName);
}

void TNuvMaterial::ReferToLibrary(TNuvMaterialLibrary* value) {
  // Returning early keeps this material from being listed twice in the same library.
  if (value == FMaterialLibrary) return;
  if (FMaterialLibrary) std::erase(FMaterialLibrary->FReferringMaterials, this);
  FMaterialLibrary = value;
  if (value) value->FReferringMaterials.push_back(this);
}

void TNuvMaterial::SetLibMaterialName(const std::string& value) {
  TNuvLibMaterial* found = FMaterialLibrary ? FMaterialLibrary->Materials()->FindMaterial(value) : nullptr;
  // Follow the chain of links; this material counts with the name it is about to take,
  // so a chain that comes back here is seen as the cycle it will be.
  TNuvLibMaterial* step = found;
  // A cycle never reaches a null step, so the count ends it: sixteen linked materials pass and a
  // seventeenth throws, even in a chain without a cycle. Nothing has been changed by then, so the
  // old name and link survive the exception.
  for (int steps = 0; step; ++steps) {
    if (steps >= 16) throw Exception("Error: Cyclic material reference detected!");
    TNuvMaterial* m = step->Material();
    const std::string& name = m == this ? value : m->FLibMaterialName;
    step = m->FMaterialLibrary ? m->FMaterialLibrary->Materials()->FindMaterial(name) : nullptr;
  }
  // Stored even when nothing was found, so that a library set later can still resolve it.
  FLibMaterialName = value;
  if (found == FLinkedLibMaterial) return;
  if (FLinkedLibMaterial) FLinkedLibMaterial->UnregisterUser(this);
  FLinkedLibMaterial = found;
  // IsBlended answers through the link, so a new link can change the result without any change of
  // the own blending mode.
  BlendingChanged();
  if (found) found->RegisterUser(this);
  NotifyLinkChange();
}

void TNuvMaterial::NotifyLinkChange() {
  // Owners of any other kind are not told about a new link.
  if (auto* geometryOwner = dynamic_cast<INuvGeometryOwner*>(FOwner))
    geometryOwner->OwnedGeometryChanged();
  else if (auto* libMaterial = dynamic_cast<TNuvLibMaterial*>(FOwner))
    libMaterial->NotifyUsersOfLinkChange();
}

// Drops the link without calling UnregisterUser and without signalling, so the caller must take
// this material off the library material's user list itself.
void TNuvMaterial::DetachFromLibMaterial() {
  ReferToLibrary(nullptr);
  FLibMaterialName.clear();
  FLinkedLibMaterial = nullptr;
  BlendingChanged();
}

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
  // Follows links to the end of the chain, which exists because SetLibMaterialName refuses cycles.
  if (FLinkedLibMaterial) return FLinkedLibMaterial->Material()->IsBlended();
  return FBlendingMode != bmOpaque;
}

namespace {

// The plain material applied last, by value (it may be gone when read), and what its apply
// left: applying an equal one over that state sends nothing and changes nothing.
struct TPlainApply {
  bool Valid = false;
  // When true, Back was not noted by that apply and must not be compared.
  bool Cull = false;
  TNuvGLCaps Caps = 0;
  std::uint64_t Stamp = 0;
  TNuvFaceProperties::TLitApply Front, Back;
};
TPlainApply gLastPlainApply;

}  // namespace

// Returns false when the state already matches and nothing but the texture mapping was seen to.
// That path needs no undoing: without options, texture or link, Unapply has nothing to restore.
bool TNuvMaterial::ApplyUnlessRepeated(TRenderContextInfo& rci) {
  const TPlainApply& last = gLastPlainApply;
  if (last.Valid && !FLinkedLibMaterial && FMaterialOptions == 0 && FTextureDisabled &&
      (FBlendingMode == bmOpaque || rci.SkipBlending) && last.Caps == rci.EnabledCaps &&
      last.Stamp == MaterialCacheStamp()) {
    const bool cull = FFaceCulling == fcCull || (FFaceCulling == fcBufferDefault && rci.CullFaces);
    // Culled back faces are not sent by Apply, so they are compared only when culling is off.
    if (cull == last.Cull && FFrontProperties.SameLitApply(last.Front) &&
        (cull || BackProperties()->SameLitApply(last.Back))) {
      // The one step of the apply that is not read from the state above: it sends nothing
      // when the mapping is already the main one.
      SetTexCoordMapping(mtcmMain);
      return false;
    }
  }
  Apply(rci);
  return true;
}

void TNuvMaterial::Apply(TRenderContextInfo& rci) {
  if (FLinkedLibMaterial) {
    FLinkedLibMaterial->Apply(rci);
    return;
  }
  if ((FMaterialOptions & MaterialOptionBit(moNoLighting)) && HasCap(rci.EnabledCaps, gcLighting)) {
    DisableCap(rci.EnabledCaps, gcLighting);
    // Counted only when this call really turned lighting off. If it was off already, the count
    // stays as it was, and with a count of 0 Unapply leaves lighting off.
    ++rci.LightingSuspensions;
  }
  // Asked after the option above, so that an unlit material is applied as unlit.
  FFrontProperties.Apply(GL_FRONT, HasCap(rci.EnabledCaps, gcLighting));
  const bool cullingOn = HasCap(rci.EnabledCaps, gcCullFace);
  // The buffer's setting decides only for fcBufferDefault; fcCull culls regardless of it.
  const bool cull = FFaceCulling == fcCull || (FFaceCulling == fcBufferDefault && rci.CullFaces);
  if (cull) {
    if (!cullingOn) EnableCap(rci.EnabledCaps, gcCullFace);
  } else {
    if (cullingOn) DisableCap(rci.EnabledCaps, gcCullFace);
    BackProperties()->Apply(GL_BACK, true);
  }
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
  TPlainApply& last = gLastPlainApply;
  // Written on every apply that gets here, so a textured, blended or unlit material voids the
  // record left by an earlier plain one.
  last.Valid = FMaterialOptions == 0 && FTextureDisabled && HasCap(rci.EnabledCaps, gcLighting) &&
               (FBlendingMode == bmOpaque || rci.SkipBlending);
  if (last.Valid) {
    last.Cull = cull;
    last.Caps = rci.EnabledCaps;
    last.Stamp = MaterialCacheStamp();
    FFrontProperties.NoteLitApply(last.Front);
    // Not null here: the branch without culling above went through BackProperties(), which creates
    // it.
    if (!cull) FBackProperties->NoteLitApply(last.Back);
  }
}

bool TNuvMaterial::Unapply(TRenderContextInfo& rci) {
  // A true result asks for another pass. A material of its own has just one pass, so only a link
  // can bring one in.
  if (FLinkedLibMaterial) return FLinkedLibMaterial->Unapply(rci);
  if ((FMaterialOptions & MaterialOptionBit(moNoLighting)) && rci.LightingSuspensions > 0) {
    // The suspension that brings the count from 1 to 0 turns lighting back on.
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
    // Setting the library through SetMaterialLibrary would first look up the old name in the new
    // library; this way only the copied name is resolved.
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
  // A copy, because SetShader(nullptr) can lead back to UnregisterUser, which erases from FUsers.
  const std::vector<TNuvLibMaterial*> users = FUsers;
  for (auto it = users.rbegin(); it != users.rend(); ++it) (*it)->SetShader(nullptr);
}

// Runs before any destructor, while the object still has its full class, so DoFinalize reaches the
// subclass. A destroying delete must call the destructor and free the memory itself.
void TNuvShader::operator delete(TNuvShader* shader, std::destroying_delete_t) {
  // The start of the complete object has to be found now; after the destructor the cast is no
  // longer allowed.
  void* whole = dynamic_cast<void*>(shader);
  shader->FinalizeBeforeDestruction();  // as the destructor's own call, never throwing out
  shader->~TNuvShader();
  ::operator delete(whole);
}

void TNuvShader::FinalizeBeforeDestruction() {
  FVirtualHandle.Release();
  FinalizeShader();
}

void TNuvShader::SetShaderStyle(TNuvShaderStyle value) {
  StoreAndSignal(FShaderStyle, value, [this] { SignalChange(this); });
}

void TNuvShader::Apply(TRenderContextInfo& rci) {
  NUV_ASSERT_MSG(!FApplied, "Unbalanced shader application.");
  if (FVirtualHandle.Handle() == 0) InitializeShader();
  DoApply(rci);
  // Set only after DoApply returned, so a throw leaves the shader unapplied.
  FApplied = true;
}

bool TNuvShader::Unapply(TRenderContextInfo& rci) {
  NUV_ASSERT_MSG(FApplied, "Unbalanced shader application.");
  const bool again = DoUnapply(rci);
  // While DoUnapply asks for another pass the shader stays applied, and the caller must call
  // Unapply again.
  if (!again) FApplied = false;
  return again;
}

void TNuvShader::InitializeShader() {
  if (!FVirtualHandle.OnGenerate) {
    // No OpenGL object stands behind this handle; 1 merely marks the shader as initialised, since
    // Apply tests for 0.
    FVirtualHandle.OnGenerate = [](TObject*, GLuint& handle) { handle = 1; };
    FVirtualHandle.OnDelete = [this](TObject*, GLuint& handle) {
      // Tells FinalizeShader that a release is already running, so that it does not start a second
      // one.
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

void TNuvShader::FinalizeShader() {
  if (FVirtualHandle.Handle() == 0 || !FInitialized) return;
  TNuvContext* context = FVirtualHandle.OwnerContext();
  // Cleaning up needs the context that owns the handle. It is activated only if it was not active,
  // and only then deactivated again, also on failure.
  const bool activate = context && !context->Active();
  if (activate) context->Activate();
  // Cleared before the work, so a nested or repeated call returns at the top and DoFinalize runs
  // once per initialisation.
  FInitialized = false;
  try {
    DoFinalize();
  } catch (...) {
    if (activate) context->Deactivate();
    throw;
  }
  if (activate) context->Deactivate();
  // The release calls back into this method through OnDelete, where the cleared flag ends it at
  // once.
  if (!FDeleting) FVirtualHandle.Release();
}

void TNuvShader::RegisterUser(TNuvLibMaterial* libMaterial) {
  if (std::find(FUsers.begin(), FUsers.end(), libMaterial) == FUsers.end()) FUsers.push_back(libMaterial);
}

void TNuvShader::UnregisterUser(TNuvLibMaterial* libMaterial) { std::erase(FUsers, libMaterial); }

void TNuvShader::SignalChange(TObject* /*sender*/) {
  // Goes backwards and checks the index again, since notifying a user may shorten the list.
  for (int i = int(FUsers.size()) - 1; i >= 0; --i)
    if (i < int(FUsers.size())) FUsers[std::size_t(i)]->NotifyUsers();
  // The next Apply then finds no handle and initialises the shader afresh with the changed
  // settings.
  FinalizeShader();
}

}  // namespace nuv
