// Marker files written by other tools: CSV through libcsv, GeoJSON through simdjson.
#include <csv.h>
#include <fast_float/fast_float.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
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

class TCsvReader {
public:
  TCsvReader(TMarkerList& markers, const std::string& fileName) : FMarkers(markers), FFileName(fileName) {
    FColumn.fill(-1);
  }

  // Reads the whole text in large blocks, tracking no lines; a file that fails anywhere is
  // read again line by line from the start (the same rows in the same order), which finds
  // the line of the fault for the message.
  static void Read(TMarkerList& markers, std::string_view text, const std::string& fileName) {
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
    // A marker row takes at least 16 bytes ("0,0,0,2000-01-01"): never short, untouched beyond.
    markers.Reserve(text.size() / 16 + 1);
    if (TCsvReader(markers, fileName).ReadFast(text)) return;
    ClearMarkers(markers);
    markers.Reserve(text.size() / 16 + 1);
    TCsvReader(markers, fileName).ReadByLine(text);
  }

private:
  struct TParser {
    csv_parser P;
    TParser() {
      if (csv_init(&P, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
    }
    ~TParser() { csv_free(&P); }
    TParser(const TParser&) = delete;
    TParser& operator=(const TParser&) = delete;
  };

  // False at the first fault, with the rows before it read.
  bool ReadFast(std::string_view text) {
    TParser parser;
    constexpr std::size_t kBlock = 1 << 16;
    for (std::size_t at = 0; at < text.size(); at += kBlock) {
      const std::size_t n = std::min(kBlock, text.size() - at);
      if (csv_parse(&parser.P, text.data() + at, n, OnFastField, OnFastRow, this) != n || !FError.empty())
        return false;
    }
    return csv_fini(&parser.P, OnFastField, OnFastRow, this) == 0 && FError.empty();
  }

  void ReadByLine(std::string_view text) {
    TParser parser;
    // Fed one line at a time so that every row and error knows its line.
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* next = eol ? eol + 1 : end;
      if (FRowLine == 0) FRowLine = FLine;
      const auto n = static_cast<std::size_t>(next - p);
      if (csv_parse(&parser.P, p, n, OnField, OnRow, this) != n) Fail(FRowLine, SyntaxError(parser.P));
      if (!FError.empty()) Fail(FErrorLine, FError);
      p = next;
      if (eol) ++FLine;
    }
    if (csv_fini(&parser.P, OnField, OnRow, this) != 0) Fail(FRowLine, SyntaxError(parser.P));
    if (!FError.empty()) Fail(FErrorLine, FError);
  }

  static std::string SyntaxError(csv_parser& parser) {
    return csv_error(&parser) == CSV_EPARSE ? "misplaced or unclosed quote" : csv_strerror(csv_error(&parser));
  }

  // The fast pass converts each cell as it comes, straight from libcsv's buffer; a fault
  // only marks the pass failed (the line-by-line pass words the message).
  static void OnFastField(void* field, std::size_t size, void* self) {
    auto& r = *static_cast<TCsvReader*>(self);
    if (!r.FError.empty()) return;
    const std::string_view cell(field ? static_cast<const char*>(field) : "", field ? size : 0);
    if (!r.FHaveHeader) return r.HeaderCell(cell);
    const int column = r.FField < r.FCellOf.size() ? r.FCellOf[r.FField] : -1;
    ++r.FField;
    switch (column) {
      case kName: r.FRow[kName].assign(cell); break;
      case kLatitude: r.FBad |= !Single(cell, r.FPending.Latitude); break;
      case kLongitude: r.FBad |= !Single(cell, r.FPending.Longitude); break;
      case kKind: {
        const std::string_view kind = Trim(cell);
        std::int32_t k = 0;
        r.FBad |= !ParseInteger(kind.data(), kind.data() + kind.size(), k);
        r.FPending.Kind = static_cast<std::uint8_t>(k);
        break;
      }
      case kDate: r.FBad |= !ParseAnyDate(Trim(cell), r.FPending.MarkerDate); break;
      default: break;
    }
  }

  static void OnFastRow(int, void* self) {
    auto& r = *static_cast<TCsvReader*>(self);
    if (!r.FError.empty()) return;
    if (!r.FHaveHeader) {
      r.EndHeader();
    } else {
      if (r.FBad || r.FField <= r.FLastNeeded) return void(r.FError = "fault");
      std::string& name = r.FRow[kName];
      if (!IsAscii(name) && !ValidUtf8(name)) return void(r.FError = "fault");
      r.FMarkers.Add() = r.FPending;
      if (!name.empty()) r.FMarkers.SetName(r.FMarkers.Count() - 1, name);
      name.clear();
    }
    r.FField = 0;
  }

  static void OnField(void* field, std::size_t size, void* self) {
    auto& r = *static_cast<TCsvReader*>(self);
    if (!r.FError.empty()) return;
    const std::string_view cell(field ? static_cast<const char*>(field) : "", field ? size : 0);
    if (!r.FHaveHeader) return r.HeaderCell(cell);
    if (r.FField < r.FCellOf.size() && r.FCellOf[r.FField] >= 0)
      r.FRow[static_cast<std::size_t>(r.FCellOf[r.FField])].assign(cell);
    ++r.FField;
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
    for (int i = kLatitude; i < kColumns; ++i)
      FLastNeeded = std::max(FLastNeeded, static_cast<std::size_t>(FColumn[static_cast<std::size_t>(i)]));
    if (FColumn[kName] >= 0) FMarkers.ReserveNames(FMarkers.Items().capacity());
    FHaveHeader = true;
  }

  void EndRow() {
    const int line = FRowLine ? FRowLine : FLine;
    for (int i = kLatitude; i < kColumns; ++i)
      if (static_cast<std::size_t>(FColumn[static_cast<std::size_t>(i)]) >= FField)
        return SetError(line, Format("missing %s", kColumnNames[static_cast<std::size_t>(i)]));
    TMarkerPosition m;
    if (!Single(FRow[kLatitude], m.Latitude)) return Invalid(line, kLatitude);
    if (!Single(FRow[kLongitude], m.Longitude)) return Invalid(line, kLongitude);
    const std::string_view kind = Trim(FRow[kKind]);
    std::int32_t k;
    if (!ParseInteger(kind.data(), kind.data() + kind.size(), k)) return Invalid(line, kKind);
    m.Kind = static_cast<std::uint8_t>(k);
    if (!ParseAnyDate(Trim(FRow[kDate]), m.MarkerDate)) return Invalid(line, kDate);
    std::string& name = FRow[kName];
    if (!ValidUtf8(name)) return SetError(line, "name is not UTF-8 " + Quote(name.data(), name.data() + name.size()));
    FMarkers.Add() = m;
    if (!name.empty()) FMarkers.SetName(FMarkers.Count() - 1, std::move(name));
    for (auto& cell : FRow) cell.clear();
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

  void Invalid(int line, int column) {
    const std::string& cell = FRow[static_cast<std::size_t>(column)];
    SetError(line, Format("invalid %s %s", kColumnNames[static_cast<std::size_t>(column)],
                          Quote(cell.data(), cell.data() + cell.size()).c_str()));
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
  std::array<int, kColumns> FColumn;  // cell index of each known column, -1 when absent
  std::vector<int> FCellOf;           // known column of each header cell, -1 for others
  std::array<std::string, kColumns> FRow;
  TMarkerPosition FPending;     // the fast pass's row so far
  bool FBad = false;            // a cell of the fast pass's row did not read
  std::size_t FLastNeeded = 0;  // the last cell index a row needs
  bool FHaveHeader = false;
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
  TCsvReader::Read(markers, text, fileName);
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
            if (property.value().get_string().get(date)) Fail("property \"date\" is not a string");
            if (!ParseAnyDate(date, m.MarkerDate)) Fail("invalid date " + Quote(date.data(), date.data() + date.size()));
            sawDate = true;
          } else if (pkey == "name") {
            sj::value v = property.value();
            if (!v.is_null() && v.get_string().get(name)) Fail("property \"name\" is not a string");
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
    if (shape == TShape::BadPosition) Fail("a position is not two or more finite numbers");
    if (point ? shape != TShape::Position : (shape != TShape::Positions && shape != TShape::Empty))
      Fail(std::string("the coordinates are not those of a ") + (point ? "Point" : "MultiPoint"));
    return true;
  }

  enum class TShape { None, Empty, Position, Positions, BadPosition, Other };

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
      if (x.type().get(t)) return TShape::Other;
      if (t == sj::json_type::number) {
        if (shape != TShape::Empty && shape != TShape::Position) return TShape::Other;
        shape = TShape::Position;
        double d;
        if (x.get_double().get(d)) return TShape::Other;
        if (n < 2) {
          v[n] = static_cast<float>(d);
          if (!std::isfinite(v[n])) return TShape::BadPosition;
        }
        ++n;
      } else if (t == sj::json_type::array) {
        if (shape != TShape::Empty && shape != TShape::Positions) return TShape::Other;
        shape = TShape::Positions;
        if (!ReadPosition(x.get_array())) return TShape::BadPosition;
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
  bool ReadPosition(sj::array array) {
    float v[2];
    int n = 0;
    for (sj::value x : array) {
      double d;
      if (x.get_double().get(d)) return false;
      if (n < 2) {
        v[n] = static_cast<float>(d);
        if (!std::isfinite(v[n])) return false;
      }
      ++n;
    }
    if (n < 2) return false;
    FPoints.emplace_back(v[0], v[1]);
    return true;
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
};

}  // namespace

std::size_t LoadGeoJsonMarkersFromText(TMarkerList& markers, std::string_view text, const std::string& fileName,
                                       std::size_t readableBeyond) {
  ClearMarkers(markers);
  return TGeoJsonReader(markers, fileName).Read(text, readableBeyond);
}
