/*
 * Finds what lies under a pixel of the planet's picture (sky, a place, or a marker near the pixel)
 * and words the answer as a line or a tooltip. With the flat map shown, arithmetic on the pixel
 * gives the place and the markers are scanned one by one. On the globe a ray from the eye is met
 * with the scene, the hit becomes a latitude and longitude, and nearby markers from an index kept
 * in the planet scene are projected back to pixels and compared there. A marker answer is an index
 * into the planet's marker list, so it must be worded before that list changes.
 */
#include "PlanetPick.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <Nuv/NuvDays.h>
#include <Nuv/NuvScene.h>
#include "PlanetMap.h"

using namespace nuv;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180;

// Doubles, where the engine's vectors hold floats: the picking arithmetic runs in these and is
// narrowed only for calls into the engine.
struct TVec3 {
  double X = 0, Y = 0, Z = 0;
};
TVec3 Of(const TVector& v) { return {v.X, v.Y, v.Z}; }
// The fourth component 1 lets a matrix's translation move a point; Direction's 0 leaves only the
// turning and scaling.
TVector Point(const TVec3& v) { return {static_cast<float>(v.X), static_cast<float>(v.Y), static_cast<float>(v.Z), 1}; }
TVector Direction(const TVec3& v) { return {static_cast<float>(v.X), static_cast<float>(v.Y), static_cast<float>(v.Z), 0}; }
TVec3 operator-(const TVec3& a, const TVec3& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
TVec3 operator+(const TVec3& a, const TVec3& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
TVec3 operator*(const TVec3& a, double s) { return {a.X * s, a.Y * s, a.Z * s}; }
double Dot(const TVec3& a, const TVec3& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
TVec3 Cross(const TVec3& a, const TVec3& b) { return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X}; }
double Length(const TVec3& a) { return std::sqrt(Dot(a, a)); }
TVec3 Unit(const TVec3& a) {
  const double l = Length(a);
  // A zero vector comes back unchanged instead of dividing by zero.
  return l > 0 ? a * (1 / l) : a;
}

// The camera's lens and placement as the buffer applies them for a perspective camera:
// the frustum of TNuvCamera::ApplyProjection over the whole picture and the eye frame of
// ApplyView. A point at eye coordinates (x, y, -z) appears at pixel
// (w / 2 + F x / z, h / 2 - F y / z), F = 2 * FocalLength * dpi * SceneScale / 25.4.
struct TLens {
  TVec3 Eye, Side, Up, Forward;
  double F = 1, CentreX = 0, CentreY = 0;

  TLens(TNuvCamera& camera, const TPickView& view) {
    Eye = Of(camera.AbsPosition());
    TVec3 forward, up;
    // With a target the view direction runs from the eye to it and the up vector is taken as it
    // stands; otherwise both vectors are turned by the parent's matrix.
    if (TNuvBaseSceneObject* target = camera.TargetObject()) {
      forward = Of(target->AbsPosition()) - Eye;
      up = Of(camera.Up()->Value());
    } else {
      const TMatrix parent = camera.Parent() ? camera.Parent()->AbsMatrix() : IdentityMatrix;
      forward = Of(Mat4TransformVec4(camera.Direction()->Value(), parent));
      up = Of(Mat4TransformVec4(camera.Up()->Value(), parent));
    }
    Forward = Unit(forward);
    Side = Unit(Cross(Forward, up));
    // Recomputed from the other two axes, since the camera's up vector need not be at right angles
    // to the view.
    Up = Cross(Side, Forward);
    // In pixels: a focal length of 50 at 96 dpi and scale 1 gives 2 * 50 * 96 / 25.4, about 378.
    // The lower bound on the focal length keeps Ray from dividing by zero.
    F = 2.0 * std::max(camera.FocalLength(), 1e-6f) * view.Dpi * camera.SceneScale() / 25.4;
    CentreX = view.Width / 2.0;
    CentreY = view.Height / 2.0;
  }
  // The inverse of Project: a pixel F to the right of the centre gives a ray 45 degrees off the
  // view direction. Pixel rows grow downwards, hence the swapped sign for y.
  TVec3 Ray(double x, double y) const { return Unit(Side * ((x - CentreX) / F) + Up * ((CentreY - y) / F) + Forward); }
  // False for a point behind the eye.
  bool Project(const TVec3& p, double& x, double& y) const {
    const TVec3 v = p - Eye;
    const double z = Dot(v, Forward);
    if (z <= 1e-9) return false;
    x = CentreX + F * Dot(v, Side) / z;
    y = CentreY - F * Dot(v, Up) / z;
    return true;
  }
};

void PlaceOf(const TVec3& local, double& latitude, double& longitude) {
  const double r = Length(local);
  // Rounding can push the quotient just past 1, where asin has no value, so it is clamped.
  latitude = r > 0 ? std::asin(std::clamp(local.Y / r, -1.0, 1.0)) / kDegToRad : 0;
  // Longitude 0 lies towards -Z and 90 east towards -X, with the poles on the Y axis.
  longitude = std::atan2(-local.X, -local.Z) / kDegToRad;
}

std::string Shortest(float v) {
  char buffer[32];
  // Gives the fewest digits that read back as the same float, and no terminating zero, so the
  // string is cut at r.ptr.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

// yyyy-mm-dd of the day that `days` (since 30 December 1899) falls in.
std::string IsoDay(double days) {
  // Floor, not a bare cast: -0.25 belongs to day -1, while a cast would give day 0.
  const TCalendarDate date = DateOfDay(static_cast<std::int64_t>(std::floor(days)));
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d", static_cast<long long>(date.Year), date.Month, date.Day);
  return buffer;
}

// Escapes control characters so that a name stays on one line: a tab becomes \t, byte 1 becomes
// \x01. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole.
std::string Quoted(const std::string& s) {
  std::string q = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      case '\n': q += "\\n"; break;
      case '\r': q += "\\r"; break;
      case '\t': q += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char e[8];
          std::snprintf(e, sizeof e, "\\x%02X", static_cast<unsigned char>(c));
          q += e;
        } else {
          q += c;
        }
    }
  }
  return q + "\"";
}

// The letter carries the sign: -33.5, 151.25 reads 33.5000° S, 151.2500° E.
std::string Place(double latitude, double longitude) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.4f\u00B0 %c, %.4f\u00B0 %c", std::abs(latitude), latitude < 0 ? 'S' : 'N',
                std::abs(longitude), longitude < 0 ? 'W' : 'E');
  return buffer;
}

}  // namespace

TPickView PickViewOf(const TNuvSceneBuffer& buffer) { return {buffer.Width(), buffer.Height(), buffer.DeviceDpi()}; }

namespace {

// The flat map shows the place of a pixel by its position alone; a marker is found among
// the shown ones by its distance in pixels (across the map's left and right edges, which
// meet at the 180th meridian).
TPickResult PickMap(const TPlanetScene& planet, const TPickView& view, double x, double y) {
  TPickResult result;
  if (view.Width < 1 || view.Height < 1 || x < 0 || y < 0 || x > view.Width || y > view.Height) return result;
  result.What = TPickResult::Map;
  MapPlace(view.Width, view.Height, x, y, result.Latitude, result.Longitude);
  if (!planet.Markers || !planet.Map->ptsMapLocations->Visible()) return result;
  // The pick radius grows with the resolution, twice as many pixels at 192 dpi as at 96. Distances
  // are compared squared, which saves the roots.
  const double pixels = kPickPixels * view.Dpi / 96.0;
  double best = pixels * pixels;
  const std::vector<TMarkerPosition>& markers = planet.Markers->Items();
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const TMarkerPosition& m = markers[i];
    // The same strict date test as TPlanetMap::MarkersChanged, so a marker left off the map cannot
    // be picked.
    if (!(m.MarkerDate < planet.PointsDate)) continue;
    double px, py;
    MapPoint(view.Width, view.Height, m.Latitude, m.Longitude, px, py);
    double dx = std::abs(px - x);
    // On a map 1024 wide, a click at 1023 and a marker at 2 are 1021 apart directly but 3 across
    // the edge.
    dx = std::min(dx, std::abs(view.Width - dx));
    const double d = dx * dx + (py - y) * (py - y);
    // Strictly nearer, so of equally distant markers the lowest index wins.
    if (d < best) {
      best = d;
      result.MarkerIndex = static_cast<int>(i);
    }
  }
  if (result.MarkerIndex >= 0) {
    result.What = TPickResult::Marker;
    result.Latitude = markers[static_cast<std::size_t>(result.MarkerIndex)].Latitude;
    result.Longitude = markers[static_cast<std::size_t>(result.MarkerIndex)].Longitude;
  }
  return result;
}

}  // namespace

TPickResult PickPlanet(TPlanetScene& planet, const TPickView& view, double x, double y) {
  if (planet.Map) return PickMap(planet, view, x, y);
  TPickResult result;
  TNuvCamera* camera = planet.NuvCamera1;
  if (!camera || view.Width < 1 || view.Height < 1 || camera->CameraStyle() != csPerspective) return result;
  const TLens lens(*camera, view);
  const TVec3 ray = lens.Ray(x, y);
  const TVector start = Point(lens.Eye), vector = Direction(ray);

  // The nearest object along the ray. Objects that draw nothing at their bounding sphere
  // (the points, the sky dome) may answer first; the globe's own test then says whether
  // the ray meets it.
  TVector hit{}, normal{};
  TNuvBaseSceneObject* nearest = planet.NuvScene1->FindNearestRayHit(start, vector, &hit, &normal);
  if (nearest != planet.sphEarth && !(planet.sphEarth->Visible() && planet.sphEarth->IntersectRay(start, vector, &hit, &normal)))
    return result;
  // In the points' own axes the globe's placement is undone, so the hit reads as a latitude and
  // longitude like the markers'.
  const TVec3 local = Of(planet.ptsLocations->AbsToLocal(hit));
  result.What = TPickResult::Globe;
  PlaceOf(local, result.Latitude, result.Longitude);

  if (!planet.Markers || !planet.ptsLocations->Visible()) return result;
  // The index is rebuilt only by the first pick after the generation moves. It depends on both the
  // markers and the date, so a change to either must change PointsGeneration.
  if (planet.PickIndexGeneration != planet.PointsGeneration) {
    planet.PickIndex.Build(*planet.Markers, planet.PointsDate);
    planet.PickIndexGeneration = planet.PointsGeneration;
  }
  // The arc the pick radius covers around the hit: the pixels' width at the hit's distance,
  // stretched where the ray grazes the globe.
  const TVec3 centre = Of(planet.ptsLocations->LocalToAbs({0, 0, 0, 1}));
  const TVec3 hitPoint = Of(hit);
  const double globeRadius = std::max(Length(hitPoint - centre), 1e-9);
  const double pixels = kPickPixels * view.Dpi / 96.0;
  // Similar triangles, with a pixel to spare: at distance 10 with F 400, 8 pixels span 10 * 9 /
  // 400 = 0.225 units.
  const double across = Length(hitPoint - lens.Eye) * (pixels + 1) / lens.F;
  // The cosine between ray and surface normal: 1 when looking straight down, near 0 at the limb,
  // where the bound limits the stretch to 50 times.
  const double slant = std::max(std::abs(Dot(Unit(hitPoint - centre), ray)), 0.02);
  // Only preselects, hence the generous 1.5; the pixel test below decides. An across of 0.225,
  // slant 0.5 and radius 5 give 0.135 radians, about 7.7 degrees.
  const double arc = std::min(1.5 * across / slant / globeRadius / kDegToRad, 180.0);

  const float radius = planet.sphEarth->Radius();
  double best = pixels * pixels;
  planet.PickIndex.ForEachNear(result.Latitude, result.Longitude, arc, [&](int index) {
    const TMarkerPosition& m = planet.Markers->Items()[static_cast<std::size_t>(index)];
    const TAffineVector p = MarkerToSpherePoint(m, radius);
    const TVec3 world = Of(planet.ptsLocations->LocalToAbs({p.X, p.Y, p.Z, 1}));
    // Hidden behind the globe when it faces away from the eye.
    if (Dot(world - centre, lens.Eye - world) < 0) return;
    double px, py;
    if (!lens.Project(world, px, py)) return;
    const double d = (px - x) * (px - x) + (py - y) * (py - y);
    // Ties go to the lowest index whatever order the index visits markers in, matching the map's
    // scan.
    if (d < best || (d == best && result.MarkerIndex >= 0 && index < result.MarkerIndex)) {
      best = d;
      result.MarkerIndex = index;
    }
  });
  if (result.MarkerIndex >= 0) {
    const TMarkerPosition& m = planet.Markers->Objects(result.MarkerIndex);
    result.What = TPickResult::Marker;
    result.Latitude = m.Latitude;
    result.Longitude = m.Longitude;
  }
  return result;
}

std::string PickLine(const TPlanetScene& planet, const TPickResult& pick) {
  char buffer[96];
  switch (pick.What) {
    case TPickResult::Sky: return "sky";
    case TPickResult::Globe:
      std::snprintf(buffer, sizeof buffer, "globe %.4f %.4f", pick.Latitude, pick.Longitude);
      return buffer;
    case TPickResult::Map:
      std::snprintf(buffer, sizeof buffer, "map %.4f %.4f", pick.Latitude, pick.Longitude);
      return buffer;
    case TPickResult::Marker: break;
  }
  const TMarkerPosition& m = planet.Markers->Objects(pick.MarkerIndex);
  // The marker's coordinates are written in shortest exact form, unlike the four decimals of a
  // globe or map place.
  return "marker " + std::to_string(pick.MarkerIndex) + " " + Quoted(planet.Markers->Names(pick.MarkerIndex)) + " " +
         Shortest(m.Latitude) + " " + Shortest(m.Longitude) + " " + std::to_string(m.Kind) + " " + IsoDay(m.MarkerDate);
}

std::string PickTooltip(const TPlanetScene& planet, const TPickResult& pick) {
  switch (pick.What) {
    case TPickResult::Sky: return {};
    case TPickResult::Globe:
    case TPickResult::Map: return Place(pick.Latitude, pick.Longitude);
    case TPickResult::Marker: break;
  }
  const TMarkerPosition& m = planet.Markers->Objects(pick.MarkerIndex);
  const std::string& name = planet.Markers->Names(pick.MarkerIndex);
  // An unnamed marker's tooltip starts with its place, without a blank first line.
  return (name.empty() ? "" : name + "\n") + Place(m.Latitude, m.Longitude) + "\nkind " + std::to_string(m.Kind) + ", " +
         IsoDay(m.MarkerDate);
}
