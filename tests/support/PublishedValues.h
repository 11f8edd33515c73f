// Reading and changing objects through their published-property tables, for tests of the
// tables and the component streams.
#pragma once

#include <Nuv/ComponentStreams.h>
#include <Nuv/PublishedProperties.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace nuv_test {
using namespace nuv;

// The type held by the variant picks the form, not the property's kind. Strings gain quotes, so
// the text '1' stays distinct from the integer 1; a value holding none of the three types gives
// "none".
inline std::string ValueText(const TPropertyValue& v) {
  if (std::holds_alternative<std::int64_t>(v)) return std::to_string(std::get<std::int64_t>(v));
  if (std::holds_alternative<double>(v)) return FloatToStreamText(std::get<double>(v), false);
  if (std::holds_alternative<std::string>(v)) return "'" + std::get<std::string>(v) + "'";
  return "none";
}

inline bool SameValue(const TPropertyInfo& p, const TPropertyValue& a, const TPropertyValue& b) {
  if (p.Kind == TPropertyKind::pkSingle)
    return static_cast<float>(std::get<double>(a)) == static_cast<float>(std::get<double>(b));
  return a == b;
}

/// Records the binary properties an object writes.
class TPayloads : public TFiler {
public:
  // Borrowed, and must be set before the first property is defined; Collect points it at its own
  // result map.
  std::map<std::string, std::string>* Out;
  std::string Prefix;
  void DefineBinaryProperty(const std::string& name, const TStreamProc&, const TStreamProc& write,
                            bool hasData) override {
    if (!hasData || !write) return;
    TMemoryStream s;
    write(s);
    (*Out)[Prefix + name] = s.Bytes();
  }
};

/// Every scalar value (stored or not), binary payload and reference name of an object, its
/// sub-objects and its collection items, by property path.
inline void Collect(TPersistent* o, const std::string& prefix, std::map<std::string, std::string>& out, int depth = 0) {
  // A failed ASSERT returns from this call only, which is why the function returns void; the
  // callers further up carry on with their remaining properties.
  ASSERT_LT(depth, 12);
  const TPublishedClass* table = PublishedClassOf(o);
  if (table) {
    for (const TPropertyInfo* p : table->AllProperties()) {
      const std::string path = prefix + p->Name;
      switch (p->Kind) {
        case TPropertyKind::pkObject:
          if (TPersistent* sub = p->GetObject(o)) Collect(sub, path + ".", out, depth + 1);
          break;
        case TPropertyKind::pkComponent: {
          TComponent* c = p->GetComponent(o);
          // Only the name is kept and the component is not entered, so references that form a
          // cycle cannot cause endless recursion.
          out[path] = c ? c->Name() : "nil";
          break;
        }
        case TPropertyKind::pkCollection: {
          const int n = p->ItemCount(o);
          // The count has an entry of its own, so an empty collection still shows. Two items under
          // "Items" give "Items" = "2 items", then paths starting "Items[0]." and "Items[1].".
          out[path] = std::to_string(n) + " items";
          for (int i = 0; i < n; ++i) Collect(p->Item(o, i), Format("%s[%d].", path.c_str(), i), out, depth + 1);
          break;
        }
        default: out[path] = ValueText(p->Get(o));
      }
    }
  }
  TPayloads payloads;
  payloads.Out = &out;
  payloads.Prefix = prefix;
  if (table)
    table->DefineAllProperties(o, payloads);
  else
    o->DefineProperties(payloads);
}

/// A value the setter keeps that differs from the present one, or none.
inline std::optional<TPropertyValue> OtherValue(TPersistent* o, const TPropertyInfo& p) {
  const TPropertyValue current = p.Get(o);
  std::vector<TPropertyValue> candidates;
  switch (p.Kind) {
    case TPropertyKind::pkInteger: {
      const std::int64_t v = std::get<std::int64_t>(current);
      // Several steps both ways help with a setter that limits its range: at an upper limit of 10,
      // 11 may come back as 10, and 9 is tried next.
      candidates = {v + 1, v - 1, v + 7, v / 2};
      break;
    }
    case TPropertyKind::pkSingle:
    case TPropertyKind::pkDouble: {
      const double v = std::get<double>(current);
      candidates = {v + 0.25, v - 0.25, v * 0.5, v + 3.5};
      break;
    }
    case TPropertyKind::pkBoolean: candidates = {std::int64_t{std::get<std::int64_t>(current) ? 0 : 1}}; break;
    case TPropertyKind::pkEnumeration: {
      const auto n = static_cast<std::int64_t>(p.Names->size());
      const std::int64_t v = std::get<std::int64_t>(current);
      // Walks the other enumeration values, wrapping round: with 3 names and v = 2 it yields 0,
      // then 1.
      for (std::int64_t k = 1; k < n; ++k) candidates.push_back((v + k) % n);
      break;
    }
    case TPropertyKind::pkSet: {
      const std::int64_t v = std::get<std::int64_t>(current);
      // Flips one member at a time: v = 5 with three names gives 4, 7 and 1.
      for (std::size_t bit = 0; bit < p.Names->size(); ++bit) candidates.push_back(v ^ (std::int64_t{1} << bit));
      break;
    }
    case TPropertyKind::pkString:
      candidates = {std::string(p.Name == "ImageClassName" ? "TNuvPicFileImage" : "Changed")};
      break;
    default: return std::nullopt;
  }
  for (const TPropertyValue& c : candidates) {
    try {
      p.Set(o, c);
    } catch (const Exception&) {
      // A setter that refuses with the engine's exception just moves on to the next candidate;
      // other exception types reach the caller.
      continue;
    }
    if (!SameValue(p, p.Get(o), current)) return p.Get(o);
  }
  return std::nullopt;
}

/// Calls f(object, property, path) for every scalar property of `o` and of its
/// sub-objects (not collection items).
template <class F> void ForEachScalar(TPersistent* o, const std::string& prefix, F f, int depth = 0) {
  // Deeper levels are skipped silently, whereas Collect fails the test at its limit.
  if (depth > 8) return;
  const TPublishedClass* table = PublishedClassOf(o);
  if (!table) return;
  for (const TPropertyInfo* p : table->AllProperties()) {
    if (p->Kind == TPropertyKind::pkObject) {
      if (TPersistent* sub = p->GetObject(o)) ForEachScalar(sub, prefix + p->Name + ".", f, depth + 1);
    } else if (p->IsScalar() && p->Kind != TPropertyKind::pkEvent) {
      // Passes the sub-object that owns the property, not the root, so f can call Get and Set on
      // it directly.
      f(o, *p, prefix + p->Name);
    }
  }
}


}  // namespace nuv_test
