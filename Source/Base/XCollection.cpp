/*
 * Manages collections that own polymorphic items, and saves and restores them by class name. An
 * item links itself into its owner's list on construction and unlinks itself on destruction, while
 * Clear deletes what is left. Class descriptors, chained through Parent, say which classes fit and
 * create the items through Create. Reading finds descriptors by name in a registry, so a class has
 * to be registered before a stream that names it is read; Add takes the descriptor directly and
 * needs no registration.
 */
#include <Nuv/XCollection.h>

#include <algorithm>

namespace nuv {

// Compares descriptor addresses, so a class must be represented by one descriptor object. A class
// inherits from itself, and a null argument gives false.
bool TXCollectionItemClass::InheritsFrom(const TXCollectionItemClass* other) const {
  for (const TXCollectionItemClass* c = this; c; c = c->Parent)
    if (c == other) return true;
  return false;
}

// ---------------------------------------------------------------------------------------
// Items

TXCollectionItem::TXCollectionItem(TXCollection* owner) : FOwner(owner) {
  // The owner will delete this pointer in Clear, so an item with an owner must be allocated with
  // new. It enters the list before the constructors of derived classes have run.
  if (owner) owner->FItems.push_back(this);
}

TXCollectionItem::~TXCollectionItem() {
  if (FOwner) {
    auto& items = FOwner->FItems;
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
  }
}

// The separate flag lets an explicitly set empty name stay empty instead of falling back to the
// class label.
std::string TXCollectionItem::Name() const { return FNameSet ? FName : ItemClass()->DisplayLabel(); }

void TXCollectionItem::SetName(const std::string& name) {
  FName = name;
  FNameSet = true;
}

void TXCollectionItem::WriteData(TVirtualWriter& writer) const {
  writer.WriteInteger(0);
  // Stores the effective name, so an item that was showing its class label comes back with that
  // label as a set name.
  writer.WriteString(Name());
}

void TXCollectionItem::ReadData(TVirtualReader& reader) {
  const std::int32_t version = reader.ReadInteger();
  NUV_ASSERT_RULE(version == 0, "an item's stored version must be 0");
  SetName(reader.ReadString());
}

void TXCollectionItem::Assign(TPersistent* source) {
  if (auto* item = dynamic_cast<TXCollectionItem*>(source)) {
    SetName(item->Name());
    return;
  }
  TPersistent::Assign(source);
}

TPersistent* TXCollectionItem::GetOwner() const { return FOwner; }

// The third item of a collection whose path is "Scene.XCollection" gets "Scene.XCollection[2]".
std::string TXCollectionItem::GetNamePath() const {
  if (FOwner) return Format("%s[%d]", FOwner->GetNamePath().c_str(), Index());
  return TPersistent::GetNamePath();
}

// Found by searching the owner's list, so the index shifts when an earlier item is removed.
int TXCollectionItem::Index() const {
  if (!FOwner) return -1;
  const auto& items = FOwner->FItems;
  const auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// ---------------------------------------------------------------------------------------
// Collection

TXCollection::TXCollection(TPersistent* owner) : FOwner(owner) {}

TXCollection::~TXCollection() { Clear(); }

const TXCollectionItemClass* TXCollection::ItemClass() const { return XClassOf<TXCollectionItem>(); }

TXCollectionItem* TXCollection::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("Invalid list index");
  return FItems[static_cast<std::size_t>(index)];
}

TXCollectionItem* TXCollection::Add(const TXCollectionItemClass* itemClass) {
  // The tests run left to right, so a null descriptor stops the check before it is dereferenced.
  NUV_ASSERT_MSG(itemClass && itemClass->Create && itemClass->InheritsFrom(ItemClass()) && AcceptsClass(itemClass),
                 Format("Class %s cannot be added to %s", itemClass ? itemClass->ClassName.c_str() : "(none)",
                        ClassName().c_str()));
  // The new item appends itself through its constructor. The collection owns it, and the returned
  // pointer is for use, not for deletion.
  return itemClass->Create(this);
}

void TXCollection::Clear() {
  // Detached first, so that the destructors leave the list alone.
  std::vector<TXCollectionItem*> items;
  items.swap(FItems);
  for (TXCollectionItem* item : items) {
    item->FOwner = nullptr;
    delete item;
  }
}

void TXCollection::Assign(TPersistent* source) {
  if (!source) {
    Clear();
    return;
  }
  // Requires exactly the same dynamic type, which is what makes the static_cast below valid. The
  // null check comes first because typeid on a null pointer's target throws.
  if (typeid(*source) != typeid(*this)) {
    TPersistent::Assign(source);
    return;
  }
  auto* other = static_cast<TXCollection*>(source);
  // Must precede Clear, which would otherwise delete the items about to be copied.
  if (other == this) return;
  Clear();
  FItems.reserve(other->FItems.size());
  for (TXCollectionItem* from : other->FItems) {
    // Creates the copy from the source item's own class, so derived items keep their type, then
    // Assign transfers the contents.
    TXCollectionItem* item = from->ItemClass()->Create(this);
    item->Assign(from);
  }
}

void TXCollection::NotifyAfterLoad() {
  // Indexes and rereads the size, so an AfterLoad that appends items does not break the loop, and
  // the appended ones are notified too.
  for (std::size_t i = 0; i < FItems.size(); ++i) FItems[i]->AfterLoad();
}

bool TXCollection::AcceptsClass(const TXCollectionItemClass* itemClass) const {
  // Refuses a single-instance class if an item of it or of a descendant is present.
  if (itemClass->SingleInstance())
    for (const TXCollectionItem* item : FItems)
      if (item->ItemClass()->InheritsFrom(itemClass)) return false;
  // The opposite direction: a present single-instance item also blocks its descendants. If B is
  // single-instance and C derives from it, a C blocks a new B above and a B blocks a new C here.
  for (const TXCollectionItem* item : FItems) {
    const TXCollectionItemClass* cls = item->ItemClass();
    if (cls->SingleInstance() && itemClass->InheritsFrom(cls)) return false;
  }
  return true;
}

std::string TXCollection::GetNamePath() const {
  if (FOwner) {
    const std::string path = FOwner->GetNamePath();
    if (!path.empty()) return path + ".XCollection";
  }
  return ClassName();
}

// A class is written by name the first time and by its position among the names afterwards. Items
// of classes A, B, A give 3, "A", data, "B", data, 0, data.
void TXCollection::WriteData(TVirtualWriter& writer) const {
  writer.WriteInteger(Count());
  std::vector<const TXCollectionItemClass*> classes;
  for (const TXCollectionItem* item : FItems) {
    const TXCollectionItemClass* cls = item->ItemClass();
    const auto it = std::find(classes.begin(), classes.end(), cls);
    if (it == classes.end()) {
      classes.push_back(cls);
      writer.WriteString(cls->ClassName);
    } else {
      writer.WriteInteger(static_cast<std::int32_t>(it - classes.begin()));
    }
    item->WriteData(writer);
  }
}

void TXCollection::ReadData(TVirtualReader& reader) {
  Clear();
  const std::int64_t countAt = reader.Position();
  const std::int32_t n = reader.ReadInteger();
  // Every item takes at least a class byte: a larger count cannot be genuine.
  if (n > reader.BytesLeft()) TBinaryReader::RaiseAt("Stream read error", countAt);
  std::vector<const TXCollectionItemClass*> classes;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int64_t at = reader.Position();
    const TXCollectionItemClass* cls = nullptr;
    const TValueType tag = reader.NextValue();
    // A string introduces a class not yet met in this stream; another value type is read as an
    // index into those already met.
    if (tag == vaString || tag == vaLString) {
      const std::string name = reader.ReadString();
      cls = FindItemClass(name);
      NUV_ASSERT_MSG(cls != nullptr,
                     "Class " + name + " unknown. Add the relevant unit to your \"uses\".");
      if (!cls->InheritsFrom(ItemClass()) || !cls->Create)
        throw EReadError(Format("Class %s is not a %s item class at byte offset %lld", name.c_str(),
                                ItemClass()->ClassName.c_str(), static_cast<long long>(at)));
      // Appended in order of first appearance, as in WriteData, so the stored indexes match.
      classes.push_back(cls);
    } else {
      const std::int32_t index = reader.ReadInteger();
      if (index < 0 || static_cast<std::size_t>(index) >= classes.size())
        TBinaryReader::RaiseAt("Invalid item class index", at);
      cls = classes[static_cast<std::size_t>(index)];
    }
    // The item appends itself; one whose data fails to read is freed and so removed.
    TXCollectionItem* item = cls->Create(this);
    try {
      item->ReadData(reader);
    } catch (...) {
      // Items read before this one stay in the collection.
      delete item;
      throw;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Registry

namespace {
std::vector<const TXCollectionItemClass*>& ItemClassRegistry() {
  // Built on first use, so static initializers in other files can register classes whatever order
  // they run in.
  static std::vector<const TXCollectionItemClass*> registry;
  return registry;
}
}  // namespace

void RegisterXCollectionItemClass(const TXCollectionItemClass* itemClass) {
  auto& r = ItemClassRegistry();
  // Registering a descriptor twice has no effect. The pointer itself is kept, so the descriptor
  // must live until it is unregistered.
  if (std::find(r.begin(), r.end(), itemClass) == r.end()) r.push_back(itemClass);
}

void UnregisterXCollectionItemClass(const TXCollectionItemClass* itemClass) {
  auto& r = ItemClassRegistry();
  r.erase(std::remove(r.begin(), r.end(), itemClass), r.end());
}

// If two descriptors share a name, the one registered first is found.
const TXCollectionItemClass* FindItemClass(std::string_view name) {
  for (const TXCollectionItemClass* c : ItemClassRegistry())
    if (c->ClassName == name) return c;
  return nullptr;
}

}  // namespace nuv
