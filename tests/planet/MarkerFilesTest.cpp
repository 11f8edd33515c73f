// Marker files from other tools (CSV, GeoJSON): what they read, and the errors that name
// the file and the line or byte where a bad file went wrong.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string_view>

#include <Nuv/BaseClasses.h>
#include "PlanetData.h"

using namespace nuv;

namespace {

std::string TempFile(const std::string& name, const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("nuv-markerfiles-" + std::to_string(getpid()) + "-" + name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

double Day(int y, int m, int d) {
  double date = 0;
  EXPECT_TRUE(EncodeDate(y, m, d, date));
  return date;
}

struct TExpected {
  const char* name;
  float lat, lon;
  int kind;
  double date;
};

struct TCase {
  const char* name;
  std::string bytes;
  std::vector<TExpected> markers;  // the list afterwards
  std::string error;               // expected message after "FILE" ("" = no error)
};

void RunCases(const char* extension, const std::vector<TCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = TempFile(std::string("m") + extension, c.bytes);
    TMarkerList markers;
    markers.Add();  // loading replaces what was there
    if (!c.error.empty()) {
      try {
        LoadMarkers(markers, file);
        ADD_FAILURE() << "no error";
      } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), file + c.error);
      }
    } else {
      EXPECT_NO_THROW(LoadMarkers(markers, file));
    }
    ASSERT_EQ(markers.Count(), static_cast<int>(c.markers.size()));
    for (int i = 0; i < markers.Count(); ++i) {
      const auto& want = c.markers[static_cast<std::size_t>(i)];
      const auto& m = markers.Objects(i);
      EXPECT_EQ(markers.Names(i), want.name) << i;
      EXPECT_FLOAT_EQ(m.Latitude, want.lat) << i;
      EXPECT_FLOAT_EQ(m.Longitude, want.lon) << i;
      EXPECT_EQ(m.Kind, want.kind) << i;
      EXPECT_EQ(m.MarkerDate, want.date) << i;
    }
    std::filesystem::remove(file);
  }
}

TEST(MarkerFormatOf, ChoosesByExtension) {
  EXPECT_EQ(MarkerFormatOf("a/b.csv"), TMarkerFormat::Csv);
  EXPECT_EQ(MarkerFormatOf("B.CSV"), TMarkerFormat::Csv);
  EXPECT_EQ(MarkerFormatOf("x.geojson"), TMarkerFormat::GeoJson);
  EXPECT_EQ(MarkerFormatOf("x.Json"), TMarkerFormat::GeoJson);
  EXPECT_EQ(MarkerFormatOf("Locations.txt"), TMarkerFormat::Declared);
  EXPECT_EQ(MarkerFormatOf("dir.csv/Locations"), TMarkerFormat::Declared);
  EXPECT_EQ(MarkerFormatOf("csv"), TMarkerFormat::Declared);
}

TEST(IsoDates, ParseDateAndOptionalTime) {
  struct Case { const char* text; bool ok; int y, m, d; };
  const Case cases[] = {
      {"2003-07-04", true, 2003, 7, 4},
      {"2003-07-04T12:30", true, 2003, 7, 4},
      {"2003-07-04T12:30:15.25Z", true, 2003, 7, 4},
      {"2003-07-04 23:59:60+05:30", true, 2003, 7, 4},
      {"2004-02-29", true, 2004, 2, 29},
      {"2003-02-29", false, 0, 0, 0},
      {"2003-7-4", false, 0, 0, 0},
      {"2003-07-04T", false, 0, 0, 0},
      {"2003-07-04T25:00", false, 0, 0, 0},
      {"2003-07-04x", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double date = -1;
    EXPECT_EQ(ParseIsoDate(c.text, date), c.ok);
    if (c.ok) {
      EXPECT_EQ(date, Day(c.y, c.m, c.d));
    }
  }
}

TEST(CsvMarkers, ReadsColumnsByNameWithQuotingOrReportsTheLine) {
  const double d1 = Day(2003, 7, 4), d2 = Day(1999, 12, 31);
  RunCases(".csv", {
      {"empty", "", {}, ""},
      {"header only", "name,latitude,longitude,kind,date\n", {}, ""},
      {"columns in any order, extra ignored",
       "date,extra,kind,longitude,latitude,name\n2003-07-04,x,1,-0.1278,51.5074,London\r\n31/12/1999,,0,2.35,48.86,\n",
       {{"London", 51.5074f, -0.1278f, 1, d1}, {"", 48.86f, 2.35f, 0, d2}}, ""},
      {"quoted names with commas, quotes and line ends",
       "name,latitude,longitude,kind,date\n\"Paris, \"\"la\"\" ville\",1,2,0,2003-07-04\n\"two\nlines\",3,4,1,04/07/2003\n5,6,7,0,2003-07-04\n",
       {{"Paris, \"la\" ville", 1, 2, 0, d1}, {"two\nlines", 3, 4, 1, d1}, {"5", 6, 7, 0, d1}}, ""},
      {"no name column, header case and blanks, BOM, blank lines",
       "\xEF\xBB\xBF Latitude ,LONGITUDE,Kind,Date\n\n1.5 , 2.5,257,2003-07-04T10:00Z\n\n", {{"", 1.5f, 2.5f, 1, d1}}, ""},
      {"UTF-8 name", "name,latitude,longitude,kind,date\nK\xC3\xB8" "benhavn,55.7,12.6,0,2003-07-04\n",
       {{"K\xC3\xB8" "benhavn", 55.7f, 12.6f, 0, d1}}, ""},
      {"missing column", "name,latitude,longitude,kind\n1,2,3,0\n", {}, ":1: missing column \"date\""},
      {"column twice", "latitude,longitude,kind,date,Kind\n", {}, ":1: column \"kind\" named twice"},
      {"short row keeps earlier rows",
       "latitude,longitude,kind,date\n1,2,0,2003-07-04\n3,4\n", {{"", 1, 2, 0, d1}}, ":3: missing kind"},
      {"decimal comma (quoted)", "latitude,longitude,kind,date\n\"1,5\",2,0,2003-07-04\n", {}, ":2: invalid latitude \"1,5\""},
      {"NaN", "latitude,longitude,kind,date\n1,nan,0,2003-07-04\n", {}, ":2: invalid longitude \"nan\""},
      {"kind not integer", "latitude,longitude,kind,date\n1,2,1.0,2003-07-04\n", {}, ":2: invalid kind \"1.0\""},
      {"bad date after a multi-line name",
       "name,latitude,longitude,kind,date\n\"a\nb\",1,2,0,2003-02-30\n", {}, ":2: invalid date \"2003-02-30\""},
      {"line of an error after a multi-line row",
       "name,latitude,longitude,kind,date\n\"a\n\nb\",1,2,0,2003-07-04\nc,1,2,x,2003-07-04\n",
       {{"a\n\nb", 1, 2, 0, d1}}, ":5: invalid kind \"x\""},
      {"unclosed quote", "name,latitude,longitude,kind,date\n\"open,1,2,0,2003-07-04\n", {}, ":2: misplaced or unclosed quote"},
      {"stray quote", "name,latitude,longitude,kind,date\nab\"c,1,2,0,2003-07-04\n", {}, ":2: misplaced or unclosed quote"},
      {"not UTF-8", "name,latitude,longitude,kind,date\n\xFF\xFE,1,2,0,2003-07-04\n", {}, ":2: name is not UTF-8 \"\\xFF\\xFE\""},
      {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), {}, ":1: missing column \"latitude\""},
  });
}

TEST(GeoJsonMarkers, ReadsPointFeaturesOrReportsTheByte) {
  const double d1 = Day(2003, 7, 4);
  const std::string head = R"({"type":"FeatureCollection","features":[)";
  const std::string london =
      R"({"type":"Feature","properties":{"name":"London","kind":1,"date":"2003-07-04"},"geometry":{"type":"Point","coordinates":[-0.1278,51.5074]}})";
  RunCases(".geojson", {
      {"empty collection", head + "]}", {}, ""},
      {"point", head + london + "]}", {{"London", 51.5074f, -0.1278f, 1, d1}}, ""},
      {"multipoint, members in any order, altitude, no name, other types skipped",
       "\xEF\xBB\xBF" + head +
           R"({"geometry":{"coordinates":[[1,2,100],[3,4]],"type":"MultiPoint"},"properties":{"date":"04/07/2003","kind":258,"extra":[1,{"a":2}]},"type":"Feature"},)"
           R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]},"properties":{}},)"
           R"({"type":"Feature","geometry":null,"properties":null},)" +
           london + R"(],"bbox":[0,0,1,1]})",
       {{"", 2, 1, 2, d1}, {"", 4, 3, 2, d1}, {"London", 51.5074f, -0.1278f, 1, d1}}, ""},
      {"escaped name", head + R"({"type":"Feature","properties":{"name":"K\u00f8ben \"havn\"","kind":0,"date":"2003-07-04"},"geometry":{"type":"Point","coordinates":[12.6,55.7]}}]})",
       {{"K\xC3\xB8" "ben \"havn\"", 55.7f, 12.6f, 0, d1}}, ""},
      {"empty file", "", {}, ": byte 0: Empty: no JSON found"},
      {"not a collection", R"({"type":"Feature"})", {}, ": byte 17: not a GeoJSON FeatureCollection (\"type\" is not \"FeatureCollection\")"},
      {"missing date keeps earlier features",
       head + london + R"(,{"type":"Feature","properties":{"kind":0},"geometry":{"type":"Point","coordinates":[1,2]}}]})",
       {{"London", 51.5074f, -0.1278f, 1, d1}}, ": byte 269: missing property \"date\""},
      {"bad date", head + R"({"type":"Feature","properties":{"kind":0,"date":"2003-13-01"},"geometry":{"type":"Point","coordinates":[1,2]}}]})",
       {}, ": byte 100: invalid date \"2003-13-01\""},
      {"kind not integer", head + R"({"type":"Feature","properties":{"kind":1.5,"date":"2003-07-04"},"geometry":{"type":"Point","coordinates":[1,2]}}]})",
       {}, ": byte 79: property \"kind\" is not an integer"},
      {"short position", head + R"({"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1]}}]})",
       {}, ": byte 119: a position is not two or more finite numbers"},
      {"huge coordinate", head + R"({"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1e300,2]}}]})",
       {}, ": byte 125: a position is not two or more finite numbers"},
      {"no properties, geometry read before the misspelt member",
       head + R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"propertids":{"kind":1}}]})", {},
       ": byte 130: missing property \"kind\""},
      {"truncated", head + london.substr(0, 60), {}, ": byte 100: A string is opened, but never closed."},
      {"text after", head + "]} x", {}, ": byte 43: text after the FeatureCollection"},
      {"a second document after", "\xEF\xBB\xBF" + head + "]}\n\n" + head + "]}", {}, ": byte 47: text after the FeatureCollection"},
  });
}

// Large files are fed to the parser in blocks: rows and quoted cells across block ends
// read whole, and a fault far into the file still names its line.
TEST(CsvMarkers, ReadsAcrossBlocksAndNamesTheLineOfALateFault) {
  std::string text = "name,latitude,longitude,kind,date\n";
  for (int i = 0; i < 20000; ++i)
    text += i % 997 == 0 ? "\"Place, \"\"" + std::to_string(i) + "\"\"\nsecond line\",1.25,-2.5,1,31/12/1999\n"
                         : "P" + std::to_string(i) + ",1.25,-2.5,1,31/12/1999\n";
  const std::string good = TempFile("blocks.csv", text);
  const std::string bad = TempFile("blocks-bad.csv", text + "late,1,2,x,2003-07-04\n");
  TMarkerList markers;
  LoadMarkers(markers, good);
  ASSERT_EQ(markers.Count(), 20000);
  EXPECT_EQ(markers.Names(0), "Place, \"0\"\nsecond line");
  EXPECT_EQ(markers.Names(19940), "Place, \"19940\"\nsecond line");
  EXPECT_EQ(markers.Names(19999), "P19999");
  EXPECT_EQ(markers.Objects(12345).Longitude, -2.5f);
  // 20000 rows after the header, 21 of them on two lines.
  try {
    LoadMarkers(markers, bad);
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), bad + ":20023: invalid kind \"x\"");
  }
  EXPECT_EQ(markers.Count(), 20000);
  std::filesystem::remove(good);
  std::filesystem::remove(bad);
}

// The file is parsed in place with readable bytes after it: at every distance of its end
// from a page end (none left, fewer than the parser reads past the end, more), and from
// memory with and without such bytes.
TEST(GeoJsonMarkers, ReadsInPlaceWhateverTheFileEndsOn) {
  const std::string head = R"({"type":"FeatureCollection","features":[)";
  const std::string london =
      R"({"type":"Feature","properties":{"name":"London","kind":1,"date":"2003-07-04"},"geometry":{"type":"Point","coordinates":[-0.1278,51.5074]}})";
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (const std::size_t size : {page - 65, page - 64, page - 63, page - 1, page, page + 1, 2 * page}) {
    SCOPED_TRACE(size);
    const std::string body = head + london;
    const std::string bytes = body + std::string(size - body.size() - 2, ' ') + "]}";
    ASSERT_EQ(bytes.size(), size);
    const std::string file = TempFile("page.geojson", bytes);
    TMarkerList markers;
    LoadMarkers(markers, file);
    ASSERT_EQ(markers.Count(), 1);
    EXPECT_EQ(markers.Names(0), "London");
    EXPECT_FLOAT_EQ(markers.Objects(0).Latitude, 51.5074f);
    std::filesystem::remove(file);
    // From memory: in place when the caller offers readable bytes after the text.
    std::string padded = bytes + std::string(64, 'x');
    TMarkerList fromMemory;
    LoadGeoJsonMarkersFromText(fromMemory, std::string_view(padded).substr(0, size), "m.geojson", 64);
    ASSERT_EQ(fromMemory.Count(), 1);
    LoadGeoJsonMarkersFromText(fromMemory, std::string_view(padded).substr(0, size), "m.geojson", 63);
    ASSERT_EQ(fromMemory.Count(), 1);
  }
}

}  // namespace
