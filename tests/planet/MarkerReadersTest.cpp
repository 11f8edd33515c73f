// The marker readers' one-pass paths against their general readers: tricky inputs of each
// format give the same markers (bit for bit), names, skipped features and errors.
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <Nuv/BaseClasses.h>
#include <Nuv/NuvDays.h>
#include "MarkerText.h"
#include "PlanetData.h"

using namespace nuv;

namespace {

// All that a load leaves behind, so that two readers can be compared after a failure too, not just
// after a success.
struct TResult {
  std::vector<TMarkerPosition> Markers;
  std::vector<std::string> Names;
  // Stays 0 when the load throws, and for the text and CSV readers, whose lambdas return 0.
  std::size_t Skipped = 0;
  std::string Error;
};

// Runs one reader on a fresh list and turns an EInOutError into text. The markers are copied after
// the handler, so those read before a fault are compared as well. Exceptions of other types pass
// through and fail the test.
TResult ReadWith(const std::function<std::size_t(TMarkerList&)>& read) {
  TResult r;
  TMarkerList markers;
  try {
    r.Skipped = read(markers);
  } catch (const EInOutError& e) {
    r.Error = e.what();
  }
  r.Markers = markers.Items();
  for (int i = 0; i < markers.Count(); ++i) r.Names.push_back(markers.Names(i));
  return r;
}

// Stricter than ==, which takes -0 and 0 for equal: a one-pass path that lost the sign of
// "-0.0000" would slip through. The overload for double serves the dates.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The error and the number skipped are checked first and do not stop the function, so they are
// reported even when the counts differ. The count is an ASSERT because the loop indexes both lists
// by it; after such a failure the names are not compared.
void ExpectSame(const TResult& fast, const TResult& general) {
  EXPECT_EQ(fast.Error, general.Error);
  EXPECT_EQ(fast.Skipped, general.Skipped);
  ASSERT_EQ(fast.Markers.size(), general.Markers.size());
  for (std::size_t i = 0; i < fast.Markers.size(); ++i) {
    const TMarkerPosition &a = fast.Markers[i], &b = general.Markers[i];
    EXPECT_TRUE(SameBits(a.Latitude, b.Latitude) && SameBits(a.Longitude, b.Longitude) && a.Kind == b.Kind &&
                SameBits(a.MarkerDate, b.MarkerDate))
        << "marker " << i << ": " << a.Longitude << " " << a.Latitude << " " << int(a.Kind) << " " << a.MarkerDate
        << " against " << b.Longitude << " " << b.Latitude << " " << int(b.Kind) << " " << b.MarkerDate;
  }
  EXPECT_EQ(fast.Names, general.Names);
}

// The marker count is that of the general reader, including markers kept before a fault, so it is
// often above zero in cases that end in an error.
struct TCase {
  const char* name;
  std::string text;
  std::size_t markers;  // how many the readers must agree on (a check that the case reads)
};

// Lines repeated so that the one-pass path has room to read them (it leaves the last
// bytes of a text to the general path).
std::string Lines(const std::string& line, int times = 6) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line;
  return s;
}

// The readers' own day count agrees with DayOfDate on every date of years 1 to 9999, and
// refuses the dates that do not exist (and years, months and days out of range).
TEST(MarkerReaders, CalendarDaysAreTheDaysOfDayOfDate) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int wrong = 0;
  // The ranges go beyond the valid ones on both sides, so that zero, negative and too large years,
  // months and days are tried in all combinations, about 5.6 million in total.
  for (int y = -1; y <= 10001; ++y)
    for (int m = -1; m <= 14; ++m)
      for (int d = -1; d <= 33; ++d) {
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // The order of the tests matters: kDays is read after the month is known to lie in 1 to
        // 12, so the index stays inside the array. A leap February adds one day: 2000 has 29
        // February, 1900 does not.
        const bool exists = y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= kDays[m - 1] + (m == 2 && leap);
        double day = -1e9;
        const bool read = MarkerText::CalendarDay(y, m, d, day);
        // DayOfDate is called for dates that exist and for no others, since the && stops before
        // it. For the rest, a refusal is all that is asked, whatever it leaves in day.
        if (read != exists || (exists && day != static_cast<double>(DayOfDate(y, m, d)))) {
          // Five messages are enough to find a mistake; a wrong rule could otherwise print
          // millions. The total is still counted and checked at the end.
          if (++wrong <= 5) ADD_FAILURE() << y << "-" << m << "-" << d << ": " << read << " " << day;
        }
      }
  EXPECT_EQ(wrong, 0);
}

// Each text goes through LoadMarkersFromText and through MarkerText::LoadMarkersGeneral, and the
// two results must be the same. The cases hold forms that a quick number reader could get wrong by
// one bit, or take for valid where the general reader refuses them.
TEST(MarkerReaders, DeclaredLinesReadAsTheGeneralReaderReadsThem) {
  const std::string usual = "-123.4567 45.1234 1 05/06/1999\n";
  // Where six usual lines come before the odd one, the fast path is already under way when it
  // meets it, and the count tells what must happen next: 13 means 6 + 1 + 6, so reading went on
  // after a marker spread over three lines, while 6 means it stopped there with an error. 16777217
  // is 2 to the 24th plus 1, the first whole number a single cannot hold, so both readers must
  // round it alike.
  const TCase cases[] = {
      {"usual lines", Lines(usual), 6},
      {"negative zero", Lines("-0.0000 -0 0 01/01/2000\n"), 6},
      {"integers and a trailing point", Lines("12 -7. 3 01/01/2000\n"), 6},
      {"leading plus", Lines("+1.5 +2 0 01/01/2000\n"), 6},
      {"exponents", Lines("1e5 2.5E-3 0 01/01/2000\n-1.5e+2 7e0 1 02/02/2002\n"), 12},
      {"many digits", Lines("123.45678901234 0.000000000123456789 0 01/01/2000\n"), 6},
      {"mantissa past a single's", Lines("16777217 1677721.7 0 01/01/2000\n1234567.1234567 0.1 0 01/01/2000\n"), 12},
      {"seven fraction digits", Lines("0.1234567 -9.9999999 0 01/01/2000\n"), 6},
      {"CR LF", Lines("1.25 2.5 0 01/01/2000\r\n"), 6},
      {"no final line end", Lines(usual) + "1.5 2.5 0 01/01/2000", 7},
      {"byte-order mark", "\xEF\xBB\xBF" + Lines(usual), 6},
      {"kinds of one to three digits", Lines("1 2 7 01/01/2000\n1 2 42 01/01/2000\n1 2 300 01/01/2000\n"), 18},
      {"tabs and doubled blanks", Lines("1.5\t2.5  3 \t01/01/2000 \n"), 6},
      {"one-digit day and month", Lines("1.5 2.5 3 1/2/2000\n"), 6},
      {"usual lines then another form", Lines(usual) + "1\n2\n3 01/01/2000\n" + Lines(usual), 13},
      {"hex is not a number", Lines(usual) + "0x1A 2 0 01/01/2000\n" + Lines(usual), 6},
      {"infinity is not a number", Lines(usual) + "inf 2 0 01/01/2000\n", 6},
      {"a date that does not exist", Lines(usual) + Lines("1.5 2.5 0 31/02/2000\n"), 6},
      {"a kind that is not a number", Lines(usual) + Lines("1.5 2.5 x 01/01/2000\n"), 6},
      {"a number glued to the next", Lines(usual) + Lines("1.5-2.5 0 01/01/2000\n"), 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The comma gives the lambda the std::size_t that ReadWith expects: the load runs first, its
    // own result is dropped and 0 is returned as the number skipped.
    const TResult fast = ReadWith([&](TMarkerList& m) { return LoadMarkersFromText(m, c.text, "m.txt"), std::size_t(0); });
    const TResult general =
        ReadWith([&](TMarkerList& m) { return MarkerText::LoadMarkersGeneral(m, c.text, "m.txt"), std::size_t(0); });
    // This pins the general reader by itself. If both readers failed in the same way, ExpectSame
    // would find nothing wrong.
    EXPECT_EQ(general.Markers.size(), c.markers);
    ExpectSame(fast, general);
  }
}

// The same comparison for CSV, where the fast path must also agree on quoting, blanks around
// cells, column order and the three kinds of line end. Names count here as well, including the
// empty names of unnamed rows that come before named ones.
TEST(MarkerReaders, CsvRowsReadAsTheGeneralReaderReadsThem) {
  const std::string head = "name,latitude,longitude,kind,date\n";
  const std::string row = "Place 1,45.1234,-123.4567,1,2003-07-04\n";
  // Some counts need working out. In "two doubled-quote cells" the date cell decodes to 2003-07-04
  // followed by a quote, which is no date, so the first row fails and 0 remain. A row with too
  // many cells is read and the rest ignored, a short one is an error. The kinds 300, +7 and -1 are
  // all accepted: 3 + 6 = 9. The row with a zero byte is built with its length, 23, because a
  // plain literal would end at the zero.
  const TCase cases[] = {
      {"usual rows", head + Lines(row), 6},
      {"columns in another order, others ignored",
       "Date,extra,KIND, longitude ,latitude,name,more\n" + Lines("2003-07-04,x,2,1.5,2.5,A,\"q\"\n"), 6},
      {"no name column", "latitude,longitude,kind,date\n" + Lines("1.5,2.5,0,04/07/2003\n"), 6},
      {"unnamed rows before named ones", head + Lines(",1.5,2.5,0,2003-07-04\n", 3) + Lines(row, 3), 6},
      {"quoted cells", head + Lines("\"Paris, \"\"la\"\" ville\",\"1.5\",2.5,\"3\",\"2003-07-04\"\n"), 6},
      {"quoted line ends", head + Lines("\"two\r\nlines\n\",1,2,0,2003-07-04\n"), 6},
      {"two doubled-quote cells in a row", head + Lines("\"a\"\"b\",1,2,0,\"2003-07-04\"\"\"\n"), 0},
      {"a doubled-quote name then another", "name,latitude,x,longitude,kind,date\n" +
                                                Lines("\"a\"\"b\",1,\"c\"\"d\",2,0,2003-07-04\n"), 6},
      {"blanks around cells", head + Lines("  Name with  blanks \t, 1.5 ,\t2.5\t, 3 , 2003-07-04 \n"), 6},
      {"blanks after a closing quote", head + Lines("\"a\"  ,1,2,0,2003-07-04\n"), 6},
      {"CR LF and lone CR", head + Lines("a,1,2,0,2003-07-04\r\nb,3,4,1,2003-07-04\r"), 12},
      {"blank lines and blank-only lines", head + "\n\n  \t\n" + Lines(row + "\n \n"), 6},
      {"no final line end", head + Lines(row) + "last,1,2,0,2003-07-04", 7},
      {"a separator at the very end", "latitude,longitude,kind,date,name\n" + Lines("1,2,0,2003-07-04,a\n") + "1,2,0,2003-07-04,", 7},
      {"byte-order mark", "\xEF\xBB\xBF" + head + Lines(row), 6},
      {"numbers at their edges",
       head + "a,-0,-0.0,0,2003-07-04\nb,1e2,1E-2,0,2003-07-04\nc,+1.5,16777217,0,2003-07-04\n"
              "d,0.123456789012,1234567.1234567,0,2003-07-04\ne,12.,.5,0,2003-07-04\n" + Lines(row),
       11},
      {"hex is not a number", head + Lines(row) + "a,0x10,2,0,2003-07-04\n", 6},
      {"inf is not a number", head + Lines(row) + "a,inf,2,0,2003-07-04\n", 6},
      {"kinds", head + "a,1,2,300,2003-07-04\nb,1,2,+7,2003-07-04\nc,1,2,-1,2003-07-04\n" + Lines(row), 9},
      {"dates with times", head + Lines("a,1,2,0,2003-07-04T10:00:00Z\n"), 6},
      {"a short row", head + Lines(row) + "a,1,2\n", 6},
      {"a long row", head + Lines("a,1,2,0,2003-07-04,x,y,z\n"), 6},
      {"a name that is not UTF-8", head + Lines(row) + "\xC3\x28,1,2,0,2003-07-04\n", 6},
      {"a UTF-8 name", head + Lines("K\xC3\xB8" "benhavn,55.7,12.6,0,2003-07-04\n"), 6},
      {"a stray quote", head + Lines(row) + "a\"b,1,2,0,2003-07-04\n", 6},
      {"an unclosed quote", head + Lines(row) + "\"open,1,2,0,2003-07-04\n", 6},
      {"a zero byte in a quoted cell", head + Lines(row) + std::string("\"a\0b\",1,2,0,2003-07-04\n", 23), 6},
      {"a zero byte after the rows", head + Lines(row) + std::string(10, '\0'), 6},
      {"a column named twice", "latitude,longitude,kind,date,Latitude\n" + Lines("1,2,0,2003-07-04,3\n"), 0},
      {"a missing column", "latitude,longitude,kind\n" + Lines("1,2,0\n"), 0},
      {"header only, no line end", "latitude,longitude,kind,date", 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TResult fast = ReadWith([&](TMarkerList& m) { return LoadCsvMarkersFromText(m, c.text, "m.csv"), std::size_t(0); });
    const TResult general =
        ReadWith([&](TMarkerList& m) { return MarkerText::LoadCsvMarkersGeneral(m, c.text, "m.csv"), std::size_t(0); });
    // For a faulty text this is the number of rows before the fault; a bad header leaves none.
    EXPECT_EQ(general.Markers.size(), c.markers);
    ExpectSame(fast, general);
  }
}

// The comparison for GeoJSON, where the readers also report how many features they skipped, so a
// feature passed over by one and read by the other shows up even if the markers happen to match.
TEST(MarkerReaders, GeoJsonFeaturesReadAsTheGeneralReaderReadsThem) {
  const std::string head = R"({"type":"FeatureCollection","features":[)";
  // Both arguments are pasted in as raw JSON, unchecked, which is what lets the cases put broken
  // numbers, stray bytes and repeated members into an otherwise good feature. The coordinates go
  // longitude first.
  const auto point = [](const std::string& properties, const std::string& coordinates) {
    return R"({"type":"Feature","properties":{)" + properties + R"(},"geometry":{"type":"Point","coordinates":[)" +
           coordinates + "]}}";
  };
  const std::string usual = point(R"("name":"Place 1","kind":1,"date":"2003-07-04")", "-12.3456,45.6789");
  // The least a point needs to be read: a kind and a date. The name may be left out.
  const std::string p = R"("kind":0,"date":"2003-07-04")";
  // The counts show two sorts of fault. A bad value such as 1e400, a lone surrogate or a missing
  // date keeps the good feature before it, so 1 remains. Bytes that are not UTF-8, a control byte
  // in a string, a truncated text or a trailing x leave 0, although the same good feature comes
  // first. In "members twice" the two features hold four positions under repeated members, and all
  // four become markers. A MultiPoint with one empty position gives 0, not the two positions
  // before it.
  const TCase cases[] = {
      {"usual features", head + usual + "," + usual + "]}", 2},
      {"members in other orders",
       head + R"({"geometry":{"coordinates":[1.5,2.5],"type":"Point"},"properties":{"date":"04/07/2003","name":"A","kind":2},"type":"Feature"},)" +
           R"({"properties":{"kind":3,"date":"2003-07-04"},"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]}}]})",
       2},
      {"blanks everywhere",
       " \r\n\t{ \"type\" : \"FeatureCollection\" , \"features\" : [ { \"type\" : \"Feature\" , \"properties\" : { \"kind\" : 1 , "
       "\"date\" : \"2003-07-04\" } , \"geometry\" : { \"type\" : \"Point\" , \"coordinates\" : [ 1.5 , -2.5 ] } } ] } \n",
       1},
      {"escapes in names",
       head + point(R"("name":"a\"b\\c\/d\n\t\u00f8\u20AC\ud83d\ude00",)" + p, "1,2") + "," +
           point(R"("name":"K\u00f8benhavn",)" + p, "3,4") + "]}",
       2},
      {"UTF-8 names", head + point("\"name\":\"K\xC3\xB8" "benhavn \xE2\x82\xAC\"," + p, "1,2") + "]}", 1},
      {"a name that is not UTF-8", head + usual + "," + point("\"name\":\"\xC3\x28\"," + p, "1,2") + "]}", 0},
      {"not UTF-8 in a skipped member", head + usual + "," + point("\"x\":\"\xFF\"," + p, "1,2") + "]}", 0},
      {"a stray byte before an escape in a name",
       head + usual + "," + point("\"name\":\"M\xB4\\u00f8ben\"," + p, "1,2") + "]}", 0},
      {"a lone surrogate", head + usual + "," + point(R"("name":"a\ud800b",)" + p, "1,2") + "]}", 1},
      {"an escaped zero", head + point(R"("name":"a\u0000b",)" + p, "1,2") + "]}", 1},
      {"a control byte in a string", head + usual + "," + point("\"name\":\"a\tb\"," + p, "1,2") + "]}", 0},
      {"escaped keys", head + R"({"typ\u0065":"Feature","properties":{"\u006bind":1,"date":"2003-07-04"},"geometry":{"type":"Point","coordinates":[1,2]}}]})", 1},
      {"numbers at their edges",
       head + point(p, "-0,-0.0") + "," + point(p, "1e2,1E-2") + "," + point(p, "0.1e1,-2.5e+1") + "," +
           point(p, "123456789012345678,0.123456789012345678") + "," + point(p, "12345678901234567890123,1e-400") +
           "," + point(p, "0.30000001192092896,16777217") + "," + point(p, "1.00000005960464477539062,3.4028235e38") +
           "]}",
       7},
      {"a coordinate beyond a single", head + usual + "," + point(p, "3.5e38,1") + "]}", 1},
      {"a coordinate beyond a double", head + usual + "," + point(p, "1e400,1") + "]}", 1},
      {"a leading zero", head + usual + "," + point(p, "01,2") + "]}", 1},
      {"a leading plus", head + usual + "," + point(p, "+1,2") + "]}", 1},
      {"hex", head + usual + "," + point(p, "0x10,2") + "]}", 1},
      {"a point without digits", head + usual + "," + point(p, "1.,2") + "]}", 1},
      {"kinds", head + point(R"("kind":-0,"date":"2003-07-04")", "1,2") + "," +
                    point(R"("kind":300,"date":"2003-07-04")", "1,2") + "," +
                    point(R"("kind":-2147483648,"date":"2003-07-04")", "1,2") + "]}",
       3},
      {"a kind with an exponent", head + usual + "," + point(R"("kind":1e0,"date":"2003-07-04")", "1,2") + "]}", 1},
      {"a kind past 32 bits", head + usual + "," + point(R"("kind":2147483648,"date":"2003-07-04")", "1,2") + "]}", 1},
      {"null geometry, properties and name",
       head + R"({"type":"Feature","properties":null,"geometry":null},)" +
           point(R"("name":"A","name":null,)" + p, "1,2") + "," + point(R"("name":null,)" + p, "3,4") + "]}",
       2},
      {"nested and unknown members",
       head + point(R"("extra":{"a":[1,{"b":[true,false,null,"x",-1.5e3]}],"c":{}},)" + p, "1,2") +
           R"(],"bbox":[0,0,1,1],"crs":{"type":"name"}})",
       1},
      {"other geometries skipped",
       head + R"({"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[1,2],[1e400,"x"]]}},)" +
           R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[1,2],[3,4],[1,2]]]}},)" + usual +
           "]}",
       1},
      {"multipoints", head + R"({"type":"Feature","properties":{"name":"M","kind":2,"date":"2003-07-04"},"geometry":{"type":"MultiPoint","coordinates":[[1,2,100],[3,4],[]]}}]})", 0},
      {"multipoint with altitude", head + R"({"type":"Feature","properties":{"name":"M","kind":2,"date":"2003-07-04"},"geometry":{"type":"MultiPoint","coordinates":[[1,2,100],[3,4]]}}]})", 2},
      {"members twice",
       head + R"({"type":"Feature","properties":{"kind":1,"date":"2003-07-04"},"geometry":{"type":"LineString","coordinates":[[5,6]]},"geometry":{"type":"Point","coordinates":[1,2]}},)" +
           R"({"type":"Feature","properties":{"kind":1,"date":"2003-07-04","kind":4},"geometry":{"type":"Point","coordinates":[1,2],"coordinates":[3,4]}}]})",
       4},
      {"features before the type", R"({"features":[)" + usual + R"(],"type":"FeatureCollection"})", 1},
      {"no type", R"({"features":[)" + usual + "]}", 1},
      {"text after", head + usual + "]} x", 0},
      {"a second document", head + usual + "]}" + head + "]}", 1},
      {"truncated", head + usual + "," + usual.substr(0, 70), 0},
      {"deep nesting", head + point("\"x\":" + std::string(300, '[') + std::string(300, ']') + "," + p, "1,2") + "]}", 1},
      {"a missing date", head + usual + "," + point(R"("kind":0)", "1,2") + "]}", 1},
      {"byte-order mark", "\xEF\xBB\xBF" + head + usual + "]}", 1},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike the other two loaders' lambdas, this one passes the loader's result on, so Skipped is
    // really compared here.
    const TResult fast = ReadWith([&](TMarkerList& m) { return LoadGeoJsonMarkersFromText(m, c.text, "m.geojson"); });
    const TResult general = ReadWith([&](TMarkerList& m) { return MarkerText::LoadGeoJsonMarkersGeneral(m, c.text, "m.geojson"); });
    EXPECT_EQ(general.Markers.size(), c.markers);
    ExpectSame(fast, general);
  }
}

}  // namespace
