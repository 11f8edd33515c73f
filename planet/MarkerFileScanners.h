// What the CSV and GeoJSON marker readers share: the small scanners of their one-pass
// readers and the signal that leaves a text to the general reader.
#pragma once

#include <fast_float/fast_float.h>
#include <simdjson.h>

#include <cstring>
#include <string>
#include <string_view>

#include <Nuv/BaseClasses.h>
#include "MarkerText.h"

using namespace nuv;
using namespace MarkerText;

namespace {


inline bool IsDigit(char c) { return static_cast<unsigned>(c - '0') < 10; }

// A one-pass reader met something it leaves to the general reader: text of a form it does
// not read itself, or a fault (whose message and line or offset the general reader gives).
struct TLeaveToGeneral {};

[[noreturn]] inline void Leave() { throw TLeaveToGeneral(); }

// Exactly `n` digits at p.
inline bool Digits(const char* p, int n, int& value) {
  value = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsDigit(p[i])) return false;
    value = value * 10 + (p[i] - '0');
  }
  return true;
}

// "hh:mm", then optionally ":ss" and a fraction, then optionally "Z" or "+hh:mm"/"-hh:mm".
inline bool IsIsoTime(std::string_view t) {
  int h, m, s;
  if (t.size() < 5 || !Digits(t.data(), 2, h) || t[2] != ':' || !Digits(t.data() + 3, 2, m) || h > 24 || m > 59)
    return false;
  t.remove_prefix(5);
  if (!t.empty() && t[0] == ':') {
    if (t.size() < 3 || !Digits(t.data() + 1, 2, s) || s > 60) return false;
    t.remove_prefix(3);
    if (!t.empty() && (t[0] == '.' || t[0] == ',')) {
      std::size_t n = 1;
      while (n < t.size() && IsDigit(t[n])) ++n;
      if (n == 1) return false;
      t.remove_prefix(n);
    }
  }
  if (t.empty() || t == "Z") return true;
  return t.size() == 6 && (t[0] == '+' || t[0] == '-') && Digits(t.data() + 1, 2, h) && t[3] == ':' &&
         Digits(t.data() + 4, 2, m) && h <= 23 && m <= 59;
}

// A date cell or property: ISO 8601 or dd/mm/yyyy.
inline bool ParseAnyDate(std::string_view text, double& date) {
  if (text.size() == 10 && ShortIsoDate(text.data(), date)) return true;
  return ParseIsoDate(text, date) || ParseDayMonthYear(text, date);
}

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

inline bool ValidUtf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

inline bool IsAscii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// ---------------------------------------------------------------------------------------
// CSV

// A cell's number: the declared reader's exact path for short decimals, fast_float for
// other forms; what it refuses (a leading '+', say) gets the shared reader's verdict.
inline bool CsvSingle(std::string_view s, float& v) {
  s = Trim(s);
  const char* e = s.data() + s.size();
  if (ParseSingleFast(s.data(), e, v) == e && !s.empty()) return true;
  const auto r = fast_float::from_chars(s.data(), e, v);
  if (r.ec == std::errc() && r.ptr == e) return std::isfinite(v);
  return ParseSingleSlow(s.data(), e, v);
}

enum TCsvColumn { kName, kLatitude, kLongitude, kKind, kDate, kColumns };
constexpr std::array<const char*, kColumns> kColumnNames = {"name", "latitude", "longitude", "kind", "date"};

// libcsv grows its cell buffer by a fixed block (128 bytes) through the realloc function it
// is given, which would make a long cell cost time quadratic in its length. This one keeps
// the capacity before the block and grows it geometrically, so libcsv's small steps are
// mostly met in place; past MaxCsvCellBytes it refuses, and libcsv stops with CSV_ENOMEM.

}  // namespace
