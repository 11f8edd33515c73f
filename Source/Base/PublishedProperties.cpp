/*
 * Keeps one table per class name in a shared map and answers questions about properties by walking
 * from a class to its bases. Tables name their base instead of pointing to it, so each step of a
 * walk is a fresh lookup and a base may be registered after its descendants. Registration has to
 * precede the walks that need it: a base name that isn't found ends the chain just as a root class
 * does.
 */
#include <Nuv/PublishedProperties.h>

#include <algorithm>

namespace nuv {

namespace {
// Built on first use, so a table registered during static initialisation finds the map ready
// whatever the order of the source files.
std::map<std::string, TPublishedClass, std::less<>>& Tables() {
  static std::map<std::string, TPublishedClass, std::less<>> tables;
  return tables;
}
}  // namespace

bool TPropertyInfo::IsStored(TPersistent* object) const {
  if (StoredRule && !StoredRule(object)) return false;
  switch (Kind) {
    case TPropertyKind::pkObject: return GetObject(object) != nullptr;
    case TPropertyKind::pkComponent: return GetComponent(object) != nullptr;
    case TPropertyKind::pkCollection: return GetObject(object) != nullptr;
    case TPropertyKind::pkEvent: return !std::get<std::string>(Get(object)).empty();
    default: break;
  }
  if (!Default) return true;
  const TPropertyValue value = Get(object);
  // A single is compared as the single the setter keeps, not as the double it travels in.
  if (Kind == TPropertyKind::pkSingle)
    return static_cast<float>(std::get<double>(value)) != static_cast<float>(std::get<double>(*Default));
  // The variants also compare unequal when they hold different types, so a default must have the
  // type the getter returns: an integer 0 never matches a double 0.0.
  return value != *Default;
}

const std::string& ValueName(const TValueNames& names, std::int64_t value) {
  if (value < 0 || value >= static_cast<std::int64_t>(names.size())) throw EPropertyError("Invalid property value");
  return names[static_cast<std::size_t>(value)];
}

bool SameText(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes go first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

int ValueIndex(const TValueNames& names, std::string_view name) {
  // Value names are identifiers, compared as the platform compares them: ignoring case.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (SameText(names[i], name)) return static_cast<int>(i);
  return -1;
}

// Base names must not form a cycle, as the walks stop only at null.
const TPublishedClass* TPublishedClass::Base() const {
  return BaseName.empty() ? nullptr : FindPublishedClass(BaseName);
}

void TPublishedClass::DefineAllProperties(TPersistent* object, TFiler& filer) const {
  object->DefineProperties(filer);
  for (const TPublishedClass* c = this; c; c = c->Base())
    if (c->DefineProperties) c->DefineProperties(object, filer);
}

// For C derived from B derived from A, the chain is gathered as C, B, A and read backwards.
std::vector<const TPropertyInfo*> TPublishedClass::AllProperties() const {
  std::vector<const TPublishedClass*> chain;
  for (const TPublishedClass* c = this; c; c = c->Base()) chain.push_back(c);
  std::vector<const TPropertyInfo*> all;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const auto& p : (*it)->Properties) all.push_back(&p);
  return all;
}

// The nearest class wins when a base has a property of the same name.
const TPropertyInfo* TPublishedClass::FindProperty(std::string_view name) const {
  for (const TPublishedClass* c = this; c; c = c->Base())
    for (const auto& p : c->Properties)
      if (SameText(p.Name, name)) return &p;
  return nullptr;
}

const TPublishedClass* TPublishedClass::WithCreate() const {
  for (const TPublishedClass* c = this; c; c = c->Base())
    if (c->Create) return c;
  return nullptr;
}
const TPublishedClass* TPublishedClass::WithGetChildren() const {
  for (const TPublishedClass* c = this; c; c = c->Base())
    if (c->GetChildren) return c;
  return nullptr;
}
const TPublishedClass* TPublishedClass::WithSetParent() const {
  for (const TPublishedClass* c = this; c; c = c->Base())
    if (c->SetParent) return c;
  return nullptr;
}

void RegisterPublishedClass(TPublishedClass table) {
  std::string name = table.Name;
  // Replacing a table keeps its address but invalidates pointers to its old properties.
  Tables()[name] = std::move(table);
}

// Class names match by exact case, unlike property names.
const TPublishedClass* FindPublishedClass(std::string_view name) {
  const auto& tables = Tables();
  const auto it = tables.find(name);
  return it == tables.end() ? nullptr : &it->second;
}

const TPublishedClass* PublishedClassOf(const TPersistent* object) {
  return object ? FindPublishedClass(object->ClassName()) : nullptr;
}

std::vector<std::string> CreatablePublishedClasses() {
  std::vector<std::string> names;
  // An inherited Create doesn't count here, though WithCreate would find it.
  for (const auto& [name, table] : Tables())
    if (table.Create) names.push_back(name);
  return names;
}

}  // namespace nuv
