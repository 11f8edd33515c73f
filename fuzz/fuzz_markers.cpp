// The marker reader on arbitrary text: it keeps the markers of the lines it read or raises
// EInOutError naming the line; what it keeps stays within the text's size and its values
// are in range (kinds are bytes, dates finite); its one-pass path agrees with the general
// reader.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <Nuv/BaseClasses.h>
#include "MarkerText.h"
#include "PlanetData.h"
#include "FuzzSameAsGeneral.h"

using namespace nuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMarkerList markers;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    LoadMarkersFromText(markers, text, "fuzz.txt");
  } catch (const EInOutError&) {
  }
  // Every marker takes at least a line of four fields.
  if (std::size_t(markers.Count()) * 7 > size + 1) __builtin_trap();
  if (markers.Items().capacity() * sizeof(TMarkerPosition) > 4 * size + 64) __builtin_trap();
  for (const TMarkerPosition& m : markers.Items())
    if (!std::isfinite(m.Latitude) || !std::isfinite(m.Longitude) || !std::isfinite(m.MarkerDate))
      __builtin_trap();
  SameAsGeneral([&](TMarkerList& m) { return LoadMarkersFromText(m, text, "fuzz.txt"), std::size_t(0); },
                [&](TMarkerList& m) { return MarkerText::LoadMarkersGeneral(m, text, "fuzz.txt"), std::size_t(0); });
  return 0;
}
