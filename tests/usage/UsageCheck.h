// The one helper the usage programs share: a check that reports what failed and makes the
// program exit non-zero, as a user's own program would.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

inline int UsageFailures = 0;

inline void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  ++UsageFailures;
}

/// The message of the exception `action` raises ("" when it raises none).
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

/// Checks that `action` fails with exactly `expected`.
inline void CheckMessage(const std::function<void()>& action, const std::string& expected) {
  const std::string got = MessageOf(action);
  Check(got == expected, "expected the error \"" + expected + "\", got \"" + got + "\"");
}
