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
