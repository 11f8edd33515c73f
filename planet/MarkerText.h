// Field parsing shared by the marker readers: locale-free numbers and the quoting of
// offending text in error messages.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

class TMarkerList;

namespace MarkerText {

/// The readers of the marker formats without their one-pass paths for the usual shapes:
/// what those paths must agree with, marker for marker (tests and benchmarks compare them).
void LoadMarkersGeneral(TMarkerList& markers, std::string_view text, const std::string& fileName);
void LoadCsvMarkersGeneral(TMarkerList& markers, std::string_view text, const std::string& fileName);
std::size_t LoadGeoJsonMarkersGeneral(TMarkerList& markers, std::string_view text, const std::string& fileName,
                                      std::size_t readableBeyond = 0);

/// A finite single from the whole of [b, e) (optional sign, decimal or exponent form).
bool ParseSingleSlow(const char* b, const char* e, float& out);
/// A 32-bit integer from the whole of [b, e) (optional sign).
bool ParseInteger(const char* b, const char* e, std::int32_t& out);

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

inline constexpr float kPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Appends the decimal digits at p to m, four at a time where it can; returns their end.
inline const char* ReadDigitRun(const char* p, const char* e, std::uint64_t& m) {
  while (e - p >= 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if ((v & 0xF0F0F0F0u) != 0x30303030u || ((v + 0x06060606u) & 0xF0F0F0F0u) != 0x30303030u) break;
    v -= 0x30303030u;
    v = v * 10 + (v >> 8);  // bytes 0 and 2 now hold the two two-digit pairs
    m = m * 10000 + (v & 0xFF) * 100 + ((v >> 16) & 0xFF);
    p += 4;
  }
  while (p < e && static_cast<unsigned>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0');
  return p;
}

// Short decimals (the marker file's usual form) take an exact path: mantissa and power of
// ten are both exact singles, so one division rounds correctly. Parses the number starting
// at p, which must end at e or a blank; on the exact path returns its end, otherwise
// nullptr (the caller then takes the whole token to ParseSingleSlow).
inline const char* ParseSingleFast(const char* p, const char* e, float& out) {
  const bool negative = p < e && *p == '-';
  if (negative) ++p;
  const char* start = p;
  std::uint64_t m = 0;
  p = ReadDigitRun(p, e, m);
  std::ptrdiff_t digits = p - start, fraction = 0;
  if (p < e && *p == '.') {
    const char* f = ++p;
    p = ReadDigitRun(p, e, m);
    fraction = p - f;
    digits += fraction;
  }
  // More than 12 digits may have overflowed m: those go the slow way.
  if (digits == 0 || digits > 12 || (p < e && !IsBlank(*p)) || m >= (1u << 24) || fraction > 10) return nullptr;
  const float v = static_cast<float>(static_cast<std::uint32_t>(m)) / kPow10f[fraction];
  out = negative ? -v : v;
  return p;
}

// ---------------------------------------------------------------------------------------
// The readers' fast paths: whole lines, rows and features of the usual shapes read from
// eight bytes at a time. Each says "not this shape" (nullptr or false) rather than guess;
// the caller then takes the general path, which has the last word on values and errors.

// Eight bytes at p, the first in the low byte.
inline std::uint64_t Load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// How many of w's bytes, from the first, are ASCII digits (8 when all are).
inline unsigned LeadingDigits(std::uint64_t w) {
  const std::uint64_t x = w ^ 0x3030303030303030ull;  // digits become 0..9
  // The top bit of a byte is set when the byte is 10 or more; a carry out of a byte that
  // is not a digit can only reach the bytes after it, which are not looked at.
  const std::uint64_t other = ((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
  return other ? static_cast<unsigned>(__builtin_ctzll(other)) >> 3 : 8;
}

// The value of the first n (1..8) bytes of w, all digits.
inline std::uint32_t DigitsValue(std::uint64_t w, unsigned n) {
  std::uint64_t v = (w - 0x3030303030303030ull) << (8 * (8 - n));  // leading zeros in front
  v = v * 10 + (v >> 8);                                            // pairs of digits
  v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  return static_cast<std::uint32_t>(v);
}

inline constexpr std::uint32_t kPow10u[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// A short decimal at p: an optional '-', 1 to 7 digits, optionally '.' and up to 7 more.
// Its digits as an integer (m), how many follow the point (fraction) and its sign; returns
// the byte after it, or nullptr for any other form. Reads at most 18 bytes from p.
// `json`: no leading zero before other digits and at least one digit after a point.
template <bool json>
inline const char* ScanShortDecimal(const char* p, std::uint64_t& m, unsigned& fraction, bool& negative) {
  negative = *p == '-';
  p += negative;
  const std::uint64_t w = Load8(p);
  const unsigned n = LeadingDigits(w);
  if (n == 0 || n == 8 || (json && n > 1 && *p == '0')) return nullptr;
  m = DigitsValue(w, n);
  p += n;
  fraction = 0;
  if (*p == '.') {
    const std::uint64_t f = Load8(++p);
    fraction = LeadingDigits(f);
    if (fraction == 8 || (json && fraction == 0)) return nullptr;
    if (fraction) m = m * kPow10u[fraction] + DigitsValue(f, fraction);
    p += fraction;
  }
  return p;
}

inline constexpr float kPow10f8[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};

// The single nearest a short decimal (see ScanShortDecimal), exactly: mantissa and power
// of ten are both singles, so the one division rounds correctly. nullptr when not short
// or when the digits do not fit a single's mantissa.
inline const char* ParseShortSingle(const char* p, float& out) {
  std::uint64_t m;
  unsigned fraction;
  bool negative;
  p = ScanShortDecimal<false>(p, m, fraction, negative);
  if (!p || m >= (1u << 24)) return nullptr;
  const float v = static_cast<float>(static_cast<std::uint32_t>(m)) / kPow10f8[fraction];
  out = negative ? -v : v;
  return p;
}

// Days since 30 December 1899 of a proleptic Gregorian date, or false when it does not
// exist (years 1 to 9999): DayOfDate's day, counted in unsigned 32-bit steps.
inline bool CalendarDay(int year, int month, int day, double& date) {
  static constexpr unsigned short kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  static constexpr unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years, months and days before this one; out of range they wrap to large values.
  const unsigned y = static_cast<unsigned>(year) - 1, m = static_cast<unsigned>(month) - 1,
                 d = static_cast<unsigned>(day) - 1;
  if (y >= 9999 || m >= 12) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (d >= kDays[m] + unsigned(m == 1 && leap)) return false;
  const unsigned days = y * 365 + y / 4 - y / 100 + y / 400 + kBefore[m] + unsigned(m > 1 && leap) + d;
  date = static_cast<double>(static_cast<std::int64_t>(days) - 693593);  // 1 January 1 is day -693593
  return true;
}

// The two-digit number at p (both bytes digits), or 256 (so that an or of several such
// values is 256 or more when any of them is not a number).
inline unsigned TwoDigits(const char* p) {
  const unsigned a = static_cast<unsigned char>(p[0]) - '0', b = static_cast<unsigned char>(p[1]) - '0';
  return a < 10 && b < 10 ? a * 10 + b : 256;
}

// "dd/mm/yyyy" in the ten bytes at p.
inline bool ShortDayMonthYear(const char* p, double& date) {
  const unsigned d = TwoDigits(p), m = TwoDigits(p + 3), c = TwoDigits(p + 6), y = TwoDigits(p + 8);
  return p[2] == '/' && p[5] == '/' && (d | m | c | y) < 256 &&
         CalendarDay(static_cast<int>(c * 100 + y), static_cast<int>(m), static_cast<int>(d), date);
}

// "yyyy-mm-dd" in the ten bytes at p.
inline bool ShortIsoDate(const char* p, double& date) {
  const unsigned c = TwoDigits(p), y = TwoDigits(p + 2), m = TwoDigits(p + 5), d = TwoDigits(p + 8);
  return p[4] == '-' && p[7] == '-' && (d | m | c | y) < 256 &&
         CalendarDay(static_cast<int>(c * 100 + y), static_cast<int>(m), static_cast<int>(d), date);
}

/// [b, e) quoted for an error message: at most 40 bytes, control and non-ASCII bytes as \xNN.
std::string Quote(const char* b, const char* e);

}  // namespace MarkerText
