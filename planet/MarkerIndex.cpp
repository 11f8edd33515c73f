#include "MarkerIndex.h"

#include <algorithm>

using namespace nuv;

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180;
}  // namespace

void NormalisedMarkerPlace(const TMarkerPosition& marker, double& latitude, double& longitude) {
  latitude = marker.Latitude;
  longitude = marker.Longitude;
  if (!(latitude >= -90 && latitude <= 90)) {
    // Past a pole: read the place back from the point the marker is drawn at.
    const TAffineVector p = MarkerToSpherePoint(marker, 1);
    latitude = std::asin(std::clamp(static_cast<double>(p.Y), -1.0, 1.0)) / kDegToRad;
    longitude = std::atan2(-static_cast<double>(p.X), -static_cast<double>(p.Z)) / kDegToRad;
    return;
  }
  if (!(longitude >= -180 && longitude < 180)) {
    longitude = std::fmod(longitude + 180, 360);
    if (longitude < 0) longitude += 360;
    longitude -= 180;
  }
}

int TMarkerIndex::Row(double latitude) const {
  return std::clamp(static_cast<int>((latitude + 90) * (FRows / 180.0)), 0, FRows - 1);
}

int TMarkerIndex::Column(double longitude) const {
  return std::clamp(static_cast<int>((longitude + 180) * (FColumns / 360.0)), 0, FColumns - 1);
}

void TMarkerIndex::Clear() {
  FRows = FColumns = 0;
  FStart.clear();
  FStart.shrink_to_fit();
  FItems.clear();
  FItems.shrink_to_fit();
}

void TMarkerIndex::Build(const TMarkerList& markers, double pickedDate) {
  const auto& items = markers.Items();
  std::size_t shown = 0;
  for (const auto& m : items) shown += m.MarkerDate < pickedDate;
  Clear();
  if (shown == 0) return;
  // About four markers a cell, twice as many columns as rows (cells of equal angles).
  FRows = static_cast<int>(std::clamp(std::sqrt(static_cast<double>(shown) / 8), 1.0, 2048.0));
  FColumns = 2 * FRows;
  const std::size_t cells = static_cast<std::size_t>(FRows) * static_cast<std::size_t>(FColumns);
  FStart.assign(cells + 1, 0);
  std::vector<std::uint32_t> cellOf(shown);
  std::size_t n = 0;
  for (const auto& m : items) {
    if (!(m.MarkerDate < pickedDate)) continue;
    double lat, lon;
    NormalisedMarkerPlace(m, lat, lon);
    const auto cell = static_cast<std::uint32_t>(Row(lat) * FColumns + Column(lon));
    cellOf[n++] = cell;
    ++FStart[cell + 1];
  }
  for (std::size_t c = 0; c < cells; ++c) FStart[c + 1] += FStart[c];
  FItems.resize(shown);
  std::vector<std::uint32_t> next(FStart.begin(), FStart.end() - 1);
  n = 0;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].MarkerDate < pickedDate) FItems[next[cellOf[n++]]++] = static_cast<std::int32_t>(i);
}

void TMarkerIndex::Cells(double latitude, double longitude, double radius, int& row0, int& row1, int& col0,
                         int& cols) const {
  // One cell of slack each way: the edges of the cap and of the cells meet in rounding.
  const double slack = 180.0 / FRows;
  radius = std::max(radius, 0.0) + slack;
  const double south = latitude - radius, north = latitude + radius;
  row0 = Row(south);
  row1 = Row(north);
  cols = FColumns;
  col0 = 0;
  if (south <= -90 || north >= 90 || radius >= 90) return;  // the cap holds a pole
  // The widest longitude span of the cap within its rows is at the row farthest from the
  // equator.
  const double farthest = std::max(std::abs(south), std::abs(north)) * kDegToRad;
  const double s = std::sin(radius * kDegToRad) / std::cos(farthest);
  if (s >= 1) return;
  const double span = std::asin(s) / kDegToRad + slack;
  if (span >= 180) return;
  double west = longitude - span;
  if (west < -180) west += 360;
  col0 = Column(west);
  cols = std::min(FColumns, static_cast<int>(2 * span * (FColumns / 360.0)) + 2);
}
