// Dense marker sets: their points written cell by cell of the globe, and large marker
// files read in pieces side by side, each against the plain one-pass result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <Nuv/BaseClasses.h>
#include "MarkerCells.h"
#include "PlanetData.h"

using namespace nuv;

namespace {

// Markers spread over the globe, with the places where cells meet or points are hard to
// place: the poles, latitudes past them, the date line, the cube's edges and corners.
TMarkerList SpreadMarkers(int count) {
  TMarkerList markers;
  std::uint32_t seed = 7;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0f;
  };
  const float awkward[][2] = {{90, 0},    {-90, 10},      {95, 30},  {-135, -170}, {0, 180},   {0, -180},
                              {35.26439f, 45}, {-35.26439f, -135}, {45, 0},   {0, 45},      {0, 135.0f}, {720, 900}};
  for (int i = 0; i < count; ++i) {
    TMarkerPosition& m = markers.Add();
    if (i % 7 == 0) {
      const auto& a = awkward[(i / 7) % std::size(awkward)];
      m.Latitude = a[0], m.Longitude = a[1];
    } else {
      m.Latitude = std::asin(2 * next() - 1) * 57.29578f, m.Longitude = 360 * next() - 180;
    }
    m.Kind = static_cast<std::uint8_t>(i % 4);
    m.MarkerDate = 30000 + i % 100;
  }
  return markers;
}

std::tuple<float, float, float, std::uint32_t> Key(const TAffineVector& p, std::uint32_t c) {
  return {p.X, p.Y, p.Z, c};
}

}  // namespace

// The points by cell are the collection's points, each once and with its kind's colour, in
// marker order within a cell; each lies within its cell's ball; the cells follow one
// another without gaps. For a picked date that hides some markers, and for grids from one
// cell a face to many.
TEST(MarkerCells, HoldTheCollectedPointsEachInItsBall) {
  const TMarkerList markers = SpreadMarkers(20'000);
  constexpr float kRadius = 5;
  for (const int grid : {1, 3, 16, 64})
    for (const double picked : {30050.0, 40000.0}) {
      SCOPED_TRACE("grid " + std::to_string(grid) + ", picked " + std::to_string(picked));
      const TMarkerPoints expected = CollectMarkerPoints(markers, picked, kRadius);
      const std::size_t shown = expected.Positions.size();
      ASSERT_EQ(shown, CountShownMarkers(markers, picked));
      std::vector<TAffineVector> positions(shown);
      std::vector<std::uint32_t> colors(shown);
      const std::vector<TMarkerCell> cells =
          WriteMarkerPointsByCell(markers, picked, kRadius, grid, positions.data(), colors.data());
      int next = 0;
      for (const TMarkerCell& c : cells) {
        ASSERT_EQ(c.First, next);
        ASSERT_GT(c.Count, 0);
        next += c.Count;
        for (int i = c.First; i < c.First + c.Count; ++i) {
          const float dx = positions[i].X - c.Centre.X, dy = positions[i].Y - c.Centre.Y,
                      dz = positions[i].Z - c.Centre.Z;
          ASSERT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), c.Radius) << "point " << i;
        }
      }
      ASSERT_EQ(next, static_cast<int>(shown));
      if (grid == 16) EXPECT_GT(cells.size(), 1000u);
      std::vector<std::tuple<float, float, float, std::uint32_t>> a, b;
      for (std::size_t i = 0; i < shown; ++i) {
        TVector c = expected.Colors[i];
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(c.X * 255), static_cast<std::uint8_t>(c.Y * 255),
                                       static_cast<std::uint8_t>(c.Z * 255), static_cast<std::uint8_t>(c.W * 255)};
        std::uint32_t packed;
        std::memcpy(&packed, bytes, 4);
        a.push_back(Key(expected.Positions[i], packed));
        b.push_back(Key(positions[i], colors[i]));
      }
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_TRUE(a == b) << "the points by cell are not the collected points";
    }
}

// A large file (read in pieces side by side) reads as the same text read in one pass:
// plain, with a byte order mark and Windows line ends, with blank lines, with markers
// whose numbers run over several lines (so that some cut falls inside one), and with a
// fault late in the file, which names the same line.
TEST(MarkerFiles, LargeFilesReadInPiecesAsInOnePass) {
  const auto path = std::filesystem::temp_directory_path() / ("nuv-markerpieces-" + std::to_string(getpid()) + ".txt");
  const auto text = [](int variant) {
    std::string t = variant == 1 ? "\xEF\xBB\xBF" : "";
    char line[96];
    for (int i = 0; i < 700'000; ++i) {
      const float lon = static_cast<float>(i % 36000) / 100 - 180, lat = static_cast<float>(i % 18000) / 100 - 90;
      const char* end = variant == 1 ? "\r\n" : "\n";
      int n;
      // Over lines: the longitude alone (a cut after it leaves a line that reads as a
      // marker of its own), or each number alone.
      if (variant == 3 && i % 3 == 0)
        n = std::snprintf(line, sizeof line, "%.2f\n%.2f %d 0%d/0%d/19%02d%s", lon, lat, i % 300, 1 + i % 9,
                          1 + i % 9, 10 + i % 90, end);
      else if (variant == 3 && i % 3 == 1)
        n = std::snprintf(line, sizeof line, "%.2f\n%.2f\n\n%d 0%d/0%d/19%02d%s", lon, lat, i % 300, 1 + i % 9,
                          1 + i % 9, 10 + i % 90, end);
      else
        n = std::snprintf(line, sizeof line, "%.2f %.2f %d %02d/%02d/19%02d%s", lon, lat, i % 300, 1 + i % 28,
                          1 + i % 12, 10 + i % 90, end);
      t.append(line, static_cast<std::size_t>(n));
      if (variant == 2 && i % 1000 == 0) t += "\n  \n";
      if (variant == 4 && i == 650'000) t += "1 2 3 31/02/2001\n";
    }
    return t;
  };
  for (const int variant : {0, 1, 2, 3, 4}) {
    static const char* const kNames[] = {"plain", "mark and CRLF", "blank lines", "markers over lines",
                                         "a late fault"};
    SCOPED_TRACE(kNames[variant]);
    const std::string bytes = text(variant);
    ASSERT_GT(bytes.size(), std::size_t(16) << 20);
    std::ofstream(path, std::ios::binary) << bytes;
    TMarkerList expected, read;
    std::string expectedError, error;
    try {
      LoadMarkersFromText(expected, bytes, path.string());
    } catch (const EInOutError& e) {
      expectedError = e.what();
    }
    try {
      LoadMarkers(read, path.string());
    } catch (const EInOutError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, expectedError);
    EXPECT_EQ(variant == 4, !error.empty());
    ASSERT_EQ(read.Count(), expected.Count());
    EXPECT_GT(read.Count(), 600'000);
    for (int i = 0; i < read.Count(); ++i) {
      const TMarkerPosition &a = read.Objects(i), &b = expected.Objects(i);
      ASSERT_TRUE(a.Latitude == b.Latitude && a.Longitude == b.Longitude && a.Kind == b.Kind &&
                  a.MarkerDate == b.MarkerDate)
          << "marker " << i;
    }
  }
  std::filesystem::remove(path);
}
