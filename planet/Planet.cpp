// The planet viewer. Until the window exists this prints what the viewer would show: the
// markers it loaded, how many of them the declared picker date shows, and the sun now.
#include <cstdio>
#include <filesystem>
#include <string>

#include "BaseClasses.h"
#include "PlanetData.h"

namespace {

// A data file is looked up in the working directory first, then where the data ships.
std::string FindDataFile(const std::string& name) {
  if (std::filesystem::exists(name)) return name;
  const std::string shipped = std::string(NUV_PLANET_DATA_DIR) + "/" + name;
  return std::filesystem::exists(shipped) ? shipped : name;
}

constexpr double kDeclaredPickerDate = 37806.5780379167;  // 4 July 2003, 13:52:22

}  // namespace

int main() {
  try {
    TMarkerList markers;
    LoadMarkers(markers, FindDataFile("Locations.txt"));
    const TMarkerPoints shown = CollectMarkerPoints(markers, kDeclaredPickerDate, 5.0f);
    const double utc = UtcNow();
    const TVector sun = SunDirection(utc);
    std::printf("markers loaded: %d\n", markers.Count());
    std::printf("markers shown at 4 July 2003 13:52:22: %zu\n", shown.Positions.size());
    std::printf("sun direction now (%.6f days UTC): (%.4f, %.4f, %.4f)\n", utc, sun.X, sun.Y, sun.Z);
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "planet: %s\n", e.what());
    return 1;
  }
}
