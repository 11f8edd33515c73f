/*
 * Sorts the shown markers' sphere points by cube-face cell with a counting sort run in parallel
 * chunks. A first pass counts each chunk's points per cell, a running sum turns the counts into
 * write positions, and a second pass places positions and colours there. Both passes must pick the
 * same markers and cells, or points would land in another cell's run. Each occupied cell also gets
 * a bounding ball, built from the same cell numbering.
 */
#include "MarkerCells.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <Nuv/NuvWorkerPool.h>

using namespace nuv;

namespace {

// The cell of a point: the cube face its largest coordinate names, and the square of that
// face the other two coordinates, divided by the largest, fall in.
inline int CellOf(const TAffineVector& p, int grid) {
  const float ax = std::fabs(p.X), ay = std::fabs(p.Y), az = std::fabs(p.Z);
  int face;
  float u, v, m;
  // Ties go to x, then y, so a point on a cube edge still gets exactly one face.
  if (ax >= ay && ax >= az) {
    face = p.X < 0, u = p.Y, v = p.Z, m = ax;
  } else if (ay >= az) {
    face = 2 + (p.Y < 0), u = p.X, v = p.Z, m = ay;
  } else {
    face = 4 + (p.Z < 0), u = p.X, v = p.Y, m = az;
  }
  // Maps -m..m to a width of grid; a point at the origin gets scale 0 and falls in the middle of
  // face 0.
  const float scale = m > 0 ? 0.5f * grid / m : 0;
  // With grid 4, u = m gives 2 + 2 = 4, one past the last square, so the clamp brings it back to
  // 3.
  const int iu = std::clamp(static_cast<int>((u * scale) + 0.5f * grid), 0, grid - 1);
  const int iv = std::clamp(static_cast<int>((v * scale) + 0.5f * grid), 0, grid - 1);
  return (face * grid + iu) * grid + iv;
}

// The point of the sphere in the direction of face coordinates (u, v) in -1..1.
TAffineVector FacePoint(int face, double u, double v, double radius) {
  const double sign = face % 2 ? -1 : 1;
  double x, y, z;
  switch (face / 2) {
    case 0: x = sign, y = u, z = v; break;
    case 1: x = u, y = sign, z = v; break;
    default: x = u, y = v, z = sign; break;
  }
  // One coordinate is always 1 or -1, so the root is at least 1.
  const double k = radius / std::sqrt(x * x + y * y + z * z);
  return {static_cast<float>(x * k), static_cast<float>(y * k), static_cast<float>(z * k)};
}

// The ball about the cell's centre direction reaching its corners (the farthest points of
// the spherical square from its centre), with room for the rounding of the points.
void CellBall(int cell, int grid, float radius, TMarkerCell& out) {
  // Undoes CellOf's numbering: with grid 4, cell 57 is face 3, iu 2, iv 1, and (3 * 4 + 2) * 4 + 1
  // = 57.
  const int face = cell / (grid * grid), iu = cell / grid % grid, iv = cell % grid;
  const auto at = [&](double i) { return 2 * i / grid - 1; };
  out.Centre = FacePoint(face, at(iu + 0.5), at(iv + 0.5), radius);
  double reach = 0;
  for (const int du : {0, 1})
    for (const int dv : {0, 1}) {
      const TAffineVector c = FacePoint(face, at(iu + du), at(iv + dv), radius);
      const double dx = c.X - out.Centre.X, dy = c.Y - out.Centre.Y, dz = c.Z - out.Centre.Z;
      reach = std::max(reach, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  out.Radius = static_cast<float>(reach * 1.001 + std::fabs(radius) * 1e-4);
}

}  // namespace

int MarkerCellGrid(std::size_t shown) {
  // 600,000 points give sqrt(66.7), about 8.2, so 8; none gives 0, raised to 1.
  return std::clamp(static_cast<int>(std::lround(std::sqrt(static_cast<double>(shown) / 1500 / 6))), 1, 64);
}

std::uint32_t PackedMarkerKindColor(std::uint8_t kind) {
  const TVector c = MarkerKindColor(kind);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(std::lround(c.X * 255)),
                                 static_cast<std::uint8_t>(std::lround(c.Y * 255)),
                                 static_cast<std::uint8_t>(std::lround(c.Z * 255)),
                                 static_cast<std::uint8_t>(std::lround(c.W * 255))};
  std::uint32_t packed;
  // Copying the bytes keeps R first in memory whatever the machine's byte order.
  std::memcpy(&packed, bytes, sizeof packed);
  return packed;
}

std::vector<TMarkerCell> WriteMarkerPointsByCell(const TMarkerList& markers, double pickedDate, float radius,
                                                 int grid, TAffineVector* positions, std::uint32_t* colors) {
  grid = std::clamp(grid, 1, 256);
  const std::vector<TMarkerPosition>& items = markers.Items();
  const std::size_t n = items.size();
  const std::size_t cells = static_cast<std::size_t>(6) * grid * grid;
  TNuvWorkerPool& pool = TNuvWorkerPool::Instance();
  // 200,000 markers make 3 chunks if the thread limit allows; fewer than 131,072 make one.
  const int chunks = static_cast<int>(std::clamp<std::size_t>(n / 65536, 1, 4 * static_cast<std::size_t>(pool.Threads())));
  const auto begin = [&](int c) { return n * static_cast<std::size_t>(c) / static_cast<std::size_t>(chunks); };
  // Per chunk and cell: first its shown markers' count, then where the next one goes.
  std::vector<std::size_t> at(static_cast<std::size_t>(chunks) * cells, 0);
  pool.Run(chunks, [&](int c) {
    // Each chunk counts in its own row of the table, so no locking is needed.
    std::size_t* count = &at[static_cast<std::size_t>(c) * cells];
    for (std::size_t i = begin(c); i < begin(c + 1); ++i)
      if (items[i].MarkerDate < pickedDate) ++count[CellOf(MarkerToSpherePoint(items[i], radius), grid)];
  });
  std::vector<TMarkerCell> out;
  std::size_t next = 0;
  for (std::size_t cell = 0; cell < cells; ++cell) {
    const std::size_t first = next;
    for (int c = 0; c < chunks; ++c) {
      std::size_t& slot = at[static_cast<std::size_t>(c) * cells + cell];
      const std::size_t count = slot;
      // Chunks are taken in order within a cell, which keeps marker order: counts 3 and 2 from
      // position 10 become starts 10 and 13, and the next cell starts at 15.
      slot = next;
      next += count;
    }
    if (next == first) continue;
    TMarkerCell& m = out.emplace_back();
    m.First = static_cast<int>(first);
    m.Count = static_cast<int>(next - first);
    CellBall(static_cast<int>(cell), grid, radius, m);
  }
  std::uint32_t palette[256];
  for (int k = 0; k < 256; ++k) palette[k] = PackedMarkerKindColor(static_cast<std::uint8_t>(k));
  pool.Run(chunks, [&](int c) {
    std::size_t* slot = &at[static_cast<std::size_t>(c) * cells];
    for (std::size_t i = begin(c); i < begin(c + 1); ++i) {
      // The same test as in the counting pass, so a NaN date is left out of both.
      if (!(items[i].MarkerDate < pickedDate)) continue;
      const TAffineVector p = MarkerToSpherePoint(items[i], radius);
      // The slot ranges don't overlap, so chunks never write the same element.
      const std::size_t j = slot[CellOf(p, grid)]++;
      positions[j] = p;
      colors[j] = palette[items[i].Kind];
    }
  });
  return out;
}
