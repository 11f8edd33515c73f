// The one way a property setter stores a value and tells of the change.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <cstdint>
#include <utility>

namespace NUV_EXPORT nuv {

/// Whether a setter compares the new value with the one it holds.
enum TStoreRule : std::uint8_t {
  srCompare,  ///< a value equal to the one held changes nothing and signals nothing
  srAlways,   ///< every value is stored and signalled (coordinates and colours)
};

/// Stores `value` in `field` and calls `changed()`, unless the rule compares and `field`
/// holds `value` already. True when it stored.
///
///   void TNuvFogEnvironment::SetFogStart(float value) {
///     StoreAndSignal(FFogStart, value, [this] { SignalChange(this); });
///   }
template <TStoreRule Rule = srCompare, class T, class V, class F>
bool StoreAndSignal(T& field, V&& value, F&& changed) {
  if constexpr (Rule == srCompare) {
    if (field == value) return false;
  }
  field = std::forward<V>(value);
  std::forward<F>(changed)();
  return true;
}

}  // namespace nuv
