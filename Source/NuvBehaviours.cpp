/*
 * Ties progress and drawing items to the scene object that carries them. A collection is made for
 * one scene object and takes items of its own kind only, which both the item constructors and
 * AcceptsClass enforce. Pre-effects and post-effects draw as soon as they are asked, while
 * after-effects are handed to the buffer for later. That hand-over leaves pointers on both sides,
 * and the effect's destructor undoes it.
 */
#include <Nuv/NuvBehaviours.h>

#include <Nuv/NuvScene.h>

namespace nuv {

// The assertions of the scene family name its unit, Source/NuvScene.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvScene.cpp"

// =======================================================================================
// Behaviours and effects

std::function<void(TNuvBaseBehaviour*)> TNuvBaseBehaviour::OnBehaviourRename;

TNuvBaseSceneObject* TNuvBaseBehaviour::OwnerBaseSceneObject() const {
  // Two steps up: from the item to its collection, then to what the collection was created for.
  // Null when either step fails.
  return Owner() ? dynamic_cast<TNuvBaseSceneObject*>(Owner()->GetOwner()) : nullptr;
}

void TNuvBaseBehaviour::SetName(const std::string& name) {
  TXCollectionItem::SetName(name);
  if (OnBehaviourRename) OnBehaviourRename(this);
}

void TNuvBaseBehaviour::WriteData(TVirtualWriter& writer) const {
  TXCollectionItem::WriteData(writer);
  // The version sits between the inherited data and whatever a subclass adds, which is where
  // ReadData expects it; moving it would make stored streams unreadable.
  writer.WriteInteger(0);
}

void TNuvBaseBehaviour::ReadData(TVirtualReader& reader) {
  TXCollectionItem::ReadData(reader);
  const std::int32_t version = reader.ReadInteger();
  NUV_ASSERT_RULE(version == 0, "a behaviour's stored version must be 0");
}

// The kind of item must match the collection: an effect among behaviours would never be
// drawn, and a stream written with it could not be read back.
TNuvBehaviour::TNuvBehaviour(TXCollection* owner) : TNuvBaseBehaviour(owner) {
  NUV_ASSERT_MSG(!dynamic_cast<TNuvObjectEffects*>(owner), "A behaviour cannot be added to TNuvObjectEffects");
}

TNuvObjectEffect::TNuvObjectEffect(TXCollection* owner) : TNuvBaseBehaviour(owner) {
  NUV_ASSERT_MSG(!dynamic_cast<TNuvBehaviours*>(owner), "An effect cannot be added to TNuvBehaviours");
}

TNuvBehaviours::TNuvBehaviours(TPersistent* owner) : TXCollection(owner) {
  NUV_ASSERT_RULE(dynamic_cast<TNuvBaseSceneObject*>(owner) != nullptr, "the behaviours must belong to a scene object");
}

bool TNuvBehaviours::AcceptsClass(const TXCollectionItemClass* itemClass) const {
  // Effects are ruled out before the base is asked, which keeps creation by class in line with the
  // assertion in the TNuvBehaviour constructor.
  return !itemClass->InheritsFrom(XClassOf<TNuvObjectEffect>()) && TXCollection::AcceptsClass(itemClass);
}

void TNuvBehaviours::StepProgress(const TProgressTimes& times) {
  for (int i = 0; i < Count(); ++i) Items(i)->StepProgress(times);
}

TNuvObjectEffects::TNuvObjectEffects(TPersistent* owner) : TXCollection(owner) {
  NUV_ASSERT_RULE(dynamic_cast<TNuvBaseSceneObject*>(owner) != nullptr, "the effects must belong to a scene object");
}

bool TNuvObjectEffects::AcceptsClass(const TXCollectionItemClass* itemClass) const {
  return itemClass->InheritsFrom(XClassOf<TNuvObjectEffect>()) && TXCollection::AcceptsClass(itemClass);
}

void TNuvObjectEffects::StepProgress(const TProgressTimes& times) {
  for (int i = 0; i < Count(); ++i) Items(i)->StepProgress(times);
}

void TNuvObjectEffects::RenderPreEffects(TNuvSceneBuffer* buffer, TRenderContextInfo& rci) {
  for (int i = 0; i < Count(); ++i)
    if (auto* effect = dynamic_cast<TNuvObjectPreEffect*>(Items(i))) effect->Render(buffer, rci);
}

void TNuvObjectEffects::RenderPostEffects(TNuvSceneBuffer* buffer, TRenderContextInfo& rci) {
  for (int i = 0; i < Count(); ++i) {
    TNuvObjectEffect* item = Items(i);
    // Pre-effects fail both casts and are passed over, since they belong to RenderPreEffects.
    if (auto* effect = dynamic_cast<TNuvObjectPostEffect*>(item))
      effect->Render(buffer, rci);
    else if (auto* after = dynamic_cast<TNuvObjectAfterEffect*>(item); after && buffer)
      buffer->QueueAfterEffect(after);
  }
}

TNuvObjectAfterEffect::~TNuvObjectAfterEffect() {
  // ForgetAfterEffect must leave FQueuedOn alone, because this loop is walking it. Each buffer is
  // listed once, however often it queued the effect.
  for (TNuvSceneBuffer* buffer : FQueuedOn) buffer->ForgetAfterEffect(this);
}

}  // namespace nuv
