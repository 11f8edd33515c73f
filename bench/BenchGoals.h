// The goals a benchmark prints are enforced: each check of a figure against its goal that
// fails is printed ("GOAL MISSED: ...") and counted, and the program's exit status says
// whether any was missed. A figure printed without a goal is a reference.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class TBenchGoals {
public:
  // The figure `what` (value) against its goal: at most / at least `goal`. True when met.
  bool AtMost(const std::string& what, double value, double goal) { return Check(what, value, goal, value <= goal, "<="); }
  bool AtLeast(const std::string& what, double value, double goal) { return Check(what, value, goal, value >= goal, ">="); }
  // A condition that is the goal itself (a check of the result, say).
  bool Require(const std::string& what, bool met) {
    ++FChecked;
    if (!met) Miss(what);
    return met;
  }
  bool AllMet() const { return FMissed.empty(); }
  // The summary line and the exit status of the run: 0 when every goal was met.
  int Exit() const {
    if (FMissed.empty()) {
      std::printf("goals: all %d met\n", FChecked);
      return 0;
    }
    std::printf("goals: %zu of %d MISSED:\n", FMissed.size(), FChecked);
    for (const std::string& m : FMissed) std::printf("  %s\n", m.c_str());
    std::fflush(stdout);
    return 1;
  }

private:
  bool Check(const std::string& what, double value, double goal, bool met, const char* op) {
    ++FChecked;
    if (!met) {
      char line[64];
      std::snprintf(line, sizeof line, " = %.3g (goal %s %.3g)", value, op, goal);
      Miss(what + line);
    }
    return met;
  }
  void Miss(const std::string& what) {
    FMissed.push_back(what);
    std::printf("GOAL MISSED: %s\n", what.c_str());
    std::fflush(stdout);
  }
  int FChecked = 0;
  std::vector<std::string> FMissed;
};
