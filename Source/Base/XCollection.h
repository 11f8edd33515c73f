// Collections whose items may be of many classes, known at run time through a process-wide
// registry of item classes, with their own stream format (class names once, then indexes).
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <Nuv/BaseClasses.h>
#include <Nuv/PersistentClasses.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace NUV_EXPORT nuv {

class TXCollection;
class TXCollectionItem;

/// A class reference for collection items: name, parent, virtual constructor and the
/// class-level operations. One static instance per class (XClassOf<T>()).
struct TXCollectionItemClass {
  std::string ClassName;
  const TXCollectionItemClass* Parent = nullptr;  // none for TXCollectionItem
  /// Creates an item owned by `owner` (it appends itself); empty for abstract classes.
  std::function<TXCollectionItem*(TXCollection* owner)> Create;
  std::string (*DisplayLabel)() = nullptr;
  std::string (*DisplayDescription)() = nullptr;
  std::string (*CategoryLabel)() = nullptr;
  bool (*SingleInstance)() = nullptr;
  /// True for this class and every class derived from `other`.
  bool InheritsFrom(const TXCollectionItemClass* other) const;
};

template <class T> const TXCollectionItemClass* XClassOf();

/// Declares an item class's place in the class tree; first line of every item class.
#define NUV_XCOLLECTION_ITEM(T, Base)                                                     \
public:                                                                                   \
  using TInherited = Base;                                                                \
  const ::nuv::TXCollectionItemClass* ItemClass() const override { return ::nuv::XClassOf<T>(); }

/// An item of a TXCollection. Created with an owner it appends itself to the owner's
/// list; freed, it removes itself. Its Name is the class's DisplayLabel until set.
class TXCollectionItem : public TPersistent {
public:
  using TInherited = void;
  explicit TXCollectionItem(TXCollection* owner);
  ~TXCollectionItem() override;
  TXCollectionItem(const TXCollectionItem&) = delete;
  TXCollectionItem& operator=(const TXCollectionItem&) = delete;

  /// The item's class reference (declared by NUV_XCOLLECTION_ITEM).
  virtual const TXCollectionItemClass* ItemClass() const = 0;

  std::string Name() const;
  virtual void SetName(const std::string& name);
  /// Version 0, then Name. Subclasses append their data after calling the inherited writer.
  virtual void WriteData(TVirtualWriter& writer) const;
  /// Reads what WriteData wrote; a version other than 0 fails an assertion.
  virtual void ReadData(TVirtualReader& reader);
  /// Called by the collection once its owner has finished loading.
  virtual void AfterLoad() {}

  /// Class-level operations; hidden (not overridden) by subclasses. DisplayLabel is
  /// required of every concrete class; DisplayDescription defaults to DisplayLabel.
  static std::string DisplayLabel() { return {}; }
  static std::string DisplayDescription() { return {}; }
  static std::string CategoryLabel() { return {}; }
  static bool SingleInstance() { return false; }

  /// From another item: copies Name only.
  void Assign(TPersistent* source) override;
  TXCollection* Owner() const { return FOwner; }
  TPersistent* GetOwner() const override;
  /// "<owner path>[<index>]" with an owner.
  std::string GetNamePath() const override;
  /// Position in the owner's list, or -1 without an owner.
  int Index() const;

private:
  friend class TXCollection;
  TXCollection* FOwner;   // not owned; cleared when the collection frees the item
  std::string FName;
  bool FNameSet = false;
};

/// Owns its items, in order. The owner (a scene object) is referenced.
class TXCollection : public TPersistent {
public:
  explicit TXCollection(TPersistent* owner);
  ~TXCollection() override;
  TXCollection(const TXCollection&) = delete;
  TXCollection& operator=(const TXCollection&) = delete;

  /// Base class of the items this collection accepts.
  virtual const TXCollectionItemClass* ItemClass() const;
  int Count() const { return static_cast<int>(FItems.size()); }
  /// EListError "Invalid list index" out of range.
  TXCollectionItem* Items(int index) const;
  /// A new item of `itemClass`, appended. A class the collection does not accept (see
  /// AcceptsClass), or one without a constructor, fails an assertion naming both classes.
  TXCollectionItem* Add(const TXCollectionItemClass* itemClass);
  template <class T> T* Add() { return static_cast<T*>(Add(XClassOf<T>())); }
  /// Frees every item in index order.
  void Clear();
  /// Nothing: Clear. Same class: Clear, then a copy of every item (of the item's class).
  void Assign(TPersistent* source) override;
  void NotifyAfterLoad();
  /// False when `itemClass` or an item already present is single-instance and the two
  /// are related by inheritance.
  virtual bool AcceptsClass(const TXCollectionItemClass* itemClass) const;
  TPersistent* GetOwner() const override { return FOwner; }
  /// "<owner path>.XCollection" when the owner has a path, else the class name.
  std::string GetNamePath() const override;

  /// Count, then per item its class (name the first time, index after) and its data.
  void WriteData(TVirtualWriter& writer) const;
  /// Clears, then reads the stream WriteData writes. Unknown class names fail an
  /// assertion naming the class; an item whose data fails to read is freed again.
  void ReadData(TVirtualReader& reader);

protected:
  /// Virtual constructor used by Assign's class check; override in subclasses.
  virtual std::unique_ptr<TXCollection> CreateNew(TPersistent* owner) const {
    return std::make_unique<TXCollection>(owner);
  }

private:
  friend class TXCollectionItem;
  TPersistent* FOwner;
  std::vector<TXCollectionItem*> FItems;  // owned
};

/// Appends a class to the process-wide registry (created on first use); a class already
/// registered stays where it is.
void RegisterXCollectionItemClass(const TXCollectionItemClass* itemClass);
void UnregisterXCollectionItemClass(const TXCollectionItemClass* itemClass);
template <class T> void RegisterXCollectionItemClass() { RegisterXCollectionItemClass(XClassOf<T>()); }
/// The first registered class with exactly this name, or nullptr.
const TXCollectionItemClass* FindItemClass(std::string_view name);

namespace nuv_detail {
template <class T> const TXCollectionItemClass* ParentXClass() {
  if constexpr (std::is_void_v<typename T::TInherited>)
    return nullptr;
  else
    return XClassOf<typename T::TInherited>();
}
}  // namespace nuv_detail

template <class T> const TXCollectionItemClass* XClassOf() {
  static const TXCollectionItemClass cls = [] {
    TXCollectionItemClass c;
    c.ClassName = ClassNameOf(typeid(T));
    c.Parent = nuv_detail::ParentXClass<T>();
    if constexpr (!std::is_abstract_v<T>) c.Create = [](TXCollection* owner) -> TXCollectionItem* { return new T(owner); };
    c.DisplayLabel = &T::DisplayLabel;
    c.DisplayDescription = &T::DisplayDescription == &TXCollectionItem::DisplayDescription
                               ? &T::DisplayLabel
                               : &T::DisplayDescription;
    c.CategoryLabel = &T::CategoryLabel;
    c.SingleInstance = &T::SingleInstance;
    return c;
  }();
  return &cls;
}

}  // namespace nuv
