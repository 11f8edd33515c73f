/*
 * Turns a CSV of place pairs into great-circle arcs and adds a pass that draws them on the globe
 * or the flat map. AddArcs drives it: the file's text goes through libcsv into numbered rows, each
 * row is checked and becomes an arc, and each arc is sampled once into a strip of points. The flat
 * map's strips are the globe's points turned back into longitudes and latitudes. The render
 * callback shares ownership of the strips and replays them. Loading ends before a pass is made, so
 * a faulty file throws without leaving a half-built pass behind.
 */
#include "PlanetArcs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <csv.h>

#include <Nuv/OpenGL12.h>
#include "PlanetMap.h"

using namespace nuv;

namespace {

constexpr double kDegrees = 3.14159265358979323846 / 180;
// Above the globe's facets, whose quads dip by at most 1 - cos(6.4 degrees) below the sphere.
constexpr float kAltitude = 1.005f;

// The order matters: the four coordinates come first and side by side, because loops run from
// kLat1 to kLon2 and index `values` with them. The names below follow the same order, and
// kArcColumns stays last as the count.
enum TArcColumn { kLat1, kLon1, kLat2, kLon2, kColor, kName, kArcColumns };
constexpr std::array<const char*, kArcColumns> kArcColumnNames = {"lat1", "lon1", "lat2", "lon2", "color", "name"};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Makes a cell fit for a one-line message: a quoted CSV cell may hold line breaks, so control
// bytes become '?'. A cell of 70 bytes shows its first 64, then "...".
std::string Quoted(std::string_view s) {
  std::string q = "\"";
  for (const char c : s.substr(0, 64)) q += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return q + (s.size() > 64 ? "...\"" : "\"");
}

// The whole trimmed cell must be a number: "12x" stops from_chars early and is refused. from_chars
// takes no leading '+', so it is dropped first, and it does accept "inf" and "nan", hence the
// isfinite test. `v` may be written even when the result is false.
bool Number(std::string_view s, double& v) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// Writes the colour only on success, so a refused cell leaves the caller's values alone. "#ff8000"
// gives 1, 128/255 (about 0.502) and 0.
bool HexColor(std::string_view s, float& r, float& g, float& b) {
  s = Trim(s);
  if (s.size() != 7 || s[0] != '#') return false;
  unsigned value = 0;
  const auto x = std::from_chars(s.data() + 1, s.data() + 7, value, 16);
  if (x.ec != std::errc() || x.ptr != s.data() + 7) return false;
  r = static_cast<float>((value >> 16) & 0xFF) / 255;
  g = static_cast<float>((value >> 8) & 0xFF) / 255;
  b = static_cast<float>(value & 0xFF) / 255;
  return true;
}

// Goes through the markers' own mapping, so an arc's end has the same direction as a marker at
// that place. The degrees are narrowed to float on the way.
TAffineVector Unit(double lat, double lon) {
  TMarkerPosition place;
  place.Latitude = static_cast<float>(lat);
  place.Longitude = static_cast<float>(lon);
  return MarkerToSpherePoint(place, 1);
}

// The rows of a CSV text, each with the line it starts on, fed to libcsv one line at a time.
class TRows {
public:
  // Only a reference to the name is kept, so the string must outlive this object. The strict flags
  // turn a stray quote, or one still open at the end, into an error instead of accepted text.
  explicit TRows(const std::string& fileName) : FFileName(fileName) {
    if (csv_init(&FParser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
  }
  ~TRows() { csv_free(&FParser); }
  TRows(const TRows&) = delete;
  TRows& operator=(const TRows&) = delete;

  struct TRow {
    int Line;
    std::vector<std::string> Cells;
  };
  // Good for one call: the rows are moved out at the end and the line counters are not reset.
  std::vector<TRow> Read(std::string_view text) {
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t eol = text.find('\n', at);
      const std::size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
      // Set only when zero, so the number does not advance while a quoted cell carries its row on
      // over further lines.
      if (FRowLine == 0) FRowLine = FLine;
      if (csv_parse(&FParser, text.data() + at, next - at, OnField, OnRow, this) != next - at) Fail();
      at = next;
      if (eol != std::string_view::npos) ++FLine;
    }
    // Delivers the last row when the text has no final line end, and fails if a quote is still
    // open.
    if (csv_fini(&FParser, OnField, OnRow, this) != 0) Fail();
    return std::move(FRows);
  }

private:
  [[noreturn]] void Fail() {
    // FRowLine is preferred to FLine because an unclosed quote may only be noticed at the end of
    // the text, many lines after its row began.
    const char* what = csv_error(&FParser) == CSV_EPARSE ? "misplaced or unclosed quote" : csv_strerror(csv_error(&FParser));
    throw EInOutError(FFileName + ":" + std::to_string(FRowLine ? FRowLine : FLine) + ": " + what);
  }
  static void OnField(void* field, std::size_t size, void* self) {
    auto& r = *static_cast<TRows*>(self);
    // Copied at once, since libcsv reuses its field buffer for the next field.
    r.FCells.emplace_back(field ? static_cast<const char*>(field) : "", field ? size : 0);
  }
  static void OnRow(int, void* self) {
    auto& r = *static_cast<TRows*>(self);
    r.FRows.push_back({r.FRowLine ? r.FRowLine : r.FLine, std::move(r.FCells)});
    r.FCells.clear();
    // Zero tells Read that the next line begins a new row.
    r.FRowLine = 0;
  }
  const std::string& FFileName;
  csv_parser FParser;
  std::vector<std::string> FCells;
  std::vector<TRow> FRows;
  int FLine = 1, FRowLine = 0;
};

}  // namespace

std::vector<TGreatCircleArc> LoadArcsFromText(std::string_view text, const std::string& fileName) {
  const std::vector<TRows::TRow> rows = TRows(fileName).Read(text);
  // Always throws, though its type does not say so; the code after each call relies on not being
  // reached.
  const auto fail = [&](int line, const std::string& what) -> void {
    throw EInOutError(fileName + ":" + std::to_string(line) + ": " + what);
  };
  if (rows.empty()) fail(1, "no header row (lat1, lon1, lat2, lon2)");
  // For each known column, its cell index in a row, or -1 when the header lacks it.
  // "Name,lat1,lon1,lat2,lon2" gives 1, 2, 3, 4, -1, 0. Unknown headings are ignored.
  std::array<int, kArcColumns> column;
  column.fill(-1);
  for (std::size_t i = 0; i < rows[0].Cells.size(); ++i) {
    std::string key(Trim(rows[0].Cells[i]));
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (int k = 0; k < kArcColumns; ++k)
      if (key == kArcColumnNames[static_cast<std::size_t>(k)]) {
        if (column[static_cast<std::size_t>(k)] >= 0)
          fail(rows[0].Line, std::string("column \"") + kArcColumnNames[static_cast<std::size_t>(k)] + "\" named twice");
        column[static_cast<std::size_t>(k)] = static_cast<int>(i);
      }
  }
  for (int k = kLat1; k <= kLon2; ++k)
    if (column[static_cast<std::size_t>(k)] < 0)
      fail(rows[0].Line, std::string("missing column \"") + kArcColumnNames[static_cast<std::size_t>(k)] + "\"");
  std::vector<TGreatCircleArc> arcs;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const TRows::TRow& row = rows[r];
    if (row.Cells.size() == 1 && Trim(row.Cells[0]).empty()) continue;  // a blank line
    // A column absent from the header gives an empty text, but one the header names must have a
    // cell in the row, even the optional ones. The view points into `rows`.
    const auto cell = [&](int k) -> std::string_view {
      const int c = column[static_cast<std::size_t>(k)];
      if (c < 0) return {};
      if (static_cast<std::size_t>(c) >= row.Cells.size())
        fail(row.Line, std::string("missing ") + kArcColumnNames[static_cast<std::size_t>(k)]);
      return row.Cells[static_cast<std::size_t>(c)];
    };
    TGreatCircleArc arc;
    double* values[] = {&arc.Lat1, &arc.Lon1, &arc.Lat2, &arc.Lon2};
    for (int k = kLat1; k <= kLon2; ++k) {
      const std::string_view text = cell(k);
      double& v = *values[k];
      const bool latitude = k == kLat1 || k == kLat2;
      if (!Number(text, v) || (latitude && (v < -90 || v > 90)))
        fail(row.Line, std::string("invalid ") + kArcColumnNames[static_cast<std::size_t>(k)] + " " + Quoted(text));
    }
    // An empty colour cell keeps the arc's default colour.
    if (column[kColor] >= 0 && !Trim(cell(kColor)).empty() && !HexColor(cell(kColor), arc.Red, arc.Green, arc.Blue))
      fail(row.Line, "invalid color " + Quoted(cell(kColor)) + " (expected #rrggbb)");
    if (column[kName] >= 0) arc.Name = std::string(cell(kName));
    const TAffineVector a = Unit(arc.Lat1, arc.Lon1), b = Unit(arc.Lat2, arc.Lon2);
    // The sum of two unit vectors shrinks to zero as they become opposite. The limit on its
    // squared length refuses ends within about 0.00001 radian of antipodal, where ArcPoints would
    // divide by a sine near zero.
    const double sx = double(a.X) + b.X, sy = double(a.Y) + b.Y, sz = double(a.Z) + b.Z;
    if (sx * sx + sy * sy + sz * sz < 1e-10) fail(row.Line, "antipodal end points: no one shortest great circle");
    arcs.push_back(std::move(arc));
  }
  return arcs;
}

std::vector<TGreatCircleArc> LoadArcs(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EInOutError(fileName + ": " + std::strerror(errno));
  std::ostringstream text;
  // An empty file puts nothing in `text`, and LoadArcsFromText then reports the missing header
  // row.
  text << in.rdbuf();
  if (in.bad()) throw EInOutError(fileName + ": cannot be read");
  return LoadArcsFromText(text.str(), fileName);
}

std::vector<TAffineVector> ArcPoints(const TGreatCircleArc& arc, float radius) {
  // Spherical interpolation between the two ends, in double precision.
  const TAffineVector a = Unit(arc.Lat1, arc.Lon1), b = Unit(arc.Lat2, arc.Lon2);
  // Rounding can carry the dot product of equal ends just past 1, where acos would give NaN.
  const double dot = std::clamp(double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z, -1.0, 1.0);
  const double angle = std::acos(dot);
  // An arc of 10.5 degrees gets 11 segments and 12 points; coinciding ends still get one segment,
  // so `t` never divides by zero.
  const int segments = std::max(1, static_cast<int>(std::ceil(angle / kDegrees)));
  std::vector<TAffineVector> points;
  points.reserve(static_cast<std::size_t>(segments) + 1);
  const double s = std::sin(angle);
  for (int i = 0; i <= segments; ++i) {
    const double t = static_cast<double>(i) / segments;
    // The sine weights keep the points on the sphere at even steps: halfway along 90 degrees both
    // are about 0.707. Where the ends coincide the sine is zero, and plain linear weights take
    // over.
    const double wa = s > 1e-12 ? std::sin((1 - t) * angle) / s : 1 - t, wb = s > 1e-12 ? std::sin(t * angle) / s : t;
    points.push_back({static_cast<float>(radius * (wa * a.X + wb * b.X)), static_cast<float>(radius * (wa * a.Y + wb * b.Y)),
                      static_cast<float>(radius * (wa * a.Z + wb * b.Z))});
  }
  return points;
}

namespace {

// The flat map's pass: each arc a line strip of longitudes and latitudes, drawn at its place
// and a turn to either side, so that the projection's edges cut a path that crosses the
// 180th meridian and it goes on from the other edge.
void AddMapArcs(TPlanetScene& planet, const std::vector<TGreatCircleArc>& arcs) {
  struct TStrip {
    std::vector<TAffineVector> Points;
    float Red, Green, Blue;
  };
  auto strips = std::make_shared<std::vector<TStrip>>();
  for (const TGreatCircleArc& arc : arcs) strips->push_back({MapArcPoints(arc), arc.Red, arc.Green, arc.Blue});
  auto* pass = new TNuvDirectOpenGL(planet.NuvScene1->Owner());
  pass->SetName("dglArcs");
  TPlanetScene* scene = &planet;
  // The scene is held by bare pointer and must outlive the pass. PixelScale is read at each
  // drawing, so a change to it reaches the line width.
  pass->OnRender = [strips, scene](TRenderContextInfo&) {
    GL.glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_LINE_BIT | GL_CURRENT_BIT);
    GL.glDisable(GL_LIGHTING);
    GL.glDisable(GL_TEXTURE_2D);
    GL.glDisable(GL_CULL_FACE);
    GL.glEnable(GL_DEPTH_TEST);
    GL.glDepthFunc(GL_LEQUAL);
    GL.glDisable(GL_BLEND);
    GL.glLineWidth(static_cast<float>(2 * scene->PixelScale));
    for (const TStrip& s : *strips) {
      GL.glColor4f(s.Red, s.Green, s.Blue, 1);
      // A path from 170 to 190 also appears at -190 to -170, which enters at the left edge. One
      // turn each way is enough: a path starts within -180..180 and spans at most half a turn.
      for (const float turn : {-360.0f, 0.0f, 360.0f}) {
        GL.glBegin(GL_LINE_STRIP);
        for (const TAffineVector& p : s.Points) GL.glVertex3f(p.X + turn, p.Y, kMapArcsHeight);
        GL.glEnd();
      }
    }
    GL.glPopAttrib();
  };
  // Over the map's markers, as the globe's arcs are above its surface.
  pass->SetParentComponent(planet.Map->dglMap);
  planet.dglArcs = pass;
}

}  // namespace

std::vector<TAffineVector> MapArcPoints(const TGreatCircleArc& arc) {
  const std::vector<TAffineVector> points = ArcPoints(arc, 1);
  std::vector<TAffineVector> map(points.size());
  // Latitude and longitude back from the globe's axes (MarkerToSpherePoint's inverse).
  for (std::size_t i = 0; i < points.size(); ++i) {
    const TAffineVector& p = points[i];
    const double across = std::hypot(double(p.X), double(p.Z));
    map[i].Y = static_cast<float>(std::atan2(double(p.Y), across) / kDegrees);
    // Longitude 100 has the axis angle -190, which atan2 returns as 170; -170 - 90 is -260, and
    // the remainder brings back 100.
    map[i].X = static_cast<float>(std::remainder(-std::atan2(double(p.Z), double(p.X)) / kDegrees - 90, 360));
  }
  // A pole has every longitude: the one of the point beside it on the arc.
  const auto atPole = [&](std::size_t i) { return std::abs(map[i].Y) > 89.9999f; };
  // At a pole the longitude from atan2 is only rounding noise. The point before is taken, or the
  // next one when the arc starts there. This must come before the unwrapping below, which would
  // carry the noise along the path.
  for (std::size_t i = 0; i < map.size(); ++i)
    if (atPole(i) && map.size() > 1) map[i].X = map[i > 0 && !atPole(i - 1) ? i - 1 : std::min(i + 1, map.size() - 1)].X;
  // Each longitude within half a turn of the one before, so that the path stays continuous.
  for (std::size_t i = 1; i < map.size(); ++i)
    map[i].X = map[i - 1].X + static_cast<float>(std::remainder(double(map[i].X) - map[i - 1].X, 360));
  return map;
}

void AddArcs(TPlanetScene& planet) {
  // A pass already added makes a further call do nothing, so the file is not read again.
  if (planet.Options.ArcsFile.empty() || planet.dglArcs) return;
  const std::vector<TGreatCircleArc> arcs = LoadArcs(FindPlanetDataFile(planet.Options.ArcsFile));
  if (planet.Map) return AddMapArcs(planet, arcs);
  // Each arc a strip of points in the globe's axes, with its colour.
  struct TStrip {
    std::vector<TAffineVector> Points;
    float Red, Green, Blue;
  };
  auto strips = std::make_shared<std::vector<TStrip>>();
  // Chords between points a degree apart dip by only about 0.00004 of the radius, so the straight
  // segments stay above the sphere too.
  const float radius = planet.sphEarth->Radius() * kAltitude;
  for (const TGreatCircleArc& arc : arcs) strips->push_back({ArcPoints(arc, radius), arc.Red, arc.Green, arc.Blue});
  auto* pass = new TNuvDirectOpenGL(planet.NuvScene1->Owner());
  pass->SetName("dglArcs");
  TPlanetScene* scene = &planet;
  pass->OnRender = [strips, scene](TRenderContextInfo&) {
    GL.glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_LINE_BIT | GL_CURRENT_BIT);
    GL.glDisable(GL_LIGHTING);
    GL.glDisable(GL_TEXTURE_2D);
    GL.glDisable(GL_CULL_FACE);
    GL.glEnable(GL_DEPTH_TEST);
    GL.glDepthFunc(GL_LEQUAL);
    // Plain lines: Mesa's smoothed wide lines come out dashed.
    GL.glDisable(GL_BLEND);
    GL.glLineWidth(static_cast<float>(2 * scene->PixelScale));
    for (const TStrip& s : *strips) {
      GL.glColor4f(s.Red, s.Green, s.Blue, 1);
      GL.glBegin(GL_LINE_STRIP);
      for (const TAffineVector& p : s.Points) GL.glVertex3f(p.X, p.Y, p.Z);
      GL.glEnd();
    }
    GL.glPopAttrib();
  };
  pass->SetParentComponent(planet.sphEarth);
  planet.dglArcs = pass;
}
