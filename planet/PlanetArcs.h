// Great-circle arcs between pairs of places, read from a CSV file and drawn on the globe as
// the shortest path slightly above its surface, hidden where they pass behind it; on the flat
// map, that path's longitudes and latitudes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "PlanetScene.h"

struct TGreatCircleArc {
  double Lat1 = 0, Lon1 = 0, Lat2 = 0, Lon2 = 0;  // degrees north and east
  float Red = 1, Green = 0.8f, Blue = 0.2f;       // the `color` column, else amber
  std::string Name;
};

/// A CSV file (the marker CSV's rules: a header row naming the columns in any order and any
/// letter case, RFC 4180 quoting, UTF-8 with an optional byte-order mark) with the columns
/// `lat1`, `lon1`, `lat2`, `lon2` and optionally `color` (`#rrggbb`) and `name`. A fault
/// raises EInOutError naming the file and line ("arcs.csv:3: invalid lat2 \"95\"",
/// "arcs.csv:4: antipodal end points: no one shortest great circle"); latitudes lie in
/// -90..90, longitudes are any finite degrees.
std::vector<TGreatCircleArc> LoadArcsFromText(std::string_view text, const std::string& fileName);
std::vector<TGreatCircleArc> LoadArcs(const std::string& fileName);

/// The arc's points in the globe's axes (those of MarkerToSpherePoint) at `radius`, from its
/// first end to its second along the shorter great circle, at most a degree apart.
std::vector<nuv::TAffineVector> ArcPoints(const TGreatCircleArc& arc, float radius);

/// The arc's points on the flat map (PlanetMap.h): x the longitude, y the latitude, in degrees,
/// each longitude within half a turn of the one before (so past 180 or -180 where the arc
/// crosses the 180th meridian), a pole at the longitude of the point beside it.
std::vector<nuv::TAffineVector> MapArcPoints(const TGreatCircleArc& arc);

/// Loads Options.ArcsFile and adds the arcs' pass to the globe, or to the flat map once it is
/// shown (raising as LoadArcs does); nothing when no file is named.
void AddArcs(TPlanetScene& planet);
