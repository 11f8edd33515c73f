// The planet program's off-screen mode: one frame, or a time-lapse, written as PNG files.
// No Qt here: the window program checks its command line and hands the request to the
// program planet-snapshot, which renders without the toolkit's libraries in memory.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "PlanetScene.h"

struct TSnapshotRequest {
  TSnapshotSettings Settings;
  std::string Output;                      // FILE.png; a time-lapse writes FILE-0001.png, ...
  std::vector<std::pair<int, int>> Picks;  // pixels to tell what they show (single frame)
  int Frames = 0;                          // > 0: a time-lapse of so many pictures
  double Step = 60;                        // time-lapse: seconds between pictures
  int First = 1;                           // time-lapse: the sequence's number of the first picture
  double DateStep = 0;                     // time-lapse: days of picked date between pictures
  bool Root = false;                       // the root window's background instead of a file
  double Interval = 600;                   // root: seconds between pictures
};

/// Loads OpenGL, registers the GLX context class and renders as the request says; picks
/// go to standard output. A failure prints "planet: <message>" on standard error and
/// gives 1, else 0.
int RunSnapshot(const TSnapshotRequest& request);

/// The request as planet-snapshot's arguments ("--name=value", times exact as hexadecimal
/// floating point), and back. A malformed or out-of-range argument raises
/// std::invalid_argument naming it.
std::vector<std::string> SnapshotArguments(const TSnapshotRequest& request);
TSnapshotRequest ParseSnapshotArguments(const std::vector<std::string>& arguments);
