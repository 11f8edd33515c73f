// The behaviours and effects a scene object carries.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Nuv/NuvMisc.h>
#include <Nuv/XCollection.h>

namespace NUV_EXPORT nuv {

class TNuvSceneBuffer;
class TNuvBaseSceneObject;

// ---------------------------------------------------------------------------------------
// Behaviours and effects

/// Common base of the items a scene object carries: a stream version of its own and a
/// progress hook. The collection that holds an item owns it.
class TNuvBaseBehaviour : public TXCollectionItem {
  NUV_XCOLLECTION_ITEM(TNuvBaseBehaviour, TXCollectionItem)
  explicit TNuvBaseBehaviour(TXCollection* owner) : TXCollectionItem(owner) {}
  /// Called by the object's progress walk; nothing here.
  virtual void StepProgress(const TProgressTimes& /*times*/) {}
  /// The scene object whose collection holds the item, or null.
  TNuvBaseSceneObject* OwnerBaseSceneObject() const;
  /// Renames, then calls OnBehaviourRename when one is installed.
  void SetName(const std::string& name) override;
  /// The inherited data, then this class's version 0, then the subclass's data.
  void WriteData(TVirtualWriter& writer) const override;
  /// A version other than 0 fails an assertion.
  void ReadData(TVirtualReader& reader) override;
  /// Called with every behaviour or effect that is renamed; unassigned by default.
  static std::function<void(TNuvBaseBehaviour*)> OnBehaviourRename;
};

/// Base of behaviours: items that only take part in the progress walk. Refuses to be
/// created in an effects collection.
class TNuvBehaviour : public TNuvBaseBehaviour {
  NUV_XCOLLECTION_ITEM(TNuvBehaviour, TNuvBaseBehaviour)
  explicit TNuvBehaviour(TXCollection* owner);
};

/// Base of effects: behaviours that also draw around their object. Refuses to be created
/// in a behaviours collection.
class TNuvObjectEffect : public TNuvBaseBehaviour {
  NUV_XCOLLECTION_ITEM(TNuvObjectEffect, TNuvBaseBehaviour)
  explicit TNuvObjectEffect(TXCollection* owner);
  /// Draws the effect; nothing here.
  virtual void Render(TNuvSceneBuffer* /*buffer*/, TRenderContextInfo& /*rci*/) {}
};

/// Drawn before the object's content, in a matrix of its own.
class TNuvObjectPreEffect : public TNuvObjectEffect {
  NUV_XCOLLECTION_ITEM(TNuvObjectPreEffect, TNuvObjectEffect)
  using TNuvObjectEffect::TNuvObjectEffect;
};

/// Drawn right after the object's content, in the object's matrix.
class TNuvObjectPostEffect : public TNuvObjectEffect {
  NUV_XCOLLECTION_ITEM(TNuvObjectPostEffect, TNuvObjectEffect)
  using TNuvObjectEffect::TNuvObjectEffect;
};

/// Queued on the buffer and drawn after the whole tree, without the object's matrix.
class TNuvObjectAfterEffect : public TNuvObjectEffect {
  NUV_XCOLLECTION_ITEM(TNuvObjectAfterEffect, TNuvObjectEffect)
  using TNuvObjectEffect::TNuvObjectEffect;
  /// Leaves the queue of every buffer it is queued on (it may go in the middle of a frame).
  ~TNuvObjectAfterEffect() override;

private:
  friend class TNuvSceneBuffer;
  std::vector<TNuvSceneBuffer*> FQueuedOn;  // the buffers whose queue holds it
};

/// A scene object's behaviours; owns them. Its owner must be a scene object.
class TNuvBehaviours : public TXCollection {
public:
  explicit TNuvBehaviours(TPersistent* owner);
  const TXCollectionItemClass* ItemClass() const override { return XClassOf<TNuvBehaviour>(); }
  /// What the base accepts, except effect classes.
  bool AcceptsClass(const TXCollectionItemClass* itemClass) const override;
  TNuvBehaviour* Items(int index) const { return static_cast<TNuvBehaviour*>(TXCollection::Items(index)); }
  /// StepProgress of every item, in index order.
  void StepProgress(const TProgressTimes& times);
};

/// A scene object's effects; owns them. Its owner must be a scene object.
class TNuvObjectEffects : public TXCollection {
public:
  explicit TNuvObjectEffects(TPersistent* owner);
  const TXCollectionItemClass* ItemClass() const override { return XClassOf<TNuvObjectEffect>(); }
  /// Only effect classes the base accepts.
  bool AcceptsClass(const TXCollectionItemClass* itemClass) const override;
  TNuvObjectEffect* Items(int index) const { return static_cast<TNuvObjectEffect*>(TXCollection::Items(index)); }
  void StepProgress(const TProgressTimes& times);
  /// Render of every pre-effect, in index order.
  void RenderPreEffects(TNuvSceneBuffer* buffer, TRenderContextInfo& rci);
  /// Render of every post-effect, in index order; after-effects go to the buffer's queue
  /// instead (and nowhere without a buffer).
  void RenderPostEffects(TNuvSceneBuffer* buffer, TRenderContextInfo& rci);
};

}  // namespace nuv
