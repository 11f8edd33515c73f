// Marker files written by other tools: CSV through libcsv, GeoJSON through simdjson.
#include <csv.h>
#include <fast_float/fast_float.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <Nuv/BaseClasses.h>
#include "MarkerText.h"
#include "PlanetData.h"

using namespace nuv;

using namespace MarkerText;

namespace {

bool IsDigit(char c) { return static_cast<unsigned>(c - '0') < 10; }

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
      case kLatitude: good = Single(cell, r.FPending.Latitude); break;
      case kLongitude: good = Single(cell, r.FPending.Longitude); break;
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

  // Straight from the cell: the declared reader's exact path for short decimals, fast_float
  // for other forms; what it refuses (a leading '+', say) gets the shared reader's verdict.
  static bool Single(std::string_view s, float& v) {
    s = Trim(s);
    const char* e = s.data() + s.size();
    if (ParseSingleFast(s.data(), e, v) == e && !s.empty()) return true;
    const auto r = fast_float::from_chars(s.data(), e, v);
    if (r.ec == std::errc() && r.ptr == e) return std::isfinite(v);
    return ParseSingleSlow(s.data(), e, v);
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

void LoadCsvMarkersFromText(TMarkerList& markers, std::string_view text, const std::string& fileName) {
  ClearMarkers(markers);
  // A marker row takes at least 16 bytes ("0,0,0,2000-01-01"): never short, untouched beyond.
  markers.Reserve(text.size() / 16 + 1);
  TCsvReader reader(markers, fileName);
  reader.Feed(text.data(), text.size());
  reader.Finish();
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

std::size_t LoadGeoJsonMarkersFromText(TMarkerList& markers, std::string_view text, const std::string& fileName,
                                       std::size_t readableBeyond) {
  ClearMarkers(markers);
  return TGeoJsonReader(markers, fileName).Read(text, readableBeyond);
}
