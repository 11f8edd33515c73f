// The CSV marker reader on arbitrary bytes: markers or EInOutError, values in range.
#include <Nuv/BaseClasses.h>
#include "PlanetData.h"
#include <cmath>

using namespace nuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMarkerList markers;
  try {
    LoadCsvMarkersFromText(markers, std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.csv");
  } catch (const EInOutError&) {
  }
  for (const TMarkerPosition& m : markers.Items())
    if (!std::isfinite(m.Latitude) || !std::isfinite(m.Longitude) || !std::isfinite(m.MarkerDate)) __builtin_trap();
  return 0;
}
