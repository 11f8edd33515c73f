// The CSV marker reader on arbitrary bytes: markers or EInOutError, values in range, and
// its one-pass path agrees with the general reader.
#include <Nuv/BaseClasses.h>
#include "MarkerText.h"
#include "PlanetData.h"
#include <cmath>
#include <cstring>
#include <string>

using namespace nuv;

namespace {

// Both readers on the same text: the markers (bit for bit), names and error must agree.
template <class F, class G> void SameAsGeneral(F&& fast, G&& general) {
  TMarkerList a, b;
  std::string ea, eb;
  std::size_t sa = 0, sb = 0;
  try {
    sa = fast(a);
  } catch (const EInOutError& e) {
    ea = e.what();
  }
  try {
    sb = general(b);
  } catch (const EInOutError& e) {
    eb = e.what();
  }
  if (ea != eb || sa != sb || a.Count() != b.Count()) __builtin_trap();
  for (int i = 0; i < a.Count(); ++i) {
    const TMarkerPosition &x = a.Objects(i), &y = b.Objects(i);
    if (std::memcmp(&x.Latitude, &y.Latitude, sizeof x.Latitude) || std::memcmp(&x.Longitude, &y.Longitude, sizeof x.Longitude) ||
        x.Kind != y.Kind || std::memcmp(&x.MarkerDate, &y.MarkerDate, sizeof x.MarkerDate) || a.Names(i) != b.Names(i))
      __builtin_trap();
  }
}

}  // namespace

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
