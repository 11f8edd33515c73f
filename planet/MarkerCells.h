// The shown markers' points sorted into cells of the globe, so that a frame can pass over
// the cells that face away or lie outside the view without visiting their points.
#pragma once

#include <cstdint>
#include <vector>

#include <Nuv/Geometry.h>

#include "PlanetData.h"

/// A run of points of one cell: the points First up to First + Count - 1 all lie within
/// the ball of Radius about Centre.
struct TMarkerCell {
  int First = 0, Count = 0;
  nuv::TAffineVector Centre{0, 0, 0};
  float Radius = 0;
};

/// Cells on each edge of a cube face for about `shown` points: some 1,500 points a cell,
/// from 1 to 64.
int MarkerCellGrid(std::size_t shown);

/// Writes the points of the markers dated strictly before `pickedDate` (CountShownMarkers
/// of them) on a sphere of `radius`, cell by cell and in marker order within a cell:
/// their positions (MarkerToSpherePoint) and their colours (MarkerKindColor) as RGBA
/// bytes in memory order. The cells are those of a cube about the sphere, `grid` by
/// `grid` on each face, projected onto it; the occupied ones are returned in the order of
/// the points. Runs on the worker pool.
std::vector<TMarkerCell> WriteMarkerPointsByCell(const TMarkerList& markers, double pickedDate, float radius,
                                                 int grid, nuv::TAffineVector* positions, std::uint32_t* colors);

/// The colour of a marker of `kind` (MarkerKindColor) as RGBA bytes in memory order.
std::uint32_t PackedMarkerKindColor(std::uint8_t kind);
