// Marker files from other tools (CSV, GeoJSON): what they read, and the errors that name
// the file and the line or byte where a bad file went wrong.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <string_view>

#include <Nuv/BaseClasses.h>
#include "PlanetData.h"

using namespace nuv;

namespace {

// The process id in the name keeps test processes that run at the same time apart. Within one
// process the same name gives the same path and the old contents are overwritten, so a caller must
// be done with one file before it asks for another of that name. Removing the file is left to the
// caller.
std::string TempFile(const std::string& name, const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("nuv-markerfiles-" + std::to_string(getpid()) + "-" + name);
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before the path is returned. Binary mode keeps the CR and LF bytes of the
  // cases as they were written.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// Gets the expected dates through EncodeDate, so that the tables need no raw day numbers. A date
// that cannot be encoded marks the test failed but does not stop it.
double Day(int y, int m, int d) {
  double date = 0;
  EXPECT_TRUE(EncodeDate(y, m, d, date));
  return date;
}

// One marker as the list should hold it. Latitude comes first here while a GeoJSON position gives
// the longitude first, so [-0.1278,51.5074] is expected as 51.5074, -0.1278. The kind is the
// stored one, cut to eight bits: 257 in a file is 1 here, and 258 is 2.
struct TExpected {
  const char* name;
  float lat, lon;
  int kind;
  double date;
};

// Markers and error may both be filled: rows or features read before a fault are expected to stay
// in the list, so a case with an error also pins what was kept.
struct TCase {
  const char* name;
  std::string bytes;
  std::vector<TExpected> markers;  // the list afterwards
  std::string error;               // expected message after "FILE" ("" = no error)
};

// Loads each case through LoadMarkers from a real file, so the extension decides which reader is
// tested. A wrong marker count returns from here at once and leaves out the cases after it, while
// a wrong value is reported and the run goes on.
void RunCases(const char* extension, const std::vector<TCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = TempFile(std::string("m") + extension, c.bytes);
    TMarkerList markers;
    markers.Add();  // loading replaces what was there
    if (!c.error.empty()) {
      try {
        LoadMarkers(markers, file);
        // Without this line a load that wrongly succeeds would go unnoticed, since the message is
        // checked in the handler alone.
        ADD_FAILURE() << "no error";
      } catch (const EInOutError& e) {
        // The whole message is compared, so the path, the line or byte and the wording are all
        // pinned. An exception of another type is not caught here and fails the test through
        // GoogleTest.
        EXPECT_EQ(std::string(e.what()), file + c.error);
      }
    } else {
      EXPECT_NO_THROW(LoadMarkers(markers, file));
    }
    // This has to be an ASSERT: the loop below runs to the list's own count and would index past
    // the end of c.markers if too many markers had been read.
    ASSERT_EQ(markers.Count(), static_cast<int>(c.markers.size()));
    for (int i = 0; i < markers.Count(); ++i) {
      const auto& want = c.markers[static_cast<std::size_t>(i)];
      const auto& m = markers.Objects(i);
      EXPECT_EQ(markers.Names(i), want.name) << i;
      // Coordinates may differ by a few units in the last place, as EXPECT_FLOAT_EQ allows. Names,
      // kinds and dates must match exactly.
      EXPECT_FLOAT_EQ(m.Latitude, want.lat) << i;
      EXPECT_FLOAT_EQ(m.Longitude, want.lon) << i;
      EXPECT_EQ(m.Kind, want.kind) << i;
      EXPECT_EQ(m.MarkerDate, want.date) << i;
    }
    std::filesystem::remove(file);
  }
}

// The extension is what follows the last dot of the last path component, in either case. So
// "dir.csv/Locations" has none, nor has a bare "csv", and both fall back to the declared text
// format.
TEST(MarkerFormatOf, ChoosesByExtension) {
  EXPECT_EQ(MarkerFormatOf("a/b.csv"), TMarkerFormat::Csv);
  EXPECT_EQ(MarkerFormatOf("B.CSV"), TMarkerFormat::Csv);
  EXPECT_EQ(MarkerFormatOf("x.geojson"), TMarkerFormat::GeoJson);
  EXPECT_EQ(MarkerFormatOf("x.Json"), TMarkerFormat::GeoJson);
  EXPECT_EQ(MarkerFormatOf("Locations.txt"), TMarkerFormat::Declared);
  EXPECT_EQ(MarkerFormatOf("dir.csv/Locations"), TMarkerFormat::Declared);
  EXPECT_EQ(MarkerFormatOf("csv"), TMarkerFormat::Declared);
}

// The time and zone are checked but add nothing to the result: 23:59:60+05:30 gives the same whole
// day as the date alone, while hour 25 or a "T" with nothing after it makes the text invalid.
// Month and day need two digits, and 29 February needs a leap year.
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
      // The day is compared just for texts that should parse, so what a failed parse leaves in
      // date is not pinned here.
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
      {"CR-only line ends",
       "latitude,longitude,kind,date\r1,2,0,2003-07-04\r\r\"a\rb\",4,1,2003-07-04\r5,6,x,2003-07-04\r", {{"", 1, 2, 0, d1}},
       ":4: invalid latitude \"a\\x0Db\""},
      {"line after blank lines", "latitude,longitude,kind,date\n1,2,0,2003-07-04\n\n  \n3,4,0,2003-99-04\n",
       {{"", 1, 2, 0, d1}}, ":5: invalid date \"2003-99-04\""},
      {"zero bytes after a good row", "latitude,longitude,kind,date\n1,2,0,2003-07-04\n" + std::string(1000, '\0'),
       {{"", 1, 2, 0, d1}}, ":3: a zero byte (the file is not text)"},
  });
}

// Byte offsets count from zero at the start of the file, byte-order mark included. The head is 40
// bytes, so in "]} x" the x is byte 43; with a mark of 3 bytes and two line ends before it, a
// second document starts at 3 + 42 + 2 = 47.
TEST(GeoJsonMarkers, ReadsPointFeaturesOrReportsTheByte) {
  const double d1 = Day(2003, 7, 4);
  const std::string head = R"({"type":"FeatureCollection","features":[)";
  const std::string london =
      R"({"type":"Feature","properties":{"name":"London","kind":1,"date":"2003-07-04"},"geometry":{"type":"Point","coordinates":[-0.1278,51.5074]}})";
  // Where the offset points depends on the fault. A kind of the wrong type gives the start of its
  // value (40 + 39 = 79), a bad date or name the byte after its value, a bad coordinate the byte
  // after the geometry object, and a missing property the byte after the feature: 40 + 138 + 1 +
  // 90 = 269. A cut text gives its end, 40 + 60 = 100. If the expected texts are edited, these
  // numbers move with them.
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
      {"NaN coordinate", head + R"({"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[NaN,2]}}]})",
       {}, ": byte 123: a coordinate is not a finite number \"NaN\""},
      {"Infinity in a MultiPoint",
       head + R"({"type":"Feature","properties":{},"geometry":{"type":"MultiPoint","coordinates":[[1,2],[-Infinity,2]]}}]})",
       {}, ": byte 142: a coordinate is not a finite number \"-Infinity\""},
      {"coordinate out of range", head + R"({"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1e400,2]}}]})",
       {}, ": byte 125: a coordinate is not a finite number \"1e400\""},
      {"600-digit coordinate",
       head + R"({"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[)" + std::string(600, '9') + "]}}]}",
       {}, ": byte 718: a coordinate is not a finite number \"" + std::string(40, '9') + "...\""},
      {"lone surrogate in a name",
       head + R"({"type":"Feature","properties":{"name":"a\ud800b","kind":0,"date":"2003-07-04"},"geometry":null}]})", {},
       ": byte 89: property \"name\" is not valid UTF-16 text (an escape such as a lone surrogate)"},
  });
}

// Large files are fed to the parser in blocks: rows and quoted cells across block ends
// read whole, and a fault far into the file still names its line.
TEST(CsvMarkers, ReadsAcrossBlocksAndNamesTheLineOfALateFault) {
  // About 600,000 bytes with rows of differing lengths, so that block ends fall at different
  // places within rows. Every 997th row, from row 0 on, has a quoted name with doubled quotes and
  // a line end inside it.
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
  // 19940 is 20 times 997, the last row with a quoted name, far from the start of the text.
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
  // The list already held 20000 markers from the good file, so this count shows that the failed
  // load replaced them with its own rows before the fault and did not add to them.
  EXPECT_EQ(markers.Count(), 20000);
  std::filesystem::remove(good);
  std::filesystem::remove(bad);
}

// Counts what is read from it.
class TCountingStream : public TMemoryStream {
public:
  using TMemoryStream::TMemoryStream;
  // Adds up the bytes that were handed out, not those asked for, so a request for a large block
  // near the end of the stream is not counted in full.
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = TMemoryStream::Read(buffer, count);
    Taken += n;
    return n;
  }
  std::int64_t Taken = 0;
};

// A fault early in a large file is found without reading the rest of it.
TEST(MarkerFiles, AFaultNearTheStartOfALargeFileIsFoundWithoutReadingTheRest) {
  // 67108864 bytes without a single line end. A reader that looked for the end of the next line
  // before it judged the first one would have to go through them all.
  const std::string bulk(64 << 20, '7');
  // The readers are called directly on a stream instead of through LoadMarkers, since the count
  // can be taken just from a TCountingStream. The name passed along serves for the messages.
  const struct {
    const char* name;
    std::function<void(TMarkerList&, TStream&)> read;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"text bad at line 1", [](TMarkerList& m, TStream& s) { LoadMarkersFromStream(m, s, "big.txt"); },
       "1 2 x 01/01/2000\n" + bulk, "big.txt:1: invalid kind \"x\""},
      {"CSV with zero bytes after a row", [](TMarkerList& m, TStream& s) { LoadCsvMarkersFromStream(m, s, "big.csv"); },
       "latitude,longitude,kind,date\n1,2,0,2003-07-04\n" + std::string(bulk.size(), '\0'),
       "big.csv:3: a zero byte (the file is not text)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCountingStream stream(c.bytes);
    TMarkerList markers;
    try {
      c.read(markers, stream);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // Two MiB is one thirty-second of the bulk: room for reading ahead by blocks, but far too
    // little for a reader that takes in the whole text first.
    EXPECT_LE(stream.Taken, 2 << 20);
  }
}

// Markers of the text format spread over lines, read a block at a time, come out as from
// the whole text, wherever the blocks end; a marker longer than the limit fails.
TEST(MarkerFiles, TextMarkersAcrossBlockEndsReadAsFromTheWholeText) {
  // Six markers in seven are spread over three lines: for i = 1 the text is "-179.25", "-89" and
  // "1 02/07/2003". The seventh stands on one line, so a block may end between two numbers of a
  // marker as well as between markers. The byte-order mark must not count as part of the first
  // number.
  std::string text = "\xEF\xBB\xBF";
  for (int i = 0; i < 150000; ++i)
    text += i % 7 ? std::to_string(i % 360 - 180) + ".25\n" + std::to_string(i % 180 - 90) + "\n" + std::to_string(i % 7) +
                        " 0" + std::to_string(i % 9 + 1) + "/07/2003\n"
                  : "1.5 2.5 0 31/12/1999\n";
  TMarkerList whole, blocks;
  LoadMarkersFromText(whole, text, "m.txt");
  TMemoryStream stream(text);
  LoadMarkersFromStream(blocks, stream, "m.txt");
  // The fixed number is checked besides the comparison, because two loads that both stopped early
  // at the same marker would otherwise agree.
  ASSERT_EQ(blocks.Count(), 150000);
  ASSERT_EQ(blocks.Count(), whole.Count());
  for (int i = 0; i < whole.Count(); ++i) {
    const auto &a = whole.Objects(i), &b = blocks.Objects(i);
    ASSERT_TRUE(a.Latitude == b.Latitude && a.Longitude == b.Longitude && a.Kind == b.Kind && a.MarkerDate == b.MarkerDate)
        << i;
  }
  // The line of a late fault is counted across the blocks.
  TMemoryStream bad(text + "1 2 3 32/01/2000\n");
  try {
    LoadMarkersFromStream(blocks, bad, "m.txt");
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    // The faulty line follows the whole text, so its number is the count of line ends before it
    // plus one.
    EXPECT_EQ(std::string(e.what()),
              "m.txt:" + std::to_string(std::count(text.begin(), text.end(), '\n') + 1) + ": invalid date \"32/01/2000\"");
  }
  TMemoryStream endless("1 2 3 " + std::string(MaxMarkerBytes + 10, ' ') + "01/01/2000\n2 3 4 01/01/2000\n");
  try {
    LoadMarkersFromStream(blocks, endless, "m.txt");
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), "m.txt:1: a line or marker longer than 67108864 bytes");
  }
}

// A long cell grows libcsv's buffer as often as it needs to; one past the limit fails.
TEST(CsvMarkers, LongCellsReadAndACellPastTheLimitFails) {
  // Four MiB in one cell, far below the limit of 67108864 bytes that the message further down
  // spells out.
  const std::string name(4 << 20, 'n');
  const std::string head = "name,latitude,longitude,kind,date\n";
  TMarkerList markers;
  LoadCsvMarkersFromText(markers, head + name + ",1,2,0,2003-07-04\n", "long.csv");
  ASSERT_EQ(markers.Count(), 1);
  EXPECT_EQ(markers.Names(0), name);
  try {
    LoadCsvMarkersFromText(markers, head + "ok,1,2,0,2003-07-04\n" + std::string(MaxCsvCellBytes + 1, 'n') + ",1,2,0,2003-07-04\n",
                           "long.csv");
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), "long.csv:3: a cell longer than 67108864 bytes");
  }
  // The one marker left is the "ok" row: the marker with the long name, from the earlier load, has
  // been replaced.
  EXPECT_EQ(markers.Count(), 1);
}

// Marker paths that are not regular files are refused at once, in every format.
TEST(MarkerFiles, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
  const auto dir = std::filesystem::temp_directory_path() / ("nuv-markerkinds-" + std::to_string(getpid()));
  // A run that was broken off may have left a directory with the same process id, and mkfifo fails
  // on a name that exists.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder.csv");
  for (const char* ext : {".txt", ".csv", ".geojson"}) {
    SCOPED_TRACE(ext);
    const std::string fifo = (dir / (std::string("pipe") + ext)).string();
    // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does so
    // here, so a reader that opened the path before looking at its type would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Just the pipe takes the extension of the round. The directory is always asked for as .csv,
    // and /dev/zero, having no extension, goes to the declared text format.
    const struct {
      std::string path;
      const char* what;
    } paths[] = {{fifo, "is a named pipe"}, {(dir / "folder.csv").string(), "is a directory"}, {"/dev/zero", "is a device"}};
    for (const auto& p : paths) {
      // The load runs on a thread of its own so that the test can give up waiting for it.
      // std::launch::async is needed: a deferred task would not start until get, and wait_for
      // would not report a timeout. The lambda holds p by reference, which is sound because both
      // ways out of this round wait for the thread.
      auto result = std::async(std::launch::async, [&] {
        TMarkerList markers;
        try {
          LoadMarkers(markers, p.path);
        } catch (const EInOutError& e) {
          return std::string(e.what());
        }
        return std::string("no error");
      });
      if (result.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        // Opening the writing end releases a reader stuck in open. Without O_NONBLOCK this call
        // could itself wait for a reader; with it, the call fails when there is none, hence the
        // test of fd before close.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open go
        // Even after a timeout the thread has to end before the round does, since it uses p, and
        // the future's destructor would wait for it anyway.
        result.wait();
        if (fd >= 0) ::close(fd);
        ADD_FAILURE() << p.path << " blocked";
        continue;
      }
      EXPECT_EQ(result.get(), p.path + ": " + p.what);
    }
  }
  std::filesystem::remove_all(dir);
}

// A marker file cut while it is read is reported as changed, never read as whatever was
// there at the time (nor, not being mapped, a crash).
TEST(MarkerFiles, AFileCutWhileReadIsReported) {
  // Both texts have rows of 17 bytes, about 3.4 million bytes in all, so the cut at 100000 takes
  // away most of the file and falls inside a row: 5882 rows of the text format end at byte 99994.
  std::string text, csv = "latitude,longitude,kind,date\n";
  for (int i = 0; i < 200000; ++i) text += "1 2 0 01/01/2000\n", csv += "1,2,0,2003-07-04\n";
  const struct {
    const char* ext;
    std::string bytes;
    std::function<void(TMarkerList&, TStream&, const std::string&)> read;
  } cases[] = {
      {".txt", text, [](TMarkerList& m, TStream& s, const std::string& f) { LoadMarkersFromStream(m, s, f); }},
      {".csv", csv, [](TMarkerList& m, TStream& s, const std::string& f) { LoadCsvMarkersFromStream(m, s, f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string file = TempFile(std::string("cut") + c.ext, c.bytes);
    // The order matters: the stream is opened on the full file and the cut comes after. Cut first,
    // it would be just a shorter file with a broken last row, and the error would be about that
    // row.
    TFileStream stream(file, TFileMode::fmOpenRead);
    ::truncate(file.c_str(), 100000);
    TMarkerList markers;
    try {
      c.read(markers, stream, file);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      // The same message is expected from both readers, with no line number, and not a complaint
      // about the half row at the cut.
      EXPECT_EQ(std::string(e.what()), file + ": changed while read");
    }
    std::filesystem::remove(file);
  }
}

// The file is parsed in place with readable bytes after it: at every distance of its end
// from a page end (none left, fewer than the parser reads past the end, more), and from
// memory with and without such bytes.
TEST(GeoJsonMarkers, ReadsInPlaceWhateverTheFileEndsOn) {
  const std::string head = R"({"type":"FeatureCollection","features":[)";
  const std::string london =
      R"({"type":"Feature","properties":{"name":"London","kind":1,"date":"2003-07-04"},"geometry":{"type":"Point","coordinates":[-0.1278,51.5074]}})";
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // With pages of 4096 bytes the first sizes leave 65, 64, 63, 1 and 0 bytes of the last page
  // after the text; one byte over a page leaves 4095, and two full pages leave none again.
  for (const std::size_t size : {page - 65, page - 64, page - 63, page - 1, page, page + 1, 2 * page}) {
    SCOPED_TRACE(size);
    const std::string body = head + london;
    // Blanks between the last feature and the closing "]}" bring the text to the exact size
    // without changing what it means. The size must be at least that of the body plus 2, or the
    // unsigned subtraction would wrap; the body is 178 bytes.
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
    // The view ends before the 64 x bytes, and the last argument tells the reader how many bytes
    // it may read past the view. They are letters, not blanks, so that taking them for part of the
    // text would fail as text after the collection.
    LoadGeoJsonMarkersFromText(fromMemory, std::string_view(padded).substr(0, size), "m.geojson", 64);
    ASSERT_EQ(fromMemory.Count(), 1);
    // One byte fewer than in the call above, to take the other side of the limit; the result must
    // be the same. The count of 1 also shows that the second load replaced the first.
    LoadGeoJsonMarkersFromText(fromMemory, std::string_view(padded).substr(0, size), "m.geojson", 63);
    ASSERT_EQ(fromMemory.Count(), 1);
  }
}

}  // namespace
