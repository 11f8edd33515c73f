// Timing helpers the benchmark programs share.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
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

// The reading of a POSIX clock (CLOCK_THREAD_CPUTIME_ID, say), in seconds.
inline double ClockSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The upper median: for an even count, the larger of the two middle values.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
