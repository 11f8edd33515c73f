// Published properties as data: each streamable class declares its properties once, in
// stream order, with their type, getter, setter, declared default and stored rule, and
// inherits its base's. The component streams (ComponentStreams) and the tests of defaults
// and stored rules read these tables; the classes' own setters do the work.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <Nuv/BaseClasses.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <map>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace NUV_EXPORT nuv {

enum class TPropertyKind : std::uint8_t {
  pkInteger,      // 32-bit signed (unsigned storage is taken as its value)
  pkSingle,       // 32-bit float
  pkDouble,       // 64-bit float
  pkBoolean,
  pkString,
  pkEnumeration,  // streamed by value name
  pkSet,          // streamed as the list of the names of the bits set
  pkObject,       // an owned sub-object: its properties are streamed as Name.Sub
  pkComponent,    // a reference to another component, streamed by its name
  pkEvent,        // a handler, streamed by the name it was registered under
  pkCollection,   // owned items, each with the properties of its class
};

/// The value of a scalar property: ordinals (integers, Booleans, enumerations, sets) as
/// 64-bit integers, floats as doubles, strings and event names as strings.
using TPropertyValue = std::variant<std::monostate, std::int64_t, double, std::string>;

/// The value names of an enumeration type (index = value), or the element names of a set
/// type (index = bit number).
using TValueNames = std::vector<std::string>;

/// One published property. Getters and setters take the object as a TPersistent of the
/// declaring class (or a descendant).
struct TPropertyInfo {
  std::string Name;
  TPropertyKind Kind = TPropertyKind::pkInteger;
  const TValueNames* Names = nullptr;  // enumerations and sets
  /// Scalar kinds (and events: the handler's name, empty when none can be named).
  std::function<TPropertyValue(TPersistent*)> Get;
  /// Scalar kinds (events: by registered name; an unknown name raises EPropertyError).
  std::function<void(TPersistent*, const TPropertyValue&)> Set;
  /// pkObject and pkCollection: the owned sub-object (null when there is none to stream).
  std::function<TPersistent*(TPersistent*)> GetObject;
  /// pkComponent.
  std::function<TComponent*(TPersistent*)> GetComponent;
  std::function<void(TPersistent*, TComponent*)> SetComponent;
  /// pkCollection: the items of the collection GetObject returns.
  std::function<int(TPersistent*)> ItemCount;
  std::function<TPersistent*(TPersistent*, int)> Item;
  std::function<TPersistent*(TPersistent*)> AddItem;
  std::function<void(TPersistent*)> ClearItems;
  /// The declared default: a scalar equal to it is not stored. None: always stored.
  std::optional<TPropertyValue> Default;
  /// The stored rule beyond the default; empty means stored.
  std::function<bool(TPersistent*)> StoredRule;

  bool IsScalar() const {
    return Kind != TPropertyKind::pkObject && Kind != TPropertyKind::pkComponent &&
           Kind != TPropertyKind::pkCollection;
  }
  /// Whether a writer writes the property of `object`: its stored rule holds and, for a
  /// scalar with a default, its value differs from the default (floats compared at their
  /// own precision); an event only when it has a name, a reference only when it is set.
  bool IsStored(TPersistent* object) const;
};

/// Identifier equality as the streams compare names: ASCII letters ignoring case.
bool SameText(std::string_view a, std::string_view b);
/// A value name of `names`, or EPropertyError "Invalid property value" for one outside.
const std::string& ValueName(const TValueNames& names, std::int64_t value);
/// The index of `name` in `names`, or -1.
int ValueIndex(const TValueNames& names, std::string_view name);

/// The published properties and streaming hooks of one class.
struct TPublishedClass {
  std::string Name;
  std::string BaseName;  // empty for a root class
  std::vector<TPropertyInfo> Properties;  // this class's own, in stream order
  /// Components that can be created by name: a new one owned by `owner`.
  std::function<TComponent*(TComponent* owner)> Create;
  /// The components written as children of `component` (the sub-components of its
  /// block), in order.
  std::function<void(TComponent* component, const std::function<void(TComponent*)>& proc)> GetChildren;
  /// Parent assignment while reading: `child` was read inside the block of `parent`.
  std::function<void(TComponent* child, TComponent* parent)> SetParent;
  /// Binary properties the table adds to those the class declares itself (for data a
  /// class keeps without a stream form of its own); streamed after the class's.
  std::function<void(TPersistent* object, TFiler& filer)> DefineProperties;

  const TPublishedClass* Base() const;
  /// The class's DefineProperties, then those of the tables up the base chain.
  void DefineAllProperties(TPersistent* object, TFiler& filer) const;
  /// Every property, the base's first, in stream order.
  std::vector<const TPropertyInfo*> AllProperties() const;
  /// The property named `name` here or in a base, or null.
  const TPropertyInfo* FindProperty(std::string_view name) const;
  /// The first Create, GetChildren or SetParent up the base chain (null when none).
  const TPublishedClass* WithCreate() const;
  const TPublishedClass* WithGetChildren() const;
  const TPublishedClass* WithSetParent() const;
};

/// Registers (or replaces) a class's table.
void RegisterPublishedClass(TPublishedClass table);
/// The table of the class named `name`, or null.
const TPublishedClass* FindPublishedClass(std::string_view name);
/// The table of `object`'s own class (by ClassName), or null.
const TPublishedClass* PublishedClassOf(const TPersistent* object);
/// The names of the registered classes that can be created by name, alphabetical.
std::vector<std::string> CreatablePublishedClasses();

// ---------------------------------------------------------------------------------------
// Named event handlers

/// A handler that carries the name it was registered under, so that a stream can name it.
template <class Sig> struct TNamedHandler;
template <class R, class... A> struct TNamedHandler<R(A...)> {
  std::string Name;
  std::function<R(A...)> Handler;
  R operator()(A... args) const { return Handler(args...); }
};

template <class Sig> std::map<std::string, std::function<Sig>, std::less<>>& EventHandlerRegistry() {
  static std::map<std::string, std::function<Sig>, std::less<>> registry;
  return registry;
}
/// Makes `handler` known to streams under `name`: a stream naming it assigns it.
template <class Sig> void RegisterEventHandler(const std::string& name, std::function<Sig> handler) {
  EventHandlerRegistry<Sig>()[name] = std::move(handler);
}
template <class Fn> struct TFunctionSignature;
template <class Sig> struct TFunctionSignature<std::function<Sig>> { using Type = Sig; };
/// The registered handler `name` as a Fn (a std::function), wrapped so that it keeps its
/// name; empty when unknown.
template <class Fn> Fn NamedEventHandler(std::string_view name) {
  using Sig = typename TFunctionSignature<Fn>::Type;
  auto& registry = EventHandlerRegistry<Sig>();
  const auto it = registry.find(name);
  if (it == registry.end()) return {};
  return TNamedHandler<Sig>{it->first, it->second};
}
/// The name of a handler made by NamedEventHandler; empty for any other.
template <class Sig> std::string EventHandlerName(const std::function<Sig>& handler) {
  if (const auto* named = handler.template target<TNamedHandler<Sig>>()) return named->Name;
  return {};
}

// ---------------------------------------------------------------------------------------
// Declaring tables

/// Builds the table of class C: each call appends one property, in stream order.
/// Getters and setters are C's own member functions (or fields); the setters stay the
/// class's, so their comparisons and notifications apply to streamed values too.
template <class C> class TPublishedBuilder {
public:
  TPublishedBuilder(std::string name, std::string baseName) {
    FTable.Name = std::move(name);
    FTable.BaseName = std::move(baseName);
  }
  ~TPublishedBuilder() { RegisterPublishedClass(std::move(FTable)); }
  TPublishedBuilder(const TPublishedBuilder&) = delete;

  static C* Of(TPersistent* p) { return static_cast<C*>(p); }

  // Getters and setters are member functions (of C or a base) or fields; the value is
  // converted to the getter's type before the setter sees it.
  template <class G> using TGot = std::remove_cvref_t<std::invoke_result_t<G, C*>>;

  /// An integer property with getter and setter of any integral type.
  template <class G, class S>
  TPublishedBuilder& Integer(const char* name, G get, S set, std::optional<std::int64_t> deflt = std::nullopt) {
    auto& p = Add(name, TPropertyKind::pkInteger);
    p.Get = [get](TPersistent* o) {
      const auto v = std::invoke(get, Of(o));
      // 32-bit values travel as signed 32-bit integers, whatever their C++ type (a window
      // colour 0xFFFFFFFF as -1), so every value read back writes the same again.
      if constexpr (std::is_unsigned_v<decltype(v)> && sizeof(v) == 4)
        return TPropertyValue{static_cast<std::int64_t>(static_cast<std::int32_t>(v))};
      else
        return TPropertyValue{static_cast<std::int64_t>(v)};
    };
    p.Set = [set](TPersistent* o, const TPropertyValue& v) {
      std::invoke(set, Of(o), static_cast<TGot<G>>(std::get<std::int64_t>(v)));
    };
    if (deflt) p.Default = TPropertyValue{*deflt};
    return *this;
  }
  template <class G, class S>
  TPublishedBuilder& Single(const char* name, G get, S set, std::optional<float> deflt = std::nullopt) {
    auto& p = Add(name, TPropertyKind::pkSingle);
    p.Get = [get](TPersistent* o) { return TPropertyValue{static_cast<double>(std::invoke(get, Of(o)))}; };
    p.Set = [set](TPersistent* o, const TPropertyValue& v) {
      std::invoke(set, Of(o), static_cast<float>(std::get<double>(v)));
    };
    if (deflt) p.Default = TPropertyValue{static_cast<double>(*deflt)};
    return *this;
  }
  /// A single-precision public field (stored as it is, no notification).
  template <class F> TPublishedBuilder& SingleField(const char* name, F field, std::optional<float> deflt = std::nullopt) {
    return Single(name, field, [field](C* o, float v) { std::invoke(field, o) = v; }, deflt);
  }
  template <class G, class S>
  TPublishedBuilder& Double(const char* name, G get, S set, std::optional<double> deflt = std::nullopt) {
    auto& p = Add(name, TPropertyKind::pkDouble);
    p.Get = [get](TPersistent* o) { return TPropertyValue{static_cast<double>(std::invoke(get, Of(o)))}; };
    p.Set = [set](TPersistent* o, const TPropertyValue& v) { std::invoke(set, Of(o), std::get<double>(v)); };
    if (deflt) p.Default = TPropertyValue{*deflt};
    return *this;
  }
  template <class G, class S>
  TPublishedBuilder& Boolean(const char* name, G get, S set, std::optional<bool> deflt = std::nullopt) {
    auto& p = Add(name, TPropertyKind::pkBoolean);
    p.Get = [get](TPersistent* o) { return TPropertyValue{std::int64_t{std::invoke(get, Of(o)) ? 1 : 0}}; };
    p.Set = [set](TPersistent* o, const TPropertyValue& v) { std::invoke(set, Of(o), std::get<std::int64_t>(v) != 0); };
    if (deflt) p.Default = TPropertyValue{std::int64_t{*deflt ? 1 : 0}};
    return *this;
  }
  template <class G, class S>
  TPublishedBuilder& String(const char* name, G get, S set, std::optional<std::string> deflt = std::nullopt) {
    auto& p = Add(name, TPropertyKind::pkString);
    p.Get = [get](TPersistent* o) { return TPropertyValue{std::string(std::invoke(get, Of(o)))}; };
    p.Set = [set](TPersistent* o, const TPropertyValue& v) { std::invoke(set, Of(o), std::get<std::string>(v)); };
    if (deflt) p.Default = TPropertyValue{*deflt};
    return *this;
  }
  template <class F>
  TPublishedBuilder& StringField(const char* name, F field, std::optional<std::string> deflt = std::nullopt) {
    return String(name, field, [field](C* o, const std::string& v) { std::invoke(field, o) = v; }, deflt);
  }
  /// An enumeration property streamed by the value names `names`.
  template <class G, class S>
  TPublishedBuilder& Enumeration(const char* name, G get, S set, const TValueNames& names,
                                 std::optional<std::int64_t> deflt = std::nullopt) {
    Integer(name, get, set, deflt);
    FTable.Properties.back().Kind = TPropertyKind::pkEnumeration;
    FTable.Properties.back().Names = &names;
    return *this;
  }
  /// A set property (a bit mask, bit i standing for `names[i]`).
  template <class G, class S>
  TPublishedBuilder& Set(const char* name, G get, S set, const TValueNames& names,
                         std::optional<std::int64_t> deflt = std::nullopt) {
    Integer(name, get, set, deflt);
    FTable.Properties.back().Kind = TPropertyKind::pkSet;
    FTable.Properties.back().Names = &names;
    return *this;
  }
  /// An owned sub-object whose own properties are streamed under this name.
  template <class Get>
  TPublishedBuilder& Object(const char* name, Get get) {
    auto& p = Add(name, TPropertyKind::pkObject);
    p.GetObject = [get](TPersistent* o) -> TPersistent* { return get(Of(o)); };
    return *this;
  }
  /// A reference to another component, streamed by the component's name.
  template <class Get, class SetRef>
  TPublishedBuilder& Component(const char* name, Get get, SetRef set) {
    auto& p = Add(name, TPropertyKind::pkComponent);
    p.GetComponent = [get](TPersistent* o) -> TComponent* { return get(Of(o)); };
    p.SetComponent = [set](TPersistent* o, TComponent* c) { set(Of(o), c); };
    return *this;
  }
  /// An event held in the std::function field `field`, streamed by its registered name.
  template <class F> TPublishedBuilder& Event(const char* name, F field) {
    using Fn = TGot<F>;
    auto& p = Add(name, TPropertyKind::pkEvent);
    p.Get = [field](TPersistent* o) { return TPropertyValue{EventHandlerName(std::invoke(field, Of(o)))}; };
    p.Set = [field](TPersistent* o, const TPropertyValue& v) {
      const std::string& handler = std::get<std::string>(v);
      Fn fn = NamedEventHandler<Fn>(handler);
      if (!fn) throw EPropertyError(Format("Event handler %s not found", handler.c_str()));
      std::invoke(field, Of(o)) = std::move(fn);
    };
    return *this;
  }
  /// A collection of owned items: how to count, reach, add and clear them.
  template <class Get, class CountF, class ItemF, class AddF, class ClearF>
  TPublishedBuilder& Collection(const char* name, Get get, CountF count, ItemF item, AddF add, ClearF clear) {
    auto& p = Add(name, TPropertyKind::pkCollection);
    p.GetObject = [get](TPersistent* o) -> TPersistent* { return get(Of(o)); };
    p.ItemCount = [get, count](TPersistent* o) { return count(get(Of(o))); };
    p.Item = [get, item](TPersistent* o, int i) -> TPersistent* { return item(get(Of(o)), i); };
    p.AddItem = [get, add](TPersistent* o) -> TPersistent* { return add(get(Of(o))); };
    p.ClearItems = [get, clear](TPersistent* o) { clear(get(Of(o))); };
    return *this;
  }
  /// The stored rule of the property declared last.
  template <class Pred> TPublishedBuilder& Stored(Pred pred) {
    FTable.Properties.back().StoredRule = [pred](TPersistent* o) { return pred(Of(o)); };
    return *this;
  }
  /// The property declared last is never stored.
  TPublishedBuilder& NotStored() {
    FTable.Properties.back().StoredRule = [](TPersistent*) { return false; };
    return *this;
  }
  /// Components of the class can be created by name.
  TPublishedBuilder& Creatable() {
    FTable.Create = [](TComponent* owner) -> TComponent* { return new C(owner); };
    return *this;
  }
  template <class F> TPublishedBuilder& Binary(F f) {
    FTable.DefineProperties = [f](TPersistent* o, TFiler& filer) { f(Of(o), filer); };
    return *this;
  }
  template <class F> TPublishedBuilder& Children(F f) {
    FTable.GetChildren = [f](TComponent* c, const std::function<void(TComponent*)>& proc) { f(static_cast<C*>(c), proc); };
    return *this;
  }
  template <class F> TPublishedBuilder& Parent(F f) {
    FTable.SetParent = [f](TComponent* child, TComponent* parent) { f(static_cast<C*>(child), parent); };
    return *this;
  }

private:
  TPropertyInfo& Add(const char* name, TPropertyKind kind) {
    TPropertyInfo& p = FTable.Properties.emplace_back();
    p.Name = name;
    p.Kind = kind;
    return p;
  }
  TPublishedClass FTable;
};

}  // namespace nuv
