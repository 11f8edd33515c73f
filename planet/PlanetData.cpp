#include "PlanetData.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Nuv/ApplicationFileIO.h>
#include <Nuv/BaseClasses.h>
#include <Nuv/NuvDays.h>
#include <Nuv/NuvWorkerPool.h>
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

bool EncodeDate(int year, int month, int day, double& date) { return MarkerText::CalendarDay(year, month, day, date); }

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

// Thrown where a block ends inside a marker that the next block completes.
struct TNeedMore {};
// Thrown when a reader writing into an array of its own finds it full.
struct TNoRoom {};

class TMarkerReader {
public:
  // `usual`: usual lines are read by ReadUsualMarkers (the same markers, sooner).
  explicit TMarkerReader(const std::string& fileName, bool usual = true) : FFileName(fileName), FUsual(usual) {}

  // Reads the markers of [p, end). When `last` is false the text ends after a line end and
  // more follows: returns where the marker it could not finish begins (everything before
  // it read), for the caller to hand back with the next block.
  const char* Read(const char* p, const char* end, bool last, TMarkerList& markers) {
    FP = p;
    FEnd = end;
    FLast = last;
    for (;;) {
      SkipBlanks();
      if (FP == FEnd) return FEnd;
      if (FUsual && FEnd - FP >= kUsualMarkerReach && ReadUsualMarkers(markers)) continue;
      const char* start = FP;
      const int line = FLine;
      try {
        ReadMarker(markers);
      } catch (const TNeedMore&) {
        FP = start;
        FLine = line;
        return start;
      }
    }
  }

  int Line() const { return FLine; }
  /// Markers go to [out, outEnd) instead of the list (TNoRoom when it is full).
  void WriteTo(TMarkerPosition* out, TMarkerPosition* outEnd) { FOut = out, FOutEnd = outEnd; }
  TMarkerPosition* Out() const { return FOut; }

private:
  // The bytes ReadUsualMarker may look at from the start of a marker.
  static constexpr std::ptrdiff_t kUsualMarkerReach = 64;

  // Usual marker lines, "LON LAT KIND dd/mm/yyyy" with single spaces, short decimals, a
  // kind of one or two digits and a line end (LF or CR LF), read in one go each: the
  // markers that ReadMarker would read from them. Stops before the first line of another
  // form (or too near the end); false when it read none.
  bool ReadUsualMarkers(TMarkerList& markers) {
    const char* p = FP;
    const char* const last = FEnd - kUsualMarkerReach;
    int lines = 0;
    while (p <= last) {
      TMarkerPosition m;
      const char* q = ParseShortSingle(p, m.Longitude);
      if (!q || *q != ' ') break;
      q = ParseShortSingle(q + 1, m.Latitude);
      if (!q || *q != ' ') break;
      unsigned kind = static_cast<unsigned char>(q[1]) - '0';
      if (kind > 9) break;
      if (q[2] != ' ') {
        const unsigned second = static_cast<unsigned char>(q[2]) - '0';
        if (second > 9 || q[3] != ' ') break;
        kind = kind * 10 + second;
        ++q;
      }
      m.Kind = static_cast<std::uint8_t>(kind);
      q += 3;
      const char* lineEnd = q + 10;
      if (*lineEnd == '\r') ++lineEnd;
      if (*lineEnd != '\n' || !ShortDayMonthYear(q, m.MarkerDate)) break;
      Emit(markers, m);
      p = lineEnd + 1;
      ++lines;
    }
    FP = p;
    FLine += lines;
    return lines > 0;
  }

  // A marker read: to the list, or to the room WriteTo gave (TNoRoom when it is full).
  void Emit(TMarkerList& markers, const TMarkerPosition& m) {
    if (!FOut) {
      markers.Add() = m;
    } else {
      if (FOut == FOutEnd) throw TNoRoom();
      *FOut++ = m;
    }
  }

  void ReadMarker(TMarkerList& markers) {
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
      if (!lineEnd && !FLast) throw TNeedMore();
      if (!lineEnd) lineEnd = FEnd;
      const char* b = FP;
      const char* e = lineEnd;
      while (b < e && IsBlank(*b)) ++b;
      while (e > b && IsBlank(e[-1])) --e;
      if (!ParseDayMonthYear(std::string_view(b, static_cast<std::size_t>(e - b)), m.MarkerDate))
        Fail("invalid date " + Quote(b, e));
    }
    Emit(markers, m);
    FP = lineEnd == FEnd ? FEnd : lineEnd + 1;
    ++FLine;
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
    if (FP == FEnd && !FLast) throw TNeedMore();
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

  const char* FP = nullptr;
  const char* FEnd = nullptr;
  bool FLast = true;
  const std::string& FFileName;
  bool FUsual;
  int FLine = 1;
  TMarkerPosition* FOut = nullptr;
  TMarkerPosition* FOutEnd = nullptr;
};

std::string_view WithoutBom(std::string_view text) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
  return text;
}

}  // namespace

namespace {

void ReadMarkerText(TMarkerList& markers, std::string_view text, const std::string& fileName, bool usual) {
  ClearMarkers(markers);
  text = WithoutBom(text);
  if (text.empty()) return;
  // A marker takes at least 14 bytes ("0 0 0 1/1/2000"), so this bound is never short;
  // capacity beyond the markers read is address space only, never touched.
  markers.Reserve(text.size() / 14 + 1);
  TMarkerReader(fileName, usual).Read(text.data(), text.data() + text.size(), true, markers);
}

}  // namespace

void LoadMarkersFromText(TMarkerList& markers, std::string_view text, const std::string& fileName) {
  ReadMarkerText(markers, text, fileName, true);
}

void MarkerText::LoadMarkersGeneral(TMarkerList& markers, std::string_view text, const std::string& fileName) {
  ReadMarkerText(markers, text, fileName, false);
}

void LoadMarkersFromStream(TMarkerList& markers, TStream& stream, const std::string& fileName, std::size_t blockBytes) {
  ClearMarkers(markers);
  const std::int64_t size = std::max<std::int64_t>(stream.Size() - stream.Position(), 0);
  if (size == 0) return;
  TMarkerReader reader(fileName);
  // Blocks end after a line end; a marker a block leaves unfinished moves to the front and
  // the block is filled up behind it. The buffer grows only for markers longer than it.
  std::string buffer(std::max<std::size_t>(3, std::min(blockBytes, static_cast<std::size_t>(size))), '\0');
  std::size_t held = 0;
  bool first = true;
  for (;;) {
    if (held == buffer.size()) {
      if (buffer.size() >= MaxMarkerBytes)
        throw EInOutError(Format("%s:%d: a line or marker longer than %zu bytes", fileName.c_str(), reader.Line(), MaxMarkerBytes));
      buffer.resize(std::min(buffer.size() * 2, MaxMarkerBytes));
    }
    held += static_cast<std::size_t>(stream.Read(buffer.data() + held, static_cast<std::int64_t>(buffer.size() - held)));
    const bool last = stream.Position() >= stream.Size();
    std::string_view text(buffer.data(), held);
    if (first && (text.size() >= 3 || last)) {
      const std::string_view rest = WithoutBom(text);
      first = false;
      buffer.erase(0, text.size() - rest.size());
      buffer.resize(buffer.size() + text.size() - rest.size());
      held -= text.size() - rest.size();
      text = std::string_view(buffer.data(), held);
    }
    // Room for the markers this block can hold, grown geometrically: what is reserved
    // follows what is read, not what the file's size promises.
    if (const std::size_t need = markers.Items().size() + text.size() / 14 + 1; markers.Items().capacity() < need)
      markers.Reserve(std::max(need, markers.Items().capacity() * 2));
    if (last) {
      reader.Read(text.data(), text.data() + text.size(), true, markers);
      return;
    }
    const char* cut = static_cast<const char*>(::memrchr(text.data(), '\n', text.size()));
    if (!cut) continue;
    const char* rest = reader.Read(text.data(), cut + 1, false, markers);
    const auto kept = static_cast<std::size_t>(text.data() + text.size() - rest);
    std::memmove(buffer.data(), rest, kept);
    held = kept;
  }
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

}  // namespace

namespace {

// Reads all of [offset, end) of `fd` into `buffer`, false on a read error or a short file.
bool ReadAt(int fd, char* buffer, std::size_t bytes, std::int64_t offset) {
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, buffer, bytes, offset);
    if (got <= 0) return false;
    buffer += got, bytes -= static_cast<std::size_t>(got), offset += got;
  }
  return true;
}

// The declared format from a large regular file, read in pieces side by side on the worker
// pool straight into the list. The file is cut after line ends; each piece first counts
// its line ends (each marker ends one, the file's last perhaps the file instead), which
// gives it its own part of the list, then reads its markers into that part; the parts are
// closed up at the end. False, with the list empty, when the pieces do not read as the
// whole file reads in one pass (a piece fails, a marker runs across a cut, the file
// changes in between): the caller then reads it in one pass, which also says what is
// wrong where.
bool LoadMarkersInPieces(TMarkerList& markers, int fd, std::int64_t size, const std::string& fileName) {
  constexpr std::int64_t kPieceBytes = std::int64_t(4) << 20;
  constexpr std::size_t kBlock = std::size_t(1) << 20;
  TNuvWorkerPool& pool = TNuvWorkerPool::Instance();
  const int pieces = static_cast<int>(std::min<std::int64_t>(pool.Threads(), size / kPieceBytes));
  if (pieces < 2) return false;
  std::vector<std::int64_t> cut(static_cast<std::size_t>(pieces) + 1);
  char head[3] = {};
  cut[0] = ReadAt(fd, head, 3, 0) && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  cut[pieces] = size;
  {
    std::string window(std::size_t(1) << 16, '\0');
    for (int k = 1; k < pieces; ++k) {
      const std::int64_t at = size * k / pieces;
      const std::size_t bytes = static_cast<std::size_t>(std::min<std::int64_t>(window.size(), size - at));
      if (!ReadAt(fd, window.data(), bytes, at)) return false;
      const auto* nl = static_cast<const char*>(std::memchr(window.data(), '\n', bytes));
      if (!nl) return false;
      cut[k] = at + (nl - window.data()) + 1;
      if (cut[k] <= cut[k - 1] || cut[k] >= size) return false;
    }
  }
  // 1. The line ends of each piece: its room in the list.
  std::vector<std::int64_t> room(static_cast<std::size_t>(pieces), 0);
  std::atomic<bool> failed{false};
  pool.Run(pieces, [&](int k) {
    std::string buffer(kBlock, '\0');
    std::int64_t lines = 0;
    for (std::int64_t at = cut[k]; at < cut[k + 1] && !failed;) {
      const std::size_t bytes = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, cut[k + 1] - at));
      if (!ReadAt(fd, buffer.data(), bytes, at)) failed = true;
      lines += std::count(buffer.data(), buffer.data() + bytes, '\n');
      at += static_cast<std::int64_t>(bytes);
    }
    room[k] = lines + (k == pieces - 1);
  });
  std::vector<std::int64_t> first(static_cast<std::size_t>(pieces) + 1, 0);
  for (int k = 0; k < pieces; ++k) first[k + 1] = first[k] + room[k];
  if (failed || first[pieces] > std::numeric_limits<int>::max()) return false;
  ClearMarkers(markers);
  markers.Resize(static_cast<std::size_t>(first[pieces]));
  TMarkerPosition* list = markers.Data();
  // 2. The markers of each piece, into its room.
  std::vector<std::int64_t> read(static_cast<std::size_t>(pieces), 0);
  pool.Run(pieces, [&](int k) {
    try {
      TMarkerReader reader(fileName);
      reader.WriteTo(list + first[k], list + first[k + 1]);
      std::string buffer(kBlock, '\0');
      std::size_t held = 0;
      for (std::int64_t at = cut[k]; !failed;) {
        if (held == buffer.size()) {
          if (buffer.size() >= MaxMarkerBytes) throw TNoRoom();
          buffer.resize(std::min(buffer.size() * 2, MaxMarkerBytes));
        }
        const std::size_t bytes = static_cast<std::size_t>(std::min<std::int64_t>(buffer.size() - held, cut[k + 1] - at));
        if (!ReadAt(fd, buffer.data() + held, bytes, at)) throw TNoRoom();
        at += static_cast<std::int64_t>(bytes);
        held += bytes;
        const char* text = buffer.data();
        if (at == size) {
          reader.Read(text, text + held, true, markers);
          break;
        }
        const bool pieceEnd = at == cut[k + 1];
        const char* end = pieceEnd ? text + held : static_cast<const char*>(::memrchr(text, '\n', held));
        if (!end) continue;
        if (!pieceEnd) ++end;
        const char* rest = reader.Read(text, end, false, markers);
        // A piece ends where a marker begins, as one pass over the file would find it.
        if (pieceEnd) {
          if (rest != end) throw TNoRoom();
          break;
        }
        held = static_cast<std::size_t>(text + held - rest);
        std::memmove(buffer.data(), rest, held);
      }
      read[k] = reader.Out() - (list + first[k]);
    } catch (...) {
      failed = true;
    }
  });
  if (failed) {
    ClearMarkers(markers);
    return false;
  }
  std::int64_t count = read[0];
  for (int k = 1; k < pieces; ++k) {
    if (count != first[k]) std::memmove(list + count, list + first[k], static_cast<std::size_t>(read[k]) * sizeof *list);
    count += read[k];
  }
  markers.Resize(static_cast<std::size_t>(count));
  return true;
}

}  // namespace

void LoadMarkers(TMarkerList& markers, const std::string& fileName) {
  std::string reason;
  const int fd = OpenFileForReading(fileName, reason);
  if (fd < 0) throw EInOutError(Format("%s: %s", fileName.c_str(), reason.c_str()));
  TFileStream file(fileName, fd);
  switch (MarkerFormatOf(fileName)) {
    case TMarkerFormat::Declared:
      if (!LoadMarkersInPieces(markers, fd, file.Size(), fileName)) LoadMarkersFromStream(markers, file, fileName);
      break;
    case TMarkerFormat::Csv: LoadCsvMarkersFromStream(markers, file, fileName); break;
    case TMarkerFormat::GeoJson: {
      // Read whole into memory with zero bytes after it, so that the parser reads in place.
      constexpr std::size_t kPadding = 64;
      std::string bytes(static_cast<std::size_t>(file.Size()) + kPadding, '\0');
      file.ReadBuffer(bytes.data(), file.Size());
      const std::string_view text(bytes.data(), bytes.size() - kPadding);
      file.CheckUnchanged();
      if (const std::size_t skipped = LoadGeoJsonMarkersFromText(markers, text, fileName, kPadding))
        std::fprintf(stderr, "%s: skipped %zu feature%s that %s not Point or MultiPoint\n", fileName.c_str(),
                     skipped, skipped == 1 ? "" : "s", skipped == 1 ? "is" : "are");
      break;
    }
  }
  // The file as it was when opened: no longer, shorter or rewritten.
  char more;
  if (::pread(fd, &more, 1, file.Size()) > 0) throw EInOutError(fileName + ": changed while read");
  file.CheckUnchanged();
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

std::size_t CountShownMarkers(const TMarkerList& markers, double pickedDate) {
  std::size_t shown = 0;
  for (const auto& m : markers.Items()) shown += m.MarkerDate < pickedDate;
  return shown;
}

void WriteMarkerPoints(const TMarkerList& markers, double pickedDate, float radius, TAffineVector* pos,
                       TVector* col) {
  for (const auto& m : markers.Items()) {
    if (!(m.MarkerDate < pickedDate)) continue;
    *pos++ = MarkerToSpherePoint(m, radius);
    *col++ = MarkerKindColor(m.Kind);
  }
}

void CollectMarkerPoints(const TMarkerList& markers, double pickedDate, float radius,
                         TMarkerPoints& points) {
  // Sized once, then written by index: no growth inside the loop.
  const std::size_t shown = CountShownMarkers(markers, pickedDate);
  points.Positions.resize(shown);
  points.Colors.resize(shown);
  WriteMarkerPoints(markers, pickedDate, radius, points.Positions.data(), points.Colors.data());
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
