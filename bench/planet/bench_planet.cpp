// Marker file reading and marker collection at scale: the project's reader against minimal
// reference readers of the same bytes (fast_float, std::from_chars), and CollectMarkerPoints
// against a bare loop into preallocated arrays. Prints the throughput ratios; a missed goal
// fails the run.
#include "BenchGoals.h"
#include "BenchTiming.h"
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fast_float/fast_float.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <Nuv/BaseClasses.h>
#include "MarkerText.h"
#include "PlanetData.h"

using namespace nuv;

namespace {

// Checks and times the reading of marker text and the collection of shown markers. main generates
// the text, writes it to a temporary file and requires the project's reader to agree with
// ReferenceRead under both number parsers before seven timed rounds. The markers left in the list
// then feed the comparison of CollectMarkerPoints with a plain loop, and BenchMarkerFiles finally
// compares three file formats on its own data. A mismatch returns 1 before the timing it guards,
// while a missed goal is only printed.
constexpr int kMarkers = 5'000'000;

std::string MakeFile() {
  std::mt19937 rng(20030704);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90);
  // Days stop at 28, so each day exists in each month.
  std::uniform_int_distribution<int> day(1, 28), month(1, 12), year(1990, 2026), kind(0, 1);
  std::string s;
  // An estimate of 30 bytes a line, 150000000 in all, which still fits an int. The longest lines
  // take 32 bytes with the newline, so the string may have to grow.
  s.reserve(kMarkers * 30);
  char line[64];
  for (int i = 0; i < kMarkers; ++i) {
    const int n = std::snprintf(line, sizeof line, "%.4f %.4f %d %02d/%02d/%04d\n", lon(rng), lat(rng),
                                kind(rng), day(rng), month(rng), year(rng));
    s.append(line, static_cast<std::size_t>(n));
  }
  return s;
}

// Reference readers: the same fields from the same bytes, with no error reporting beyond a
// failed flag; only the number parser differs. One pass over the bytes: the array grows as
// the markers come (no counting of the lines first). `out` is emptied but keeps its
// capacity, so from the second read on it neither grows nor touches fresh pages (the
// project's reader starts from an emptied, freed list): the stronger reference.
template <class ParseFloat>
bool ReferenceRead(const std::string& text, std::vector<TMarkerPosition>& out, ParseFloat parseFloat) {
  out.clear();
  const char* p = text.data();
  const char* end = p + text.size();
  auto skip = [&] { while (p < end && static_cast<unsigned char>(*p) <= ' ') ++p; };
  while (true) {
    skip();
    if (p == end) return true;
    TMarkerPosition m;
    const char* q = parseFloat(p, end, m.Longitude);
    if (!q) return false;
    p = q; skip();
    q = parseFloat(p, end, m.Latitude);
    if (!q) return false;
    p = q; skip();
    int kind = 0;
    auto r = std::from_chars(p, end, kind);
    if (r.ec != std::errc()) return false;
    m.Kind = static_cast<std::uint8_t>(kind);
    p = r.ptr;
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!eol) eol = end;
    while (p < eol && *p == ' ') ++p;
    if (!ParseDayMonthYear(std::string_view(p, static_cast<std::size_t>(eol - p)), m.MarkerDate)) return false;
    out.push_back(m);
    p = eol == end ? end : eol + 1;
  }
}

// FastFloat and FromChars give both parsers the form ReferenceRead expects: the position after the
// number, or null on an error.
const char* FastFloat(const char* b, const char* e, float& v) {
  auto r = fast_float::from_chars(b, e, v);
  return r.ec == std::errc() ? r.ptr : nullptr;
}
// std::from_chars accepts no leading blanks, which is why ReferenceRead skips them before each
// field.
const char* FromChars(const char* b, const char* e, float& v) {
  auto r = std::from_chars(b, e, v);
  return r.ec == std::errc() ? r.ptr : nullptr;
}

// Returns 1 so that main can print the reason and set the exit code in one statement; SameMarkers
// uses only the message.
int Fail(const std::string& what) {
  std::printf("bench_planet: MISMATCH: %s\n", what.c_str());
  return 1;
}

// Compares raw memory, so T must have no padding bytes, whose contents could differ between equal
// values.
template <class T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every field of every marker, bit for bit (a -0 or a NaN counts as a difference too).
bool SameMarkers(const std::vector<TMarkerPosition>& ref, const std::vector<TMarkerPosition>& got,
                 const char* what) {
  // Sizes are compared first, so that the index in the loop below is valid for both lists.
  if (ref.size() != got.size()) {
    Fail(Format("the project read %zu markers, the %s %zu", got.size(), what, ref.size()));
    return false;
  }
  for (std::size_t i = 0; i < ref.size(); ++i) {
    const TMarkerPosition& a = ref[i];
    const TMarkerPosition& b = got[i];
    if (!SameBits(a.Longitude, b.Longitude) || !SameBits(a.Latitude, b.Latitude) || a.Kind != b.Kind ||
        !SameBits(a.MarkerDate, b.MarkerDate)) {
      // Nine digits for a float and 17 for a double are enough to tell any two different values
      // apart in the message.
      Fail(Format("marker %zu: project %.9g %.9g %d %.17g, %s %.9g %.9g %d %.17g", i, b.Longitude, b.Latitude,
                  b.Kind, b.MarkerDate, what, a.Longitude, a.Latitude, a.Kind, a.MarkerDate));
      return false;
    }
  }
  return true;
}



// The same 1,000,000 markers as a declared file, a CSV file and a GeoJSON file, each read
// from memory; the other formats' times are given as ratios to the declared reader's.
int BenchMarkerFiles(TBenchGoals& goals) {
  constexpr int kFeatures = 1'000'000;
  std::mt19937 rng(19990101);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90);
  std::uniform_int_distribution<int> day(1, 28), month(1, 12), year(1990, 2026), kind(0, 1);
  std::string declared, csv = "name,latitude,longitude,kind,date\n",
                        json = R"({"type":"FeatureCollection","features":[)";
  char line[256];
  for (int i = 0; i < kFeatures; ++i) {
    const double x = lon(rng), y = lat(rng);
    const int k = kind(rng), d = day(rng), m = month(rng), yr = year(rng);
    declared.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%.4f %.4f %d %02d/%02d/%04d\n", x, y, k, d, m, yr)));
    csv.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "Place %d,%.4f,%.4f,%d,%04d-%02d-%02d\n", i, y, x, k, yr, m, d)));
    json.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line,
        R"(%s{"type":"Feature","properties":{"name":"Place %d","kind":%d,"date":"%04d-%02d-%02d"},"geometry":{"type":"Point","coordinates":[%.4f,%.4f]}})",
        i ? "," : "", i, k, yr, m, d, x, y)));
  }
  json += "]}";
  // A marker file is mapped with readable bytes past its end, so GeoJSON is parsed in place;
  // the string offers the same.
  json.reserve(json.size() + 64);
  const std::size_t jsonBeyond = json.capacity() - json.size();
  TMarkerList a, b, c;
  LoadMarkersFromText(a, declared, "bench.txt");
  LoadCsvMarkersFromText(b, csv, "bench.csv");
  LoadGeoJsonMarkersFromText(c, json, "bench.geojson", jsonBeyond);
  // Every marker of every format, bit for bit: against the general reader of its format
  // (which the one-pass readers must agree with), and the formats against each other (the
  // declared format has no names; the other two must agree on them).
  {
    TMarkerList generalCsv, generalJson;
    MarkerText::LoadCsvMarkersGeneral(generalCsv, csv, "bench.csv");
    MarkerText::LoadGeoJsonMarkersGeneral(generalJson, json, "bench.geojson", jsonBeyond);
    bool same = SameMarkers(generalCsv.Items(), b.Items(), "general CSV reader") &&
                SameMarkers(generalJson.Items(), c.Items(), "general GeoJSON reader") &&
                SameMarkers(a.Items(), b.Items(), "declared file (against CSV)") &&
                SameMarkers(a.Items(), c.Items(), "declared file (against GeoJSON)") && a.Count() == kFeatures;
    for (int i = 0; same && i < kFeatures; ++i)
      if (b.Names(i) != c.Names(i) || b.Names(i) != generalCsv.Names(i) || c.Names(i) != generalJson.Names(i)) {
        std::printf("MISMATCH: the names of marker %d differ\n", i);
        same = false;
      }
    if (!goals.Require("every marker of every format read as its general reader and the other formats read it", same))
      return goals.Exit();
  }
  // Alternating rounds, so that load from other processes falls on all three alike; the
  // ratios of each round show how much that load moves them.
  std::vector<double> tDeclared, tCsv, tJson, rCsv, rJson;
  for (int round = 0; round < 9; ++round) {
    tDeclared.push_back(Seconds([&] { LoadMarkersFromText(a, declared, "bench.txt"); }));
    tCsv.push_back(Seconds([&] { LoadCsvMarkersFromText(b, csv, "bench.csv"); }));
    tJson.push_back(Seconds([&] { LoadGeoJsonMarkersFromText(c, json, "bench.geojson", jsonBeyond); }));
    rCsv.push_back(tCsv.back() / tDeclared.back());
    rJson.push_back(tJson.back() / tDeclared.back());
  }
  const double td = Median(tDeclared), tc = Median(tCsv), tj = Median(tJson);
  std::printf("%d markers: declared %.1f MB, CSV %.1f MB, GeoJSON %.1f MB\n", kFeatures, declared.size() / 1e6,
              csv.size() / 1e6, json.size() / 1e6);
  std::printf("declared reader: %7.1f ms; CSV: %7.1f ms; GeoJSON: %7.1f ms (median of %zu)\n", td * 1e3, tc * 1e3,
              tj * 1e3, tDeclared.size());
  std::printf("per-round ratios CSV %.2f..%.2f, GeoJSON %.2f..%.2f\n", *std::min_element(rCsv.begin(), rCsv.end()),
              *std::max_element(rCsv.begin(), rCsv.end()), *std::min_element(rJson.begin(), rJson.end()),
              *std::max_element(rJson.begin(), rJson.end()));
  std::printf("RATIO CSV / declared = %.2fx (goal <= 2.0)\n", tc / td);
  std::printf("RATIO GeoJSON / declared = %.2fx (goal <= 3.0)\n", tj / td);
  goals.AtMost("CSV reader / declared reader", tc / td, 2.0);
  goals.AtMost("GeoJSON reader / declared reader", tj / td, 3.0);
  return goals.Exit();
}

}  // namespace

int main(int argc, char** argv) {
  // --files: only the marker file formats against each other.
  TBenchGoals goals;
  if (argc > 1 && std::strcmp(argv[1], "--files") == 0) return BenchMarkerFiles(goals);
  const std::string text = MakeFile();
  const auto path = std::filesystem::temp_directory_path() / Format("nuv-bench-markers-%d.txt", int(getpid()));
  std::ofstream(path, std::ios::binary) << text;
  struct TRemove {
    std::filesystem::path Path;
    ~TRemove() { std::filesystem::remove(Path); }
  } remove{path};
  std::printf("%d markers, %.1f MB\n", kMarkers, text.size() / 1e6);

  // The results must agree, field by field and bit for bit, before anything is timed.
  TMarkerList markers;
  LoadMarkers(markers, path.string());
  std::vector<TMarkerPosition> ref;
  if (!ReferenceRead(text, ref, FastFloat)) return Fail("the fast_float reference could not read the file");
  if (!SameMarkers(ref, markers.Items(), "fast_float reference")) return 1;
  std::vector<TMarkerPosition> refFrom;
  if (!ReferenceRead(text, refFrom, FromChars)) return Fail("the from_chars reference could not read the file");
  if (!SameMarkers(refFrom, markers.Items(), "from_chars reference")) return 1;
  LoadMarkersFromText(markers, text, "bench");
  if (!SameMarkers(ref, markers.Items(), "in-memory read")) return 1;
  TMarkerList general;
  MarkerText::LoadMarkersGeneral(general, text, "bench");
  if (!SameMarkers(general.Items(), markers.Items(), "general reader")) return 1;
  general.Clear();

  std::vector<double> tFile, tParse, tFast, tFrom, tFresh;
  for (int round = 0; round < 7; ++round) {
    tFile.push_back(Seconds([&] { LoadMarkers(markers, path.string()); }));
    tParse.push_back(Seconds([&] { LoadMarkersFromText(markers, text, "bench"); }));
    tFast.push_back(Seconds([&] { ReferenceRead(text, ref, FastFloat); }));
    tFrom.push_back(Seconds([&] { ReferenceRead(text, ref, FromChars); }));
    tFresh.push_back(Seconds([&] {
      std::vector<TMarkerPosition>().swap(ref);
      ReferenceRead(text, ref, FastFloat);
    }));
  }
  const double file = Median(tFile), parse = Median(tParse), fast = Median(tFast), from = Median(tFrom);
  std::printf("read file + parse (project):  %7.1f ms  %6.2f M lines/s\n", file * 1e3, kMarkers / file / 1e6);
  std::printf("  of which file reading:      %7.1f ms\n", (file - parse) * 1e3);
  std::printf("parse in memory (project):    %7.1f ms  %6.2f M lines/s\n", parse * 1e3, kMarkers / parse / 1e6);
  std::printf("reference, fast_float:        %7.1f ms  %6.2f M lines/s\n", fast * 1e3, kMarkers / fast / 1e6);
  std::printf("reference, std::from_chars:   %7.1f ms  %6.2f M lines/s\n", from * 1e3, kMarkers / from / 1e6);
  std::vector<double> fastRatios;
  for (std::size_t r = 0; r < tParse.size(); ++r) fastRatios.push_back(tFast[r] / tParse[r]);
  std::sort(fastRatios.begin(), fastRatios.end());
  std::printf("RATIO parse throughput project / fast_float = %.2fx (goal >= 1.0; rounds %.2f..%.2f)\n", fast / parse,
              fastRatios.front(), fastRatios.back());
  std::printf("RATIO parse throughput project / from_chars = %.2fx (reference)\n", from / parse);
  std::printf("RATIO parse throughput project / fast_float into a fresh array = %.2fx (reference)\n",
              Median(tFresh) / parse);
  goals.AtLeast("declared reader's throughput / fast_float reference's", fast / parse, 1.0);

  // Collection for a date that passes about a third of the markers.
  double date = 0;
  EncodeDate(2002, 3, 1, date);
  TMarkerPoints points;
  CollectMarkerPoints(markers, date, 5, points);
  std::printf("collect: %zu of %d markers pass\n", points.Positions.size(), markers.Count());
  std::vector<TAffineVector> pos(markers.Items().size());
  std::vector<TVector> col(markers.Items().size());
  std::size_t bare = 0;
  auto bareLoop = [&] {
    std::size_t k = 0;
    for (const auto& m : markers.Items()) {
      if (!(m.MarkerDate < date)) continue;
      constexpr float r = 5, kDeg = 3.14159265358979323846f / 180.0f;
      const float theta = (-m.Longitude - 90.0f) * kDeg, phi = m.Latitude * kDeg, cp = std::cos(phi);
      pos[k] = {r * std::cos(theta) * cp, r * std::sin(phi), r * std::sin(theta) * cp};
      col[k] = m.Kind == 0 ? TVector{1, 1, 0, 1} : m.Kind == 1 ? TVector{1, 0, 0, 1} : TVector{1, 1, 1, 1};
      ++k;
    }
    bare = k;
  };
  bareLoop();
  if (bare != points.Positions.size() || bare != points.Colors.size())
    return Fail(Format("collection: %zu positions and %zu colours, the bare loop %zu", points.Positions.size(),
                       points.Colors.size(), bare));
  for (std::size_t i = 0; i < bare; ++i) {
    if (!SameBits(pos[i], points.Positions[i]))
      return Fail(Format("collection: position %zu is (%g, %g, %g), the bare loop's (%g, %g, %g)", i,
                         points.Positions[i].X, points.Positions[i].Y, points.Positions[i].Z, pos[i].X, pos[i].Y,
                         pos[i].Z));
    if (!SameBits(col[i], points.Colors[i]))
      return Fail(Format("collection: colour %zu is (%g, %g, %g, %g), the bare loop's (%g, %g, %g, %g)", i,
                         points.Colors[i].X, points.Colors[i].Y, points.Colors[i].Z, points.Colors[i].W, col[i].X,
                         col[i].Y, col[i].Z, col[i].W));
  }
  std::vector<double> tCollect, tBare;
  for (int round = 0; round < 9; ++round) {
    tCollect.push_back(Seconds([&] { CollectMarkerPoints(markers, date, 5, points); }));
    tBare.push_back(Seconds(bareLoop));
  }
  const double c = Median(tCollect), b = Median(tBare);
  std::printf("CollectMarkerPoints: %7.1f ms; bare loop: %7.1f ms\n", c * 1e3, b * 1e3);
  std::printf("RATIO collect / bare loop = %.2fx (goal <= 1.2)\n", c / b);
  goals.AtMost("CollectMarkerPoints / bare loop", c / b, 1.2);
  return BenchMarkerFiles(goals);
}
