// The CSV marker reader on arbitrary bytes: markers or EInOutError, values in range, and
// its one-pass path agrees with the general reader.
#include <Nuv/BaseClasses.h>
#include "MarkerText.h"
#include "PlanetData.h"
#include "FuzzSameAsGeneral.h"
#include <cmath>
#include <cstring>
#include <string>

using namespace nuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMarkerList markers;
  try {
    LoadCsvMarkersFromText(markers, std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.csv");
  } catch (const EInOutError&) {
  }
  for (const TMarkerPosition& m : markers.Items())
    if (!std::isfinite(m.Latitude) || !std::isfinite(m.Longitude) || !std::isfinite(m.MarkerDate)) __builtin_trap();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SameAsGeneral([&](TMarkerList& m) { return LoadCsvMarkersFromText(m, text, "fuzz.csv"), std::size_t(0); },
                [&](TMarkerList& m) { return MarkerText::LoadCsvMarkersGeneral(m, text, "fuzz.csv"), std::size_t(0); });
  return 0;
}
