#include "PlanetData.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Nuv/BaseClasses.h>
#include <Nuv/NuvDays.h>
#include "MarkerText.h"

#include <libnova/precession.h>
#include <libnova/sidereal_time.h>
#include <libnova/solar.h>

using namespace nuv;

// ---------------------------------------------------------------------------------------
// Marker list

std::string TMarkerList::Keys(int index) const {
  Objects(index);  // range check
  return std::to_string(index);
}

TMarkerPosition& TMarkerList::Objects(int index) {
  if (index < 0 || index >= Count()) throw EListError("Invalid list index");
  return FItems[static_cast<std::size_t>(index)];
}

const TMarkerPosition& TMarkerList::Objects(int index) const {
  if (index < 0 || index >= Count()) throw EListError("Invalid list index");
  return FItems[static_cast<std::size_t>(index)];
}

void TMarkerList::Delete(int index) {
  Objects(index);
  FItems.erase(FItems.begin() + index);
  if (static_cast<std::size_t>(index) < FNames.size()) FNames.erase(FNames.begin() + index);
}

const std::string& TMarkerList::Names(int index) const {
  static const std::string kNone;
  Objects(index);
  return static_cast<std::size_t>(index) < FNames.size() ? FNames[static_cast<std::size_t>(index)] : kNone;
}

void TMarkerList::SetName(int index, std::string name) {
  Objects(index);
  if (FNames.size() < FItems.size()) FNames.resize(FItems.size());
  FNames[static_cast<std::size_t>(index)] = std::move(name);
}

void ClearMarkers(TMarkerList& markers) { markers.Clear(); }

// ---------------------------------------------------------------------------------------
// Dates

bool EncodeDate(int year, int month, int day, double& date) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  date = static_cast<double>(DayOfDate(year, month, day));
  return true;
}

namespace {

// Reads 1..maxDigits decimal digits at p; false when there are none or too many.
bool ReadDigits(const char*& p, const char* end, int maxDigits, int& value) {
  int n = 0;
  value = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    if (++n > maxDigits) return false;
    value = value * 10 + (*p++ - '0');
  }
  return n > 0;
}

}  // namespace

bool ParseDayMonthYear(std::string_view text, double& date) {
  // The usual "dd/mm/yyyy" in one step.
  if (text.size() == 10 && text[2] == '/' && text[5] == '/') {
    const char* t = text.data();
    unsigned d[8] = {unsigned(t[0] - '0'), unsigned(t[1] - '0'), unsigned(t[3] - '0'), unsigned(t[4] - '0'),
                     unsigned(t[6] - '0'), unsigned(t[7] - '0'), unsigned(t[8] - '0'), unsigned(t[9] - '0')};
    bool digits = true;
    for (unsigned x : d) digits &= x < 10;
    if (digits)
      return EncodeDate(static_cast<int>(d[4] * 1000 + d[5] * 100 + d[6] * 10 + d[7]),
                        static_cast<int>(d[2] * 10 + d[3]), static_cast<int>(d[0] * 10 + d[1]), date);
  }
  const char* p = text.data();
  const char* end = p + text.size();
  int day, month, year;
  const char* yearStart;
  if (!ReadDigits(p, end, 2, day) || p == end || *p++ != '/') return false;
  if (!ReadDigits(p, end, 2, month) || p == end || *p++ != '/') return false;
  yearStart = p;
  if (!ReadDigits(p, end, 4, year) || p != end || p - yearStart != 4) return false;
  return EncodeDate(year, month, day, date);
}

// ---------------------------------------------------------------------------------------
// Marker file reader

// The number and quoting helpers are shared with the CSV and GeoJSON readers (MarkerText.h).
namespace MarkerText {


// Locale-free decimal parsing of the token [b, e). Short decimals (the marker file's usual
// form) take an exact path: mantissa and power of ten are both exact singles, so one
// division rounds correctly. Everything else goes to std::from_chars. Non-finite values
// are refused.
bool ParseSingleSlow(const char* b, const char* e, float& out) {
  // from_chars takes no leading '+'.
  const char* start = (b < e && *b == '+') ? b + 1 : b;
  if (start == e || (start != b && (*start == '-' || *start == '+'))) return false;
  const auto [ptr, ec] = std::from_chars(start, e, out, std::chars_format::general);
  return ec == std::errc() && ptr == e && std::isfinite(out);
}

bool ParseInteger(const char* b, const char* e, std::int32_t& out) {
  if (b < e && *b == '+') ++b;
  if (b == e || *b == '+') return false;
  const auto [ptr, ec] = std::from_chars(b, e, out);
  return ec == std::errc() && ptr == e;
}

// The offending text for an error message: at most 40 bytes, control and non-ASCII bytes
// written as \xNN so the message stays one readable line.
std::string Quote(const char* b, const char* e) {
  std::string s = "\"";
  const char* stop = e - b > 40 ? b + 40 : e;
  for (const char* p = b; p < stop; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < ' ' || c >= 0x7F || c == '"' || c == '\\')
      s += Format("\\x%02X", c);
    else
      s += static_cast<char>(c);
  }
  if (stop != e) s += "...";
  return s + "\"";
}

}  // namespace MarkerText

namespace {

using namespace MarkerText;

class TMarkerReader {
public:
  TMarkerReader(std::string_view text, const std::string& fileName)
      : FP(text.data()), FEnd(text.data() + text.size()), FFileName(fileName) {
    if (text.size() >= 3 && std::memcmp(FP, "\xEF\xBB\xBF", 3) == 0) FP += 3;
  }

  void ReadInto(TMarkerList& markers) {
    if (FP == FEnd) return;
    // A marker takes at least 14 bytes ("0 0 0 1/1/2000"), so this bound is never short;
    // capacity beyond the markers read is address space only, never touched.
    markers.Reserve(static_cast<std::size_t>(FEnd - FP) / 14 + 1);
    for (;;) {
      SkipBlanks();
      if (FP == FEnd) break;
      TMarkerPosition m;
      m.Longitude = ReadSingle("longitude");
      m.Latitude = ReadSingle("latitude");
      m.Kind = static_cast<std::uint8_t>(ReadInteger("kind"));
      // The date is the rest of the line on which the kind ended. The usual " dd/mm/yyyy\n"
      // is read in place (a text that parses as a date holds no line end); anything else is
      // searched for.
      const char* lineEnd;
      if (FEnd - FP >= 12 && FP[0] == ' ' && FP[11] == '\n' &&
          ParseDayMonthYear(std::string_view(FP + 1, 10), m.MarkerDate)) {
        lineEnd = FP + 11;
      } else {
        lineEnd = static_cast<const char*>(std::memchr(FP, '\n', static_cast<std::size_t>(FEnd - FP)));
        if (!lineEnd) lineEnd = FEnd;
        const char* b = FP;
        const char* e = lineEnd;
        while (b < e && IsBlank(*b)) ++b;
        while (e > b && IsBlank(e[-1])) --e;
        if (!ParseDayMonthYear(std::string_view(b, static_cast<std::size_t>(e - b)), m.MarkerDate))
          Fail("invalid date " + Quote(b, e));
      }
      markers.Add() = m;
      FP = lineEnd == FEnd ? FEnd : lineEnd + 1;
      ++FLine;
    }
  }

private:
  void SkipBlanks() {
    if (FP < FEnd && !IsBlank(*FP)) return;
    while (FP < FEnd && IsBlank(*FP)) {
      if (*FP == '\n') ++FLine;
      ++FP;
    }
  }

  // The next blank-separated token; empty at the end of the text.
  std::pair<const char*, const char*> Token(const char* what) {
    SkipBlanks();
    if (FP == FEnd) Fail(std::string("missing ") + what);
    const char* b = FP;
    while (FP < FEnd && !IsBlank(*FP)) ++FP;
    return {b, FP};
  }

  float ReadSingle(const char* what) {
    SkipBlanks();
    float v;
    if (const char* end = ParseSingleFast(FP, FEnd, v)) {
      FP = end;
      return v;
    }
    const auto [b, e] = Token(what);
    if (!ParseSingleSlow(b, e, v)) Fail(std::string("invalid ") + what + " " + Quote(b, e));
    return v;
  }

  std::int32_t ReadInteger(const char* what) {
    SkipBlanks();
    // The usual one- or two-digit kind followed by a blank, without a second scan.
    if (FEnd - FP >= 2 && static_cast<unsigned>(FP[0] - '0') < 10) {
      if (IsBlank(FP[1])) return *FP++ - '0';
      if (FEnd - FP >= 3 && static_cast<unsigned>(FP[1] - '0') < 10 && IsBlank(FP[2])) {
        const int v = (FP[0] - '0') * 10 + (FP[1] - '0');
        FP += 2;
        return v;
      }
    }
    const auto [b, e] = Token(what);
    std::int32_t v;
    if (!ParseInteger(b, e, v)) Fail(std::string("invalid ") + what + " " + Quote(b, e));
    return v;
  }

  [[noreturn]] void Fail(const std::string& what) {
    throw EInOutError(Format("%s:%d: %s", FFileName.c_str(), FLine, what.c_str()));
  }

  const char* FP;
  const char* FEnd;
  const std::string& FFileName;
  int FLine = 1;
};

}  // namespace

void LoadMarkersFromText(TMarkerList& markers, std::string_view text, const std::string& fileName) {
  ClearMarkers(markers);
  TMarkerReader(text, fileName).ReadInto(markers);
}

TMarkerFormat MarkerFormatOf(const std::string& fileName) {
  const auto dot = fileName.find_last_of("./");
  if (dot == std::string::npos || fileName[dot] != '.') return TMarkerFormat::Declared;
  std::string ext = fileName.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == "csv") return TMarkerFormat::Csv;
  if (ext == "geojson" || ext == "json") return TMarkerFormat::GeoJson;
  return TMarkerFormat::Declared;
}

namespace {

void LoadMarkersInFormat(TMarkerList& markers, std::string_view text, const std::string& fileName,
                         std::size_t readableBeyond) {
  switch (MarkerFormatOf(fileName)) {
    case TMarkerFormat::Declared: return LoadMarkersFromText(markers, text, fileName);
    case TMarkerFormat::Csv: return LoadCsvMarkersFromText(markers, text, fileName);
    case TMarkerFormat::GeoJson:
      if (const std::size_t skipped = LoadGeoJsonMarkersFromText(markers, text, fileName, readableBeyond))
        std::fprintf(stderr, "%s: skipped %zu feature%s that %s not Point or MultiPoint\n", fileName.c_str(),
                     skipped, skipped == 1 ? "" : "s", skipped == 1 ? "is" : "are");
      return;
  }
}

}  // namespace

void LoadMarkers(TMarkerList& markers, const std::string& fileName) {
  const auto fail = [&](int err) {
    throw EInOutError(Format("%s: %s", fileName.c_str(), std::strerror(err)));
  };
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  struct Closer { int fd; ~Closer() { ::close(fd); } } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) fail(errno);
  if (!S_ISREG(st.st_mode)) fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (st.st_size == 0) return LoadMarkersInFormat(markers, {}, fileName, 0);
  // Mapped read-only: no copy, and nothing allocated beyond the file itself. The mapping is
  // followed by at least 64 readable zero bytes (the rest of the last page, or one more
  // anonymous page), so that the GeoJSON parser can read the file in place.
  const auto size = static_cast<std::size_t>(st.st_size);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t total = (size + page - 1) / page * page;
  if (total - size < 64) total += page;
  void* area = ::mmap(nullptr, total, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) fail(errno);
  struct Unmapper { void* p; std::size_t n; ~Unmapper() { ::munmap(p, n); } } unmapper{area, total};
  void* map = ::mmap(area, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) fail(errno);
  ::madvise(map, size, MADV_SEQUENTIAL);
  LoadMarkersInFormat(markers, std::string_view(static_cast<const char*>(map), size), fileName, total - size);
}

// ---------------------------------------------------------------------------------------
// Points

TAffineVector MarkerToSpherePoint(const TMarkerPosition& marker, float radius) {
  constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;
  const float theta = (-marker.Longitude - 90.0f) * kDegToRad;
  const float phi = marker.Latitude * kDegToRad;
  const float cosPhi = std::cos(phi);
  return {radius * std::cos(theta) * cosPhi, radius * std::sin(phi), radius * std::sin(theta) * cosPhi};
}

TVector MarkerKindColor(std::uint8_t kind) {
  switch (kind) {
    case 0: return {1, 1, 0, 1};
    case 1: return {1, 0, 0, 1};
    default: return {1, 1, 1, 1};
  }
}

void CollectMarkerPoints(const TMarkerList& markers, double pickedDate, float radius,
                         TMarkerPoints& points) {
  const auto& items = markers.Items();
  std::size_t shown = 0;
  for (const auto& m : items) shown += m.MarkerDate < pickedDate;
  // Sized once, then written by index: no growth inside the loop.
  points.Positions.resize(shown);
  points.Colors.resize(shown);
  TAffineVector* pos = points.Positions.data();
  TVector* col = points.Colors.data();
  for (const auto& m : items) {
    if (!(m.MarkerDate < pickedDate)) continue;
    *pos++ = MarkerToSpherePoint(m, radius);
    *col++ = MarkerKindColor(m.Kind);
  }
}

TMarkerPoints CollectMarkerPoints(const TMarkerList& markers, double pickedDate, float radius) {
  TMarkerPoints points;
  CollectMarkerPoints(markers, pickedDate, radius, points);
  return points;
}

// ---------------------------------------------------------------------------------------
// Sun clock

double UtcNow() {
  return DaysNow();
}

TVector SunDirection(double utc) {
  const double f = utc - std::trunc(utc);
  const float a = static_cast<float>(f * 2 * 3.14159265358979323846 + 3.14159265358979323846 / 2);
  return {std::cos(a), 0, std::sin(a), 0};
}

TSolarPosition SolarPosition(double utc) {
  // The Julian day; the few seconds between UT and dynamical time move the sun by less
  // than a second of arc.
  const double jd = utc + JulianDayOfDayZero;
  // libnova gives the sun's place in the axes of J2000; the sidereal time is of the date,
  // so the place is carried to the equator and equinox of the date (half a degree by 2030).
  ln_equ_posn j2000{}, sun{};
  ln_get_solar_equ_coords(jd, &j2000);
  ln_get_equ_prec(&j2000, jd, &sun);
  const double gast = ln_get_apparent_sidereal_time(jd) * 15;  // degrees
  TSolarPosition p;
  p.Declination = sun.dec;
  // The sun is overhead where the local sidereal time equals its right ascension.
  p.SubsolarLongitude = std::remainder(sun.ra - gast, 360.0);
  if (p.SubsolarLongitude <= -180) p.SubsolarLongitude += 360;
  // The mean sun stands over 180 - 360 f; apparent minus mean solar time is the true sun's
  // lag west of it, 4 minutes a degree.
  const double f = utc - std::floor(utc);
  p.EquationOfTime = std::remainder((180 - 360 * f) - p.SubsolarLongitude, 360.0) * 4;
  return p;
}

TVector TrueSunDirection(double utc) {
  const TSolarPosition p = SolarPosition(utc);
  TMarkerPosition subsolar;
  subsolar.Latitude = static_cast<float>(p.Declination);
  subsolar.Longitude = static_cast<float>(p.SubsolarLongitude);
  const TAffineVector d = MarkerToSpherePoint(subsolar, 1);
  return {d.X, d.Y, d.Z, 0};
}
