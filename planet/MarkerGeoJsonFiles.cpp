// GeoJSON marker files: read through simdjson, with a one-pass reader in front (the usual
// features read straight from the bytes; anything else, faults among them, left to the
// general reader).
#include <simdjson.h>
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
