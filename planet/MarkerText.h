// Field parsing shared by the marker readers: locale-free numbers and the quoting of
// offending text in error messages.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace MarkerText {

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

/// [b, e) quoted for an error message: at most 40 bytes, control and non-ASCII bytes as \xNN.
std::string Quote(const char* b, const char* e);

}  // namespace MarkerText
