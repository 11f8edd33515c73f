/*
 * Bounds a play by the markers' dates and advances it without keeping state: the caller feeds each
 * returned date back in.
 */
#include "PlanetPlay.h"

#include <algorithm>

namespace {
constexpr double kLastSecondOfADay = 86399.0 / 86400.0;
}

std::optional<double> PlayEnd(const TMarkerList& markers) {
  if (markers.Count() == 0) return std::nullopt;
  double last = markers.Items().front().MarkerDate;
  for (const TMarkerPosition& m : markers.Items()) last = std::max(last, m.MarkerDate);
  return last + kLastSecondOfADay;
}

std::optional<double> PlayStart(const TMarkerList& markers, double picked) {
  const std::optional<double> end = PlayEnd(markers);
  if (!end) return std::nullopt;
  // Strict, so a date resting exactly on the end restarts from the earliest marker.
  if (picked < *end) return picked;
  double first = markers.Items().front().MarkerDate;
  for (const TMarkerPosition& m : markers.Items()) first = std::min(first, m.MarkerDate);
  return first;
}

TPlayStep NextPlayDate(double picked, double step, double end) {
  const double next = picked + step;
  // Negated so that a NaN also ends the play; 90 plus 30 against 100.99 gives 100.99, stopped.
  if (!(next < end)) return {end, false};
  return {next, true};
}
