// Dates that play: the picked date advances by a step several times a second, so that the
// markers appear in the order of their dates, until the last of them shows. No Qt here:
// the window's "Play Dates" item drives it from a timer.
#pragma once

#include <optional>

#include "PlanetData.h"

/// Days the picked date advances at each step by default.
constexpr double kDefaultPlayStep = 30;
/// Steps a second while playing.
constexpr int kPlayStepsPerSecond = 10;

/// The date a play ends at: the last second of the latest marker's day, when it shows
/// (markers show when dated strictly before the picked date); empty without markers.
std::optional<double> PlayEnd(const TMarkerList& markers);
/// The date a play starts from: `picked`, or the earliest marker's date when `picked` lies
/// at or past the end (a play that had ended starts again); empty without markers.
std::optional<double> PlayStart(const TMarkerList& markers, double picked);

/// The picked date after one step of a play, and whether the play goes on.
struct TPlayStep {
  double Date = 0;
  bool Playing = false;
};
/// `picked` advanced by `step` days, at most to `end`; the play stops there.
TPlayStep NextPlayDate(double picked, double step, double end);
