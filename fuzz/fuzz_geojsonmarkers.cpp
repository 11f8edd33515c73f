// The GeoJSON marker reader on arbitrary bytes, from a copy and in place: markers or
// EInOutError, values in range, and its one-pass path agrees with the general reader.
#include <Nuv/BaseClasses.h>
#include "MarkerText.h"
#include "PlanetData.h"
#include "FuzzSameAsGeneral.h"
#include <cmath>
#include <cstring>
#include <string>

using namespace nuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // From a padded copy, and in place with the parser's padding after the text (as marker
  // files are read): the same markers and the same error.
  TMarkerList markers, inPlace;
  std::string copied, placed;
  try {
    LoadGeoJsonMarkersFromText(markers, std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.geojson");
  } catch (const EInOutError& e) {
    copied = e.what();
  }
  std::string padded(reinterpret_cast<const char*>(data), size);
  padded.append(64, '\0');
  try {
    LoadGeoJsonMarkersFromText(inPlace, std::string_view(padded).substr(0, size), "fuzz.geojson", 64);
  } catch (const EInOutError& e) {
    placed = e.what();
  }
  if (copied != placed || markers.Count() != inPlace.Count()) __builtin_trap();
  for (const TMarkerPosition& m : markers.Items())
    if (!std::isfinite(m.Latitude) || !std::isfinite(m.Longitude) || !std::isfinite(m.MarkerDate)) __builtin_trap();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SameAsGeneral([&](TMarkerList& m) { return LoadGeoJsonMarkersFromText(m, text, "fuzz.geojson"); },
                [&](TMarkerList& m) { return MarkerText::LoadGeoJsonMarkersGeneral(m, text, "fuzz.geojson"); });
  return 0;
}
