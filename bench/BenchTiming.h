// Timing helpers the benchmark programs share.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

using TClock = std::chrono::steady_clock;

inline double Seconds(TClock::time_point a, TClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The time one call of f takes.
template <class F> double Seconds(F&& f) {
  const auto t0 = TClock::now();
  f();
  return Seconds(t0, TClock::now());
}

// The upper median: for an even count, the larger of the two middle values.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
