// A spatial index over the shown markers, for finding the markers near a point of the globe.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "PlanetData.h"

/// The markers dated strictly before a picked date (those CollectMarkerPoints shows), sorted
/// into a latitude-longitude grid of about four markers a cell. Built in linear time (a
/// counting sort, no trigonometry for markers within -90..90 degrees of latitude).
class TMarkerIndex {
public:
  /// Indexes the shown markers of `markers` for `pickedDate`.
  void Build(const TMarkerList& markers, double pickedDate);
  void Clear();
  /// Number of indexed (shown) markers.
  std::size_t Count() const { return FItems.size(); }

  /// Calls `visit(index)` with the list index of every indexed marker whose point on the
  /// globe lies within `radius` degrees of arc from (latitude, longitude), and possibly of a
  /// few more nearby (the caller measures each exactly).
  template <class TVisit> void ForEachNear(double latitude, double longitude, double radius, TVisit&& visit) const;

private:
  // Grid cell of a marker's (normalised) latitude and longitude.
  int Row(double latitude) const;
  int Column(double longitude) const;
  void Cells(double latitude, double longitude, double radius, int& row0, int& row1, int& col0, int& cols) const;

  int FRows = 0, FColumns = 0;
  std::vector<std::uint32_t> FStart;  // FRows * FColumns + 1 offsets into FItems, by cell
  std::vector<std::int32_t> FItems;   // list indices of the shown markers, cell by cell
};

/// A marker's latitude and longitude as its point on the globe has them: latitude in
/// -90..90, longitude in -180..180 (a latitude beyond a pole turns the longitude round).
void NormalisedMarkerPlace(const TMarkerPosition& marker, double& latitude, double& longitude);

template <class TVisit>
void TMarkerIndex::ForEachNear(double latitude, double longitude, double radius, TVisit&& visit) const {
  if (FItems.empty()) return;
  int row0, row1, col0, cols;
  Cells(latitude, longitude, radius, row0, row1, col0, cols);
  for (int r = row0; r <= row1; ++r)
    for (int i = 0; i < cols; ++i) {
      int c = col0 + i;
      if (c >= FColumns) c -= FColumns;
      const std::size_t cell = static_cast<std::size_t>(r) * static_cast<std::size_t>(FColumns) + static_cast<std::size_t>(c);
      for (std::uint32_t k = FStart[cell], end = FStart[cell + 1]; k < end; ++k) visit(FItems[k]);
    }
}
