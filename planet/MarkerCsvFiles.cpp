// CSV marker files: read through libcsv, with a one-pass reader in front for text in memory
// (the usual rows read straight from the bytes; anything else, faults among them, left to the
// general reader).
#include <csv.h>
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
#include "MarkerFileScanners.h"

using namespace nuv;

using namespace MarkerText;

namespace {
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
