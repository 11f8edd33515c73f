// Marker files written by other tools: CSV through libcsv, GeoJSON through simdjson, each
// with a one-pass reader in front for text in memory (the usual rows and features read
// straight from the bytes; anything else, faults among them, left to the general reader).
#include <csv.h>
#include <fast_float/fast_float.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include <Nuv/BaseClasses.h>
#include "MarkerText.h"
#include "PlanetData.h"

using namespace nuv;

using namespace MarkerText;

namespace {

bool IsDigit(char c) { return static_cast<unsigned>(c - '0') < 10; }

// A one-pass reader met something it leaves to the general reader: text of a form it does
// not read itself, or a fault (whose message and line or offset the general reader gives).
struct TLeaveToGeneral {};

[[noreturn]] void Leave() { throw TLeaveToGeneral(); }

// Exactly `n` digits at p.
bool Digits(const char* p, int n, int& value) {
  value = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsDigit(p[i])) return false;
    value = value * 10 + (p[i] - '0');
  }
  return true;
}

// "hh:mm", then optionally ":ss" and a fraction, then optionally "Z" or "+hh:mm"/"-hh:mm".
bool IsIsoTime(std::string_view t) {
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
bool ParseAnyDate(std::string_view text, double& date) {
  if (text.size() == 10 && ShortIsoDate(text.data(), date)) return true;
  return ParseIsoDate(text, date) || ParseDayMonthYear(text, date);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ValidUtf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

bool IsAscii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// ---------------------------------------------------------------------------------------
// CSV

// A cell's number: the declared reader's exact path for short decimals, fast_float for
// other forms; what it refuses (a leading '+', say) gets the shared reader's verdict.
bool CsvSingle(std::string_view s, float& v) {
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
struct alignas(16) TCsvBlockHead {
  std::size_t Capacity;
};
thread_local bool tCsvCellRefused = false;

void* CsvRealloc(void* block, std::size_t size) {
  auto* head = block ? static_cast<TCsvBlockHead*>(block) - 1 : nullptr;
  const std::size_t capacity = head ? head->Capacity : 0;
  if (size <= capacity) return block;
  if (size > MaxCsvCellBytes + 1) {
    tCsvCellRefused = true;
    return nullptr;
  }
  const std::size_t want = std::min(std::max(size, capacity * 2), MaxCsvCellBytes + 1);
  auto* grown = static_cast<TCsvBlockHead*>(std::realloc(head, sizeof(TCsvBlockHead) + want));
  if (!grown) return nullptr;
  grown->Capacity = want;
  return grown + 1;
}

void CsvFree(void* block) {
  if (block) std::free(static_cast<TCsvBlockHead*>(block) - 1);
}

// One pass over the text, fed to libcsv a line at a time (lines end in LF, CR LF or a lone
// CR), so that every row and error knows its line. Each cell is converted as it comes,
// straight from libcsv's buffer; a cell that does not read is kept only for the message.
class TCsvReader {
public:
  TCsvReader(TMarkerList& markers, const std::string& fileName) : FMarkers(markers), FFileName(fileName) {
    FColumn.fill(-1);
    if (csv_init(&FParser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
    csv_set_realloc_func(&FParser, CsvRealloc);
    csv_set_free_func(&FParser, CsvFree);
  }
  ~TCsvReader() { csv_free(&FParser); }
  TCsvReader(const TCsvReader&) = delete;
  TCsvReader& operator=(const TCsvReader&) = delete;

  // The next bytes of the file, in order; a byte-order mark at the start is skipped.
  void Feed(const char* p, std::size_t n) {
    const char* end = p + n;
    if (FStart) {
      // The mark may come in pieces: held back until three bytes decide.
      while (p < end && FBom.size() < 3) FBom += *p++;
      if (FBom.size() < 3 && FBom == std::string_view("\xEF\xBB\xBF", FBom.size())) return;
      FStart = false;
      const std::string held = FBom == "\xEF\xBB\xBF" ? std::string() : FBom;
      if (!held.empty()) FeedText(held.data(), held.data() + held.size());
    }
    FeedText(p, end);
  }

  void Finish() {
    if (FStart) {
      FStart = false;
      if (FBom != "\xEF\xBB\xBF") FeedText(FBom.data(), FBom.data() + FBom.size());
    }
    const int finished = csv_fini(&FParser, OnField, OnRow, this);
    if (!FError.empty()) Fail(FErrorLine, FError);
    if (finished != 0) Fail(FRowLine, SyntaxError());
  }

private:
  void FeedText(const char* p, const char* end) {
    // The next '\n', '\r' and zero byte at or after p (end when none), each found once.
    const char *lf = nullptr, *crNext = nullptr, *zeroNext = nullptr;
    const auto next = [&](const char*& at, int c) {
      if (!at || at < p) {
        at = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
        if (!at) at = end;
      }
      return at;
    };
    while (p < end) {
      if (FAfterCR && *p == '\n') {  // the LF of a CR LF whose CR ended the last piece
        FAfterCR = false;
        Parse(p, 1);
        ++p;
        continue;
      }
      FAfterCR = false;
      next(lf, '\n');
      const char* cr = next(crNext, '\r');
      if (cr == end || cr > lf) cr = nullptr;
      const char* after;  // past this line's end, or the end of what is there
      if (cr && cr + 1 < end && cr[1] == '\n') after = cr + 2;
      else if (cr) after = cr + 1, FAfterCR = cr + 1 == end;
      else after = lf < end ? lf + 1 : end;
      if (FRowLine == 0) FRowLine = FLine;
      if (const char* zero = next(zeroNext, 0); zero < after) {
        Parse(p, static_cast<std::size_t>(zero - p));
        Fail(FLine, "a zero byte (the file is not text)");
      }
      Parse(p, static_cast<std::size_t>(after - p));
      if (after[-1] == '\n' || after[-1] == '\r') ++FLine;
      p = after;
    }
  }

  void Parse(const char* p, std::size_t n) {
    // A fault the callbacks met comes before the byte where libcsv stopped.
    const std::size_t parsed = csv_parse(&FParser, p, n, OnField, OnRow, this);
    if (!FError.empty()) Fail(FErrorLine, FError);
    if (parsed != n) Fail(FRowLine, SyntaxError());
    // No row begun (blank lines are skipped): the next row begins on a later line.
    if (FParser.pstate == 0) FRowLine = 0;
  }

  std::string SyntaxError() {
    const int error = csv_error(&FParser);
    if (error == CSV_ENOMEM && tCsvCellRefused) {
      tCsvCellRefused = false;
      return Format("a cell longer than %zu bytes", MaxCsvCellBytes);
    }
    return error == CSV_EPARSE ? "misplaced or unclosed quote" : csv_strerror(error);
  }

  static void OnField(void* field, std::size_t size, void* self) {
    auto& r = *static_cast<TCsvReader*>(self);
    if (!r.FError.empty()) return;
    const std::string_view cell(field ? static_cast<const char*>(field) : "", field ? size : 0);
    if (!r.FHaveHeader) return r.HeaderCell(cell);
    const int column = r.FField < r.FCellOf.size() ? r.FCellOf[r.FField] : -1;
    ++r.FField;
    bool good = true;
    switch (column) {
      case kName: r.FName.assign(cell); return;
      case kLatitude: good = CsvSingle(cell, r.FPending.Latitude); break;
      case kLongitude: good = CsvSingle(cell, r.FPending.Longitude); break;
      case kKind: {
        const std::string_view kind = Trim(cell);
        std::int32_t k = 0;
        good = ParseInteger(kind.data(), kind.data() + kind.size(), k);
        r.FPending.Kind = static_cast<std::uint8_t>(k);
        break;
      }
      case kDate: good = ParseAnyDate(Trim(cell), r.FPending.MarkerDate); break;
      default: return;
    }
    if (!good && r.FBadCell[static_cast<std::size_t>(column)].empty())
      r.FBadCell[static_cast<std::size_t>(column)] = Quote(cell.data(), cell.data() + cell.size());
  }

  static void OnRow(int, void* self) {
    auto& r = *static_cast<TCsvReader*>(self);
    if (r.FError.empty()) {
      if (!r.FHaveHeader)
        r.EndHeader();
      else
        r.EndRow();
    }
    r.FField = 0;
    r.FRowLine = 0;
  }

  void HeaderCell(std::string_view cell) {
    std::string key(Trim(cell));
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    int column = -1;
    for (int i = 0; i < kColumns; ++i)
      if (key == kColumnNames[static_cast<std::size_t>(i)]) column = i;
    if (column >= 0) {
      if (FColumn[static_cast<std::size_t>(column)] >= 0)
        return SetError(FRowLine, Format("column \"%s\" named twice", kColumnNames[static_cast<std::size_t>(column)]));
      FColumn[static_cast<std::size_t>(column)] = static_cast<int>(FField);
    }
    FCellOf.push_back(column);
    ++FField;
  }

  void EndHeader() {
    for (int i = kLatitude; i < kColumns; ++i)
      if (FColumn[static_cast<std::size_t>(i)] < 0)
        return SetError(FRowLine, Format("missing column \"%s\"", kColumnNames[static_cast<std::size_t>(i)]));
    if (FColumn[kName] >= 0) FMarkers.ReserveNames(FMarkers.Items().capacity());
    FHaveHeader = true;
  }

  // The row's faults in a fixed order: a missing cell, then the first column (latitude,
  // longitude, kind, date) that did not read, then a name that is not UTF-8.
  void EndRow() {
    const int line = FRowLine ? FRowLine : FLine;
    for (int i = kLatitude; i < kColumns; ++i)
      if (static_cast<std::size_t>(FColumn[static_cast<std::size_t>(i)]) >= FField)
        return SetError(line, Format("missing %s", kColumnNames[static_cast<std::size_t>(i)]));
    for (int i = kLatitude; i < kColumns; ++i)
      if (!FBadCell[static_cast<std::size_t>(i)].empty())
        return SetError(line, Format("invalid %s %s", kColumnNames[static_cast<std::size_t>(i)],
                                     FBadCell[static_cast<std::size_t>(i)].c_str()));
    if (!IsAscii(FName) && !ValidUtf8(FName))
      return SetError(line, "name is not UTF-8 " + Quote(FName.data(), FName.data() + FName.size()));
    FMarkers.Add() = FPending;
    if (!FName.empty()) FMarkers.SetName(FMarkers.Count() - 1, FName);
    FName.clear();
  }

  void SetError(int line, std::string what) {
    FErrorLine = line;
    FError = std::move(what);
  }

  [[noreturn]] void Fail(int line, const std::string& what) {
    throw EInOutError(Format("%s:%d: %s", FFileName.c_str(), line ? line : FLine, what.c_str()));
  }

  TMarkerList& FMarkers;
  const std::string& FFileName;
  csv_parser FParser;
  std::array<int, kColumns> FColumn;  // cell index of each known column, -1 when absent
  std::vector<int> FCellOf;           // known column of each header cell, -1 for others
  TMarkerPosition FPending;           // the row so far
  std::string FName;                  // its name
  std::array<std::string, kColumns> FBadCell;  // quoted text of its cells that did not read
  bool FHaveHeader = false;
  bool FStart = true;     // nothing fed yet past a possible byte-order mark
  std::string FBom;       // the first bytes, until they show whether they are one
  bool FAfterCR = false;  // the last piece ended in CR: a LF now belongs to that line end
  std::size_t FField = 0;  // cells of the current row so far
  int FLine = 1;           // line being fed
  int FRowLine = 0;        // line the current row began on (0 before it begins)
  int FErrorLine = 0;
  std::string FError;
};

}  // namespace

bool ParseIsoDate(std::string_view text, double& date) {
  int y, m, d;
  if (text.size() < 10 || !Digits(text.data(), 4, y) || text[4] != '-' || !Digits(text.data() + 5, 2, m) ||
      text[7] != '-' || !Digits(text.data() + 8, 2, d))
    return false;
  if (text.size() > 10 && !((text[10] == 'T' || text[10] == ' ') && IsIsoTime(text.substr(11)))) return false;
  return EncodeDate(y, m, d, date);
}

namespace {

// The CSV reader's rules (libcsv's strict splitting as TCsvReader uses it) in one pass over
// text in memory: cells are views of the text (a copy only for a quoted cell with doubled
// quotes), converted as they come. Whatever would be a fault, a zero byte, or blanks after
// a closing quote are left to the general reader.
class TCsvOnePass {
public:
  TCsvOnePass(TMarkerList& markers, const char* b, const char* e) : FMarkers(markers), FBegin(b), FP(b), FEnd(e) {
    FColumn.fill(-1);
  }

  void Read() {
    const auto untyped = [](std::size_t, const char*) -> const char* { return nullptr; };
    if (!Row(untyped, [&](std::size_t cell, std::string_view text) { HeaderCell(cell, text); })) return;
    for (int i = kLatitude; i < kColumns; ++i)
      if (FColumn[static_cast<std::size_t>(i)] < 0) Leave();
    const bool named = FColumn[kName] >= 0;
    if (named) FMarkers.ReserveNames(FMarkers.Items().capacity());
    std::size_t required = 0;
    for (int i = kLatitude; i < kColumns; ++i)
      required = std::max(required, static_cast<std::size_t>(FColumn[static_cast<std::size_t>(i)]) + 1);
    FUsualColumns = std::find(FCellOf.begin(), FCellOf.end(), -1) == FCellOf.end();
    for (;;) {
      TMarkerPosition m;
      std::string_view name;
      if (ReadUsualRow(m, name)) {
        Add(m, name);
        continue;
      }
      // The usual cells of the known columns, read in place up to the byte that ends them.
      const auto typed = [&](std::size_t cell, const char* p) -> const char* {
        const char* end = nullptr;
        switch (cell < FCellOf.size() ? FCellOf[cell] : -1) {
          case kLatitude:
            if (FEnd - p >= 20) end = ParseShortSingle(p, m.Latitude);
            break;
          case kLongitude:
            if (FEnd - p >= 20) end = ParseShortSingle(p, m.Longitude);
            break;
          case kKind:
            if (FEnd - p >= 3 && IsDigit(p[0])) {
              end = p + 1 + IsDigit(p[1]);
              m.Kind = static_cast<std::uint8_t>(end - p == 1 ? p[0] - '0' : (p[0] - '0') * 10 + (p[1] - '0'));
            }
            break;
          case kDate:
            if (FEnd - p >= 11 && ShortIsoDate(p, m.MarkerDate)) end = p + 10;
            break;
          default: break;
        }
        return end && (*end == ',' || *end == '\n' || *end == '\r') ? end : nullptr;
      };
      const std::size_t cells = Row(typed, [&](std::size_t cell, std::string_view text) {
        switch (cell < FCellOf.size() ? FCellOf[cell] : -1) {
          case kName:
            // A copied cell lasts only until the next: the name is kept.
            name = text.data() == FQuoted.data() ? std::string_view(FName.assign(text)) : text;
            break;
          case kLatitude: Number(text, m.Latitude); break;
          case kLongitude: Number(text, m.Longitude); break;
          case kKind: {
            const std::string_view kind = Trim(text);
            std::int32_t k = 0;
            if (!ParseInteger(kind.data(), kind.data() + kind.size(), k)) Leave();
            m.Kind = static_cast<std::uint8_t>(k);
            break;
          }
          case kDate:
            if (!ParseAnyDate(Trim(text), m.MarkerDate)) Leave();
            break;
          default: break;
        }
      });
      if (cells == 0) return;
      if (cells < required) Leave();
      Add(m, name);
    }
  }

private:
  void Add(const TMarkerPosition& m, std::string_view name) {
    if (!IsAscii(name) && !ValidUtf8(name)) Leave();
    FMarkers.AddNamed(m, name);
  }

  static bool IsBlankCell(char c) { return c == ' ' || c == '\t'; }

  // The usual row, when every column is a known one: one unquoted cell a column, without
  // blanks around it, the numbers short decimals, the kind of one or two digits, the date
  // yyyy-mm-dd, the row ending in LF or CR LF. What Row and the conversions would make of
  // it, read straight through; false, nothing read, for any other form.
  bool ReadUsualRow(TMarkerPosition& m, std::string_view& name) {
    if (!FUsualColumns) return false;
    const char* p = FP;
    const std::size_t n = FCellOf.size();
    for (std::size_t i = 0; i < n; ++i) {
      const char* end = nullptr;
      switch (FCellOf[i]) {
        case kName: {
          end = ScanUnquoted(p);
          name = std::string_view(p, static_cast<std::size_t>(end - p));
          if (end == FEnd || (!name.empty() && (IsBlankCell(name.front()) || IsBlankCell(name.back())))) return false;
          break;
        }
        case kLatitude:
          if (FEnd - p < 20 || !(end = ParseShortSingle(p, m.Latitude))) return false;
          break;
        case kLongitude:
          if (FEnd - p < 20 || !(end = ParseShortSingle(p, m.Longitude))) return false;
          break;
        case kKind:
          if (FEnd - p < 3 || !IsDigit(p[0])) return false;
          end = p + 1 + IsDigit(p[1]);
          m.Kind = static_cast<std::uint8_t>(end - p == 1 ? p[0] - '0' : (p[0] - '0') * 10 + (p[1] - '0'));
          break;
        case kDate:
          if (FEnd - p < 12 || !ShortIsoDate(p, m.MarkerDate)) return false;
          end = p + 10;
          break;
        default: return false;
      }
      if (i + 1 < n) {
        if (*end != ',') return false;
      } else if (*end == '\r' && FEnd - end >= 2 && end[1] == '\n') {
        ++end;
      } else if (*end != '\n') {
        return false;
      }
      p = end + 1;
    }
    FP = p;
    return true;
  }

  // The end of the unquoted cell text at p: its first separator, line end, quote or zero
  // byte, or the end of the text.
  const char* ScanUnquoted(const char* p) const {
    while (FEnd - p >= 8) {
      const std::uint64_t w = Load8(p);
      const std::uint64_t stop = ZeroByte(w ^ 0x2C2C2C2C2C2C2C2Cull) | ZeroByte(w ^ 0x0A0A0A0A0A0A0A0Aull) |
                                 ZeroByte(w ^ 0x0D0D0D0D0D0D0D0Dull) | ZeroByte(w ^ 0x2222222222222222ull) | ZeroByte(w);
      if (stop) return p + (__builtin_ctzll(stop) >> 3);
      p += 8;
    }
    while (p < FEnd && !kStops[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

public:

private:
  // The next row's cells, each to typed(index, start), which may read it in place and
  // return the byte after it (a separator or line end), or else to cell(index, text) (the
  // text lasts until the next cell); how many there were, 0 at the end of the text. Blank
  // lines come before rows.
  template <class T, class F> std::size_t Row(T&& typed, F&& cell) {
    while (FP < FEnd && (*FP == ' ' || *FP == '\t' || *FP == '\r' || *FP == '\n')) ++FP;
    if (FP == FEnd) return 0;
    for (std::size_t n = 0;; ++n) {
      while (FP < FEnd && (*FP == ' ' || *FP == '\t')) ++FP;
      if (FP == FEnd) {  // after a separator at the end of the text
        cell(n, std::string_view());
        return n + 1;
      }
      bool last;
      const char* start = FP;
      if (const char* end = typed(n, FP)) {
        FP = end + 1;
        if (*end != ',') return n + 1;
        continue;
      }
      if (*FP == '"') {
        cell(n, Quoted(last));
      } else {
        const char* b = FP;
        FP = ScanUnquoted(FP);
        if (FP < FEnd && (*FP == '"' || *FP == 0)) Leave();
        const char* e = FP;
        while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
        last = FP == FEnd || *FP != ',';
        if (FP < FEnd) ++FP;
        cell(n, std::string_view(b, static_cast<std::size_t>(e - b)));
      }
      // A cell near the general reader's limit is left to it, which names the fault.
      if (static_cast<std::size_t>(FP - start) >= MaxCsvCellBytes - 64) Leave();
      if (last) return n + 1;
    }
  }

  // A quoted cell from its opening quote, doubled quotes made single; `last` when it ends
  // its row.
  std::string_view Quoted(bool& last) {
    const char* b = ++FP;
    const char* q = static_cast<const char*>(std::memchr(FP, '"', static_cast<std::size_t>(FEnd - FP)));
    if (!q) Leave();
    std::string_view text(b, static_cast<std::size_t>(q - b));
    FP = q + 1;
    if (FP < FEnd && *FP == '"') {  // doubled quotes: the cell is copied
      FQuoted.assign(b, q + 1);
      for (;;) {
        const char* start = ++FP;
        q = static_cast<const char*>(std::memchr(FP, '"', static_cast<std::size_t>(FEnd - FP)));
        if (!q) Leave();
        FQuoted.append(start, q);
        FP = q + 1;
        if (FP == FEnd || *FP != '"') break;
        FQuoted += '"';
      }
      text = FQuoted;
    }
    if (std::memchr(text.data(), 0, text.size())) Leave();
    if (FP == FEnd) return last = true, text;
    if (*FP == ',') return ++FP, last = false, text;
    if (*FP != '\r' && *FP != '\n') Leave();
    ++FP;
    last = true;
    return text;
  }

  void Number(std::string_view text, float& v) {
    // Short decimals straight from the text when it has the bytes to read them in place.
    if (!text.empty() && text.data() >= FBegin && FEnd - text.data() >= 20)
      if (const char* end = ParseShortSingle(text.data(), v); end == text.data() + text.size()) return;
    if (!CsvSingle(text, v)) Leave();
  }

  void HeaderCell(std::size_t cell, std::string_view text) {
    std::string key(Trim(text));
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    int column = -1;
    for (int i = 0; i < kColumns; ++i)
      if (key == kColumnNames[static_cast<std::size_t>(i)]) column = i;
    if (column >= 0) {
      if (FColumn[static_cast<std::size_t>(column)] >= 0) Leave();
      FColumn[static_cast<std::size_t>(column)] = static_cast<int>(cell);
    }
    FCellOf.push_back(column);
  }

  // The high bit of each zero byte of v (and maybe of bytes after the first such).
  static std::uint64_t ZeroByte(std::uint64_t v) { return (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull; }

  // The bytes that end an unquoted cell's scan.
  static constexpr std::array<bool, 256> kStops = [] {
    std::array<bool, 256> stops{};
    for (const unsigned char c : {',', '\r', '\n', '"', '\0'}) stops[c] = true;
    return stops;
  }();

  TMarkerList& FMarkers;
  const char* FBegin;
  const char* FP;
  const char* FEnd;
  std::array<int, kColumns> FColumn;  // cell index of each known column, -1 when absent
  std::vector<int> FCellOf;           // known column of each header cell, -1 for others
  std::string FQuoted;                // the last quoted cell with doubled quotes
  std::string FName;                  // the row's name when it was such a cell
  bool FUsualColumns = false;         // every column a known one (rows may take ReadUsualRow)
};

}  // namespace

void MarkerText::LoadCsvMarkersGeneral(TMarkerList& markers, std::string_view text, const std::string& fileName) {
  ClearMarkers(markers);
  // A marker row takes at least 16 bytes ("0,0,0,2000-01-01"): never short, untouched beyond.
  markers.Reserve(text.size() / 16 + 1);
  TCsvReader reader(markers, fileName);
  reader.Feed(text.data(), text.size());
  reader.Finish();
}

void LoadCsvMarkersFromText(TMarkerList& markers, std::string_view text, const std::string& fileName) {
  ClearMarkers(markers);
  std::string_view csv = text;
  if (csv.size() >= 3 && std::memcmp(csv.data(), "\xEF\xBB\xBF", 3) == 0) csv.remove_prefix(3);
  // One pass where the text allows; anything it leaves (a fault among others) is read again
  // from the start by the general reader, which has the last word.
  markers.Reserve(text.size() / 16 + 1);
  try {
    return TCsvOnePass(markers, csv.data(), csv.data() + csv.size()).Read();
  } catch (const TLeaveToGeneral&) {
  }
  MarkerText::LoadCsvMarkersGeneral(markers, text, fileName);
}

void LoadCsvMarkersFromStream(TMarkerList& markers, TStream& stream, const std::string& fileName,
                              std::size_t blockBytes) {
  ClearMarkers(markers);
  TCsvReader reader(markers, fileName);
  std::string block(std::max<std::size_t>(blockBytes, 1), '\0');
  while (const std::int64_t n = stream.Read(block.data(), static_cast<std::int64_t>(block.size()))) {
    // Room for the rows this block can hold, grown geometrically (names too, when there is
    // a name column): what is reserved follows what is read.
    if (const std::size_t need = markers.Items().size() + static_cast<std::size_t>(n) / 16 + 1;
        markers.Items().capacity() < need)
      markers.Reserve(std::max(need, markers.Items().capacity() * 2));
    reader.Feed(block.data(), static_cast<std::size_t>(n));
  }
  reader.Finish();
}

// ---------------------------------------------------------------------------------------
// GeoJSON

namespace {

namespace sj = simdjson::ondemand;

class TGeoJsonReader {
public:
  TGeoJsonReader(TMarkerList& markers, const std::string& fileName) : FMarkers(markers), FFileName(fileName) {}

  std::size_t Read(std::string_view text, std::size_t readableBeyond) {
    std::size_t bom = 0;
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) bom = 3;
    FBase = bom;
    text.remove_prefix(bom);
    // simdjson reads up to SIMDJSON_PADDING bytes past the end (whatever they hold): read in
    // place when the caller vouches for them, from a padded copy otherwise. Its own buffers
    // grow with the text, never beyond.
    simdjson::padded_string copy;
    simdjson::padded_string_view json;
    if (readableBeyond >= simdjson::SIMDJSON_PADDING) {
      json = simdjson::padded_string_view(text.data(), text.size(), text.size() + readableBeyond);
    } else {
      copy = simdjson::padded_string(text);
      json = copy;
    }
    FJson = std::string_view(json.data(), json.size());
    sj::parser parser;
    try {
      if (const auto error = parser.iterate(json).get(FDoc)) throw simdjson::simdjson_error(error);
      FIterating = true;
      ReadCollection();
    } catch (const simdjson::simdjson_error& e) {
      Fail(simdjson::error_message(e.error()));
    }
    return FSkipped;
  }

private:
  void ReadCollection() {
    sj::object root;
    if (const auto error = FDoc.get_object().get(root)) {
      if (error == simdjson::INCORRECT_TYPE) Fail("not a GeoJSON FeatureCollection (not an object)");
      // A document that does not end where its root object does is refused as a whole;
      // the text after a complete root value is where it went wrong.
      if (error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT)
        if (const std::size_t after = TextAfterRoot()) FailAt(after, "text after the FeatureCollection");
      throw simdjson::simdjson_error(error);
    }
    bool sawType = false, sawFeatures = false;
    for (auto field : root) {
      const std::string_view key = field.unescaped_key();
      if (key == "type") {
        if (std::string_view(field.value().get_string()) != "FeatureCollection")
          Fail("not a GeoJSON FeatureCollection (\"type\" is not \"FeatureCollection\")");
        sawType = true;
      } else if (key == "features") {
        for (sj::value feature : field.value().get_array()) ReadFeature(feature);
        sawFeatures = true;
      }
    }
    if (!sawType) Fail("not a GeoJSON FeatureCollection (no \"type\")");
    if (!sawFeatures) Fail("no \"features\"");
    const char* rest;
    if (!FDoc.current_location().get(rest)) Fail("text after the FeatureCollection");
  }

  // Members are read in the order they come (the reader never goes back in the text):
  // geometry and properties are gathered, then checked once the feature ends.
  void ReadFeature(sj::value value) {
    sj::object feature;
    if (value.get_object().get(feature)) Fail("a feature is not an object");
    bool sawType = false, sawGeometry = false, points = false;
    TMarkerPosition m;
    std::string_view name, date;
    bool sawKind = false, sawDate = false;
    FPoints.clear();
    for (auto field : feature) {
      const std::string_view key = field.unescaped_key();
      if (key == "type") {
        std::string_view type;
        if (field.value().get_string().get(type) || type != "Feature") Fail("a feature's \"type\" is not \"Feature\"");
        sawType = true;
      } else if (key == "geometry") {
        sawGeometry = true;
        points = ReadGeometry(field.value());
      } else if (key == "properties") {
        sj::value properties = field.value();
        if (properties.is_null()) continue;
        sj::object object;
        if (properties.get_object().get(object)) Fail("\"properties\" is not an object");
        for (auto property : object) {
          const std::string_view pkey = property.unescaped_key();
          if (pkey == "kind") {
            std::int64_t kind;
            if (property.value().get_int64().get(kind) || kind < INT32_MIN || kind > INT32_MAX)
              Fail("property \"kind\" is not an integer");
            m.Kind = static_cast<std::uint8_t>(kind);
            sawKind = true;
          } else if (pkey == "date") {
            date = GetString(property.value(), "date");
            if (!ParseAnyDate(date, m.MarkerDate)) Fail("invalid date " + Quote(date.data(), date.data() + date.size()));
            sawDate = true;
          } else if (pkey == "name") {
            sj::value v = property.value();
            if (!v.is_null()) name = GetString(v, "name");
          }
        }
      }
    }
    if (!sawType) Fail("missing member \"type\" of a feature");
    if (!sawGeometry) Fail("missing member \"geometry\" of a feature");
    if (!points) return void(++FSkipped);
    if (!sawKind) Fail("missing property \"kind\"");
    if (!sawDate) Fail("missing property \"date\"");
    for (const auto& [lon, lat] : FPoints) {
      m.Longitude = lon;
      m.Latitude = lat;
      FMarkers.Add() = m;
      if (!name.empty()) FMarkers.SetName(FMarkers.Count() - 1, std::string(name));
    }
  }

  // A string property; a string whose escapes do not make text (a lone surrogate) is named
  // as such, not as something other than a string.
  std::string_view GetString(sj::value value, const char* what) {
    std::string_view text;
    const auto error = value.get_string().get(text);
    if (!error) return text;
    sj::json_type type;
    if (!value.type().get(type) && type == sj::json_type::string)
      Fail(Format("property \"%s\" is not valid UTF-16 text (an escape such as a lone surrogate)", what));
    Fail(Format("property \"%s\" is not a string", what));
  }

  // A value where a coordinate belongs that reads as no finite double: NaN, Infinity, a
  // number out of range. Its text is kept for the message; false for other values.
  bool NotFinite(sj::value& value) {
    const std::string_view raw = value.raw_json_token();
    std::size_t n = 0;
    while (n < raw.size() && n < 64 && raw[n] != ',' && raw[n] != ']' && raw[n] != '}' && !IsJsonBlank(raw[n])) ++n;
    if (n == 0 || !std::strchr("+-.0123456789NIin", raw[0]) || raw.substr(0, n) == "null") return false;
    FBadNumber = Quote(raw.data(), raw.data() + n);
    return true;
  }

  static bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // The positions of a Point or MultiPoint into FPoints; false for null and other types.
  bool ReadGeometry(sj::value value) {
    if (value.is_null()) return false;
    sj::object geometry;
    if (value.get_object().get(geometry)) Fail("\"geometry\" is not an object");
    std::string_view type;
    bool sawType = false;
    TShape shape = TShape::None;
    for (auto field : geometry) {
      const std::string_view key = field.unescaped_key();
      if (key == "type") {
        if (field.value().get_string().get(type)) Fail("a geometry's \"type\" is not a string");
        sawType = true;
      } else if (key == "coordinates") {
        shape = ReadCoordinates(field.value());
      }
    }
    if (!sawType) Fail("missing member \"type\" of a geometry");
    const bool point = type == "Point", multi = type == "MultiPoint";
    if (!point && !multi) return false;
    if (shape == TShape::None) Fail("missing member \"coordinates\" of a geometry");
    if (shape == TShape::NotFinite) Fail("a coordinate is not a finite number " + FBadNumber);
    if (shape == TShape::BadPosition) Fail("a position is not two or more finite numbers");
    if (point ? shape != TShape::Position : (shape != TShape::Positions && shape != TShape::Empty))
      Fail(std::string("the coordinates are not those of a ") + (point ? "Point" : "MultiPoint"));
    return true;
  }

  enum class TShape { None, Empty, Position, Positions, BadPosition, NotFinite, Other };

  // Coordinates of any geometry: one position, a list of positions (kept in FPoints), or
  // something deeper (left unread).
  TShape ReadCoordinates(sj::value value) {
    sj::array array;
    if (value.get_array().get(array)) return TShape::Other;
    TShape shape = TShape::Empty;
    float v[2];
    int n = 0;
    for (sj::value x : array) {
      sj::json_type t;
      if (x.type().get(t)) return NotFinite(x) ? TShape::NotFinite : TShape::Other;
      if (t == sj::json_type::number) {
        if (shape != TShape::Empty && shape != TShape::Position) return TShape::Other;
        shape = TShape::Position;
        double d;
        if (x.get_double().get(d)) return NotFinite(x) ? TShape::NotFinite : TShape::Other;
        if (n < 2) {
          v[n] = static_cast<float>(d);
          if (!std::isfinite(v[n])) return TShape::BadPosition;
        }
        ++n;
      } else if (t == sj::json_type::array) {
        if (shape != TShape::Empty && shape != TShape::Positions) return TShape::Other;
        shape = TShape::Positions;
        if (const TShape read = ReadPosition(x.get_array()); read != TShape::Position) return read;
      } else {
        return TShape::Other;
      }
    }
    if (shape == TShape::Position) {
      if (n < 2) return TShape::BadPosition;
      FPoints.emplace_back(v[0], v[1]);
    }
    return shape;
  }

  // [longitude, latitude, ...]: numbers after the second (altitude) are ignored.
  TShape ReadPosition(sj::array array) {
    float v[2];
    int n = 0;
    for (sj::value x : array) {
      double d;
      if (x.get_double().get(d)) return NotFinite(x) ? TShape::NotFinite : TShape::BadPosition;
      if (n < 2) {
        v[n] = static_cast<float>(d);
        if (!std::isfinite(v[n])) return TShape::BadPosition;
      }
      ++n;
    }
    if (n < 2) return TShape::BadPosition;
    FPoints.emplace_back(v[0], v[1]);
    return TShape::Position;
  }

  // The offset of a second JSON value after a complete first one, or 0 when there is none.
  std::size_t TextAfterRoot() const {
    sj::parser parser;
    sj::document_stream stream;
    if (parser.iterate_many(FJson.data(), FJson.size(), std::max<std::size_t>(FJson.size(), 1 << 16)).get(stream))
      return 0;
    auto it = stream.begin();
    if (!(it != stream.end()) || it.error() || it.current_index() != 0) return 0;
    ++it;
    return it != stream.end() ? it.current_index() : 0;
  }

  [[noreturn]] void Fail(const std::string& what) {
    std::size_t offset = FJson.size();
    const char* at;
    if (FIterating && !FDoc.current_location().get(at) && at >= FJson.data() && at <= FJson.data() + FJson.size())
      offset = static_cast<std::size_t>(at - FJson.data());
    FailAt(offset, what);
  }

  [[noreturn]] void FailAt(std::size_t offset, const std::string& what) {
    throw EInOutError(Format("%s: byte %zu: %s", FFileName.c_str(), FBase + offset, what.c_str()));
  }

  TMarkerList& FMarkers;
  const std::string& FFileName;
  std::string_view FJson;  // the text simdjson reads
  sj::document FDoc;
  bool FIterating = false;  // FDoc holds the document
  std::size_t FBase = 0;
  std::size_t FSkipped = 0;
  std::vector<std::pair<float, float>> FPoints;  // positions of the current feature
  std::string FBadNumber;                       // the coordinate that is not a finite number
};

}  // namespace

// ---------------------------------------------------------------------------------------
// GeoJSON, one pass

namespace {


bool IsJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Strict JSON read front to back, each value once: the calls say what is expected next
// and leave the text to the general reader (TLeaveToGeneral) when it is not there.
class TJsonCursor {
public:
  TJsonCursor(const char* b, const char* e) : FP(b), FEnd(e) {}

  bool AtEnd() {
    SkipSpace();
    return FP == FEnd;
  }

  // The next byte after blanks (not consumed).
  char Peek() {
    SkipSpace();
    if (FP == FEnd) Leave();
    return *FP;
  }

  bool TakeNull() {
    if (Peek() != 'n') return false;
    Literal("null");
    return true;
  }

  // The members of the object that comes next: member(key) reads or skips each value.
  // The key's text lasts until the value's first string is read.
  template <class F> void Object(F&& member) {
    if (Peek() != '{') Leave();
    ++FP;
    if (Peek() == '}') return void(++FP);
    ObjectRest(member);
  }

  // The members after those an Opening took (at least one), as Object gives them.
  template <class F> void ObjectRest(F&& member) {
    if (++FDepth > kMaxDepth) Leave();
    for (;;) {
      if (Peek() != '"') Leave();
      const std::string_view key = String(FKey);
      if (Peek() != ':') Leave();
      ++FP;
      member(key);
      const char c = Peek();
      ++FP;
      if (c == '}') break;
      if (c != ',') Leave();
    }
    --FDepth;
  }

  // The elements of the array that comes next: element() reads or skips each one and
  // returns false when the rest are only to be skipped.
  template <class F> void Array(F&& element) {
    if (Peek() != '[') Leave();
    ++FP;
    if (Peek() == ']') return void(++FP);
    if (++FDepth > kMaxDepth) Leave();
    bool reading = true;
    for (;;) {
      if (reading)
        reading = element();
      else
        Skip();
      const char c = Peek();
      ++FP;
      if (c == ']') break;
      if (c != ',') Leave();
    }
    --FDepth;
  }

  // The exact bytes of `text` next, without blanks before them: taken when there.
  bool Opening(std::string_view text) {
    if (static_cast<std::size_t>(FEnd - FP) < text.size() || std::memcmp(FP, text.data(), text.size()) != 0) return false;
    FP += text.size();
    return true;
  }

  // The next n bytes as they are (nullptr, nothing taken, when fewer are left).
  const char* Take(std::size_t n) {
    if (static_cast<std::size_t>(FEnd - FP) < n) return nullptr;
    const char* p = FP;
    FP += n;
    return p;
  }

  // A place to come back to (the depth is the same there).
  using TMark = const char*;
  TMark Mark() const { return FP; }
  void Reset(TMark mark) { FP = mark; }

  bool IsArray() { return Peek() == '['; }
  bool IsNumber() {
    const char c = Peek();
    return c == '-' || static_cast<unsigned>(c - '0') < 10;
  }

  // The string that comes next, unescaped: a view of the text when it has no escapes,
  // of `scratch` otherwise.
  std::string_view String(std::string& scratch) {
    if (Peek() != '"') Leave();
    const char* start = ++FP;
    // Eight bytes at a time to the first quote, backslash, control or non-ASCII byte.
    while (FEnd - FP >= 8) {
      const std::uint64_t w = Load8(FP);
      const std::uint64_t stop = HasZeroByte(w ^ 0x2222222222222222ull) | HasZeroByte(w ^ 0x5C5C5C5C5C5C5C5Cull) |
                                 ((w - 0x2020202020202020ull) & ~w & 0x8080808080808080ull) |
                                 (w & 0x8080808080808080ull);
      if (stop) {
        FP += __builtin_ctzll(stop) >> 3;
        break;
      }
      FP += 8;
    }
    bool ascii = true;
    for (;; ++FP) {
      if (FP == FEnd) Leave();
      const auto c = static_cast<unsigned char>(*FP);
      if (c == '"') break;
      if (c == '\\') return Unescape(start, scratch);
      if (c < 0x20) Leave();
      if (c >= 0x80) ascii = false;
    }
    const std::string_view s(start, static_cast<std::size_t>(FP - start));
    ++FP;
    if (!ascii && !simdjson::validate_utf8(s.data(), s.size())) Leave();
    return s;
  }

  // The number that comes next as the nearest double (-0 keeps its sign). Short decimals
  // are exact in one division; other forms of up to 19 digits go to fast_float (both round
  // correctly, as the general reader does); longer ones and huge or tiny exponents are left.
  double Double() {
    SkipSpace();
    double value;
    if (FEnd - FP >= 20) {
      std::uint64_t m;
      unsigned fraction;
      bool negative;
      if (const char* end = ScanShortDecimal<true>(FP, m, fraction, negative);
          end && *end != 'e' && *end != 'E') {
        FP = end;
        AfterScalar();
        value = static_cast<double>(m) / kPow10d[fraction];
        return negative ? -value : value;
      }
    }
    const char* start = FP;
    int digits = 0, exponent = 0;
    ScanNumber(digits, exponent);
    if (digits > 19 || exponent > 280 || exponent < -280) Leave();
    const auto r = fast_float::from_chars(start, FP, value);
    if (r.ec != std::errc() || r.ptr != FP || !std::isfinite(value) || (value == 0 && digits > 0)) Leave();
    if (value != 0 && std::abs(value) < 1e-300) Leave();  // near underflow
    AfterScalar();
    return value;
  }

  // An integer that comes next within 32 bits (no fraction, no exponent; -0 is 0).
  std::int32_t Int32() {
    SkipSpace();
    const char* p = FP;
    const bool negative = p < FEnd && *p == '-';
    p += negative;
    std::int64_t v = 0;
    const char* digits = p;
    while (p < FEnd && static_cast<unsigned>(*p - '0') < 10 && p - digits < 11) v = v * 10 + (*p++ - '0');
    const std::ptrdiff_t n = p - digits;
    if (n == 0 || n > 10 || (n > 1 && *digits == '0')) Leave();
    if (p < FEnd && (*p == '.' || *p == 'e' || *p == 'E' || static_cast<unsigned>(*p - '0') < 10)) Leave();
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) Leave();
    FP = p;
    AfterScalar();
    return static_cast<std::int32_t>(v);
  }

  // Any value, checked as strict JSON.
  void Skip() {
    switch (Peek()) {
      case '{': return Object([&](std::string_view) { Skip(); });
      case '[': return Array([&] {
        Skip();
        return true;
      });
      case '"': return void(String(FSkipped));
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: {
        int digits = 0, exponent = 0;
        ScanNumber(digits, exponent);
        AfterScalar();
      }
    }
  }

private:
  static constexpr int kMaxDepth = 256;
  static constexpr double kPow10d[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};

  static std::uint64_t HasZeroByte(std::uint64_t v) {
    return (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
  }

  void SkipSpace() {
    while (FP < FEnd && IsJsonSpace(*FP)) ++FP;
  }

  void Literal(std::string_view word) {
    if (static_cast<std::size_t>(FEnd - FP) < word.size() || std::memcmp(FP, word.data(), word.size()) != 0) Leave();
    FP += word.size();
    AfterScalar();
  }

  // A number, read by the JSON grammar: its count of significant digits and its exponent
  // (roughly: the written one, for the range check).
  void ScanNumber(int& digits, int& exponent) {
    const auto digit = [&] { return FP < FEnd && static_cast<unsigned>(*FP - '0') < 10; };
    if (FP < FEnd && *FP == '-') ++FP;
    if (!digit()) Leave();
    bool leading = true;
    const auto count = [&] {
      if (*FP != '0') leading = false;
      if (!leading) ++digits;
      ++FP;
    };
    if (*FP == '0') {
      ++FP;
      if (digit()) Leave();
    } else {
      while (digit()) count();
    }
    if (FP < FEnd && *FP == '.') {
      ++FP;
      if (!digit()) Leave();
      while (digit()) count();
    }
    if (FP < FEnd && (*FP == 'e' || *FP == 'E')) {
      ++FP;
      bool negative = false;
      if (FP < FEnd && (*FP == '+' || *FP == '-')) negative = *FP++ == '-';
      if (!digit()) Leave();
      int e = 0;
      while (digit()) {
        if (e < 100000) e = e * 10 + (*FP - '0');
        ++FP;
      }
      exponent = negative ? -e : e;
    }
  }

  // What may follow a number or a literal: a blank, a separator, a closing bracket.
  void AfterScalar() {
    if (FP < FEnd && !IsJsonSpace(*FP) && *FP != ',' && *FP != ']' && *FP != '}') Leave();
  }

  static void AppendUtf8(std::string& s, std::uint32_t c) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  std::uint32_t Hex4() {
    if (FEnd - FP < 4) Leave();
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *FP++;
      const unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : 16u;
      if (d == 16) Leave();
      v = v * 16 + d;
    }
    return v;
  }

  // The rest of a string with escapes, from its start, into scratch. Surrogates only in
  // pairs; \u0000 is left to the general reader.
  std::string_view Unescape(const char* start, std::string& scratch) {
    scratch.assign(start, FP);
    bool ascii = true;
    for (;;) {
      if (FP == FEnd) Leave();
      const auto c = static_cast<unsigned char>(*FP++);
      if (c == '"') break;
      if (c < 0x20) Leave();
      if (c >= 0x80) ascii = false;
      if (c != '\\') {
        scratch += static_cast<char>(c);
        continue;
      }
      if (FP == FEnd) Leave();
      switch (*FP++) {
        case '"': scratch += '"'; break;
        case '\\': scratch += '\\'; break;
        case '/': scratch += '/'; break;
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'u': {
          std::uint32_t u = Hex4();
          if (u == 0 || (u >= 0xDC00 && u <= 0xDFFF)) Leave();
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (FEnd - FP < 2 || FP[0] != '\\' || FP[1] != 'u') Leave();
            FP += 2;
            const std::uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Leave();
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(scratch, u);
          break;
        }
        default: Leave();
      }
    }
    if (!ascii && !simdjson::validate_utf8(start, static_cast<std::size_t>(FP - 1 - start))) Leave();
    return scratch;
  }

  const char* FP;
  const char* FEnd;
  int FDepth = 0;
  std::string FKey, FSkipped;
};

// The GeoJSON reader's rules (TGeoJsonReader) on TJsonCursor: the same markers in the same
// order and the same count of skipped features, from one pass over the text. Whatever
// would be a fault is left to the general reader, which names it.
class TGeoJsonOnePass {
public:
  TGeoJsonOnePass(TMarkerList& markers, const char* b, const char* e) : FMarkers(markers), FJson(b, e) {}

  std::size_t Read() {
    bool sawType = false, sawFeatures = false;
    if (FJson.Peek() != '{') Leave();
    FJson.Object([&](std::string_view key) {
      if (key == "type") {
        if (FJson.String(FText) != "FeatureCollection") Leave();
        sawType = true;
      } else if (key == "features") {
        FJson.Array([&] {
          if (!ReadUsualFeature()) ReadFeature();
          return true;
        });
        sawFeatures = true;
      } else {
        FJson.Skip();
      }
    });
    if (!sawType || !sawFeatures || !FJson.AtEnd()) Leave();
    return FSkipped;
  }

private:
  enum class TShape { None, Empty, Position, Positions, BadPosition, NotFinite, Other };

  // The usual feature, {"type":"Feature","properties":{"name":NAME,"kind":KIND,"date":
  // "yyyy-mm-dd"},"geometry":{"type":"Point","coordinates":[LON,LAT]}} with no blanks
  // (the name may be left out), read straight through: what ReadFeature would read from
  // it. False, with nothing read, for any other form.
  bool ReadUsualFeature() {
    const TJsonCursor::TMark start = FJson.Mark();
    TMarkerPosition m;
    bool named = false;
    if (!FJson.Opening(R"({"type":"Feature","properties":{")")) return false;
    if (FJson.Opening(R"(name":)")) {
      if (FJson.Peek() != '"') return FJson.Reset(start), false;
      FName.assign(FJson.String(FText));
      named = true;
      if (!FJson.Opening(R"(,"kind":)")) return FJson.Reset(start), false;
    } else if (!FJson.Opening(R"(kind":)")) {
      return FJson.Reset(start), false;
    }
    if (!FJson.IsNumber()) return FJson.Reset(start), false;
    m.Kind = static_cast<std::uint8_t>(FJson.Int32());
    const char* date;
    if (!FJson.Opening(R"(,"date":")") || !(date = FJson.Take(11)) || date[10] != '"' ||
        !ShortIsoDate(date, m.MarkerDate) ||
        !FJson.Opening(R"(},"geometry":{"type":"Point","coordinates":[)") || !FJson.IsNumber())
      return FJson.Reset(start), false;
    m.Longitude = static_cast<float>(FJson.Double());
    if (!FJson.Opening(",") || !FJson.IsNumber()) return FJson.Reset(start), false;
    m.Latitude = static_cast<float>(FJson.Double());
    if (!FJson.Opening("]}}") || !std::isfinite(m.Longitude) || !std::isfinite(m.Latitude))
      return FJson.Reset(start), false;
    AddNamed(m, named ? std::string_view(FName) : std::string_view());
    return true;
  }

  void ReadFeature() {
    if (FJson.Peek() != '{') Leave();
    bool sawType = false, sawGeometry = false, points = false;
    bool sawKind = false, sawDate = false, named = false;
    TMarkerPosition m;
    FPoints.clear();
    const auto member = [&](std::string_view key) {
      if (key == "type") {
        if (FJson.String(FText) != "Feature") Leave();
        sawType = true;
      } else if (key == "geometry") {
        sawGeometry = true;
        points = ReadGeometry();
      } else if (key == "properties") {
        if (FJson.TakeNull()) return;
        if (FJson.Peek() != '{') Leave();
        FJson.Object([&](std::string_view pkey) {
          if (pkey == "kind") {
            m.Kind = static_cast<std::uint8_t>(FJson.Int32());
            sawKind = true;
          } else if (pkey == "date") {
            if (!ParseAnyDate(FJson.String(FText), m.MarkerDate)) Leave();
            sawDate = true;
          } else if (pkey == "name") {
            if (FJson.TakeNull()) return;
            const std::string_view name = FJson.String(FText);
            FName.assign(name);
            named = true;
          } else {
            FJson.Skip();
          }
        });
      } else {
        FJson.Skip();
      }
    };
    // The usual opening as the first member and its separator, or any members.
    if (FJson.Opening(R"({"type":"Feature",)")) {
      sawType = true;
      FJson.ObjectRest(member);
    } else {
      FJson.Object(member);
    }
    if (!sawType || !sawGeometry) Leave();
    if (!points) return void(++FSkipped);
    if (!sawKind || !sawDate) Leave();
    for (const auto& [lon, lat] : FPoints) {
      m.Longitude = lon;
      m.Latitude = lat;
      AddNamed(m, named ? std::string_view(FName) : std::string_view());
    }
  }

  void AddNamed(const TMarkerPosition& m, std::string_view name) {
    if (!name.empty() && !FNamesReserved) FMarkers.ReserveNames(FMarkers.Items().capacity()), FNamesReserved = true;
    FMarkers.AddNamed(m, name);
  }

  bool ReadGeometry() {
    if (FJson.TakeNull()) return false;
    if (FJson.Peek() != '{') Leave();
    bool sawType = false, point = false, multi = false;
    TShape shape = TShape::None;
    const auto member = [&](std::string_view key) {
      if (key == "type") {
        const std::string_view type = FJson.String(FText);
        point = type == "Point";
        multi = type == "MultiPoint";
        sawType = true;
      } else if (key == "coordinates") {
        shape = ReadCoordinates();
      } else {
        FJson.Skip();
      }
    };
    if (FJson.Opening(R"({"type":"Point",)")) {
      point = sawType = true;
      FJson.ObjectRest(member);
    } else {
      FJson.Object(member);
    }
    if (!sawType) Leave();
    if (!point && !multi) return false;
    if (point ? shape != TShape::Position : (shape != TShape::Positions && shape != TShape::Empty)) Leave();
    return true;
  }

  TShape ReadCoordinates() {
    if (!FJson.IsArray()) return FJson.Skip(), TShape::Other;
    TShape shape = TShape::Empty;
    float v[2];
    int n = 0;
    TShape early = TShape::None;
    FJson.Array([&] {
      if (FJson.IsNumber()) {
        if (shape != TShape::Empty && shape != TShape::Position) return FJson.Skip(), early = TShape::Other, false;
        shape = TShape::Position;
        const double d = FJson.Double();
        if (n < 2) {
          v[n] = static_cast<float>(d);
          if (!std::isfinite(v[n])) return early = TShape::BadPosition, false;
        }
        ++n;
        return true;
      }
      if (FJson.IsArray()) {
        if (shape != TShape::Empty && shape != TShape::Positions) return FJson.Skip(), early = TShape::Other, false;
        shape = TShape::Positions;
        if (const TShape read = ReadPosition(); read != TShape::Position) return early = read, false;
        return true;
      }
      return FJson.Skip(), early = TShape::Other, false;
    });
    if (early != TShape::None) return early;
    if (shape == TShape::Position) {
      if (n < 2) return TShape::BadPosition;
      FPoints.emplace_back(v[0], v[1]);
    }
    return shape;
  }

  TShape ReadPosition() {
    float v[2];
    int n = 0;
    TShape early = TShape::None;
    FJson.Array([&] {
      if (!FJson.IsNumber()) return FJson.Skip(), early = TShape::BadPosition, false;
      const double d = FJson.Double();
      if (n < 2) {
        v[n] = static_cast<float>(d);
        if (!std::isfinite(v[n])) return early = TShape::BadPosition, false;
      }
      ++n;
      return true;
    });
    if (early != TShape::None) return early;
    if (n < 2) return TShape::BadPosition;
    FPoints.emplace_back(v[0], v[1]);
    return TShape::Position;
  }

  TMarkerList& FMarkers;
  TJsonCursor FJson;
  std::size_t FSkipped = 0;
  std::vector<std::pair<float, float>> FPoints;
  std::string FText, FName;
  bool FNamesReserved = false;
};

}  // namespace

std::size_t MarkerText::LoadGeoJsonMarkersGeneral(TMarkerList& markers, std::string_view text,
                                                  const std::string& fileName, std::size_t readableBeyond) {
  ClearMarkers(markers);
  return TGeoJsonReader(markers, fileName).Read(text, readableBeyond);
}

std::size_t LoadGeoJsonMarkersFromText(TMarkerList& markers, std::string_view text, const std::string& fileName,
                                       std::size_t readableBeyond) {
  ClearMarkers(markers);
  std::string_view json = text;
  if (json.size() >= 3 && std::memcmp(json.data(), "\xEF\xBB\xBF", 3) == 0) json.remove_prefix(3);
  // One pass where the text allows; anything it leaves (a fault among others) is read again
  // from the start by the general reader, which has the last word.
  if (json.size() < std::numeric_limits<std::uint32_t>::max()) {
    // A marker takes well over 32 bytes of GeoJSON: room reserved (address space only)
    // for those the text can hold, with growth beyond for densely written MultiPoints.
    markers.Reserve(json.size() / 32 + 1);
    try {
      // The general reader refuses a text with invalid UTF-8 anywhere (an escape next to a
      // stray byte in a name among others): checked once for the whole text.
      if (!ValidUtf8(json)) Leave();
      return TGeoJsonOnePass(markers, json.data(), json.data() + json.size()).Read();
    } catch (const TLeaveToGeneral&) {
    }
  }
  return MarkerText::LoadGeoJsonMarkersGeneral(markers, text, fileName, readableBeyond);
}
