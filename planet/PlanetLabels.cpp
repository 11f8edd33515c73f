#include "PlanetLabels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <Nuv/NuvContext.h>
#include <Nuv/OpenGL12.h>
#include "PlanetMap.h"

using namespace nuv;

// ---------------------------------------------------------------------------------------
// Font

struct TLabelFont::TImpl {
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
  float OutlineRadius = 1.5f;
  std::unordered_map<char32_t, std::unique_ptr<TGlyph>> Glyphs;
  ~TImpl() {
    if (Face) FT_Done_Face(Face);
    if (Library) FT_Done_FreeType(Library);
  }
};

TLabelFont::TLabelFont(const std::string& pattern, double pixels) : FImpl(std::make_unique<TImpl>()) {
  // The file fontconfig matches first, after its configured and default substitutions.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) throw EInOutError("no font for labels: fontconfig cannot load its configuration");
  FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
  std::string file;
  int index = 0;
  if (wanted) {
    FcConfigSubstitute(config, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, wanted, &result)) {
      FcChar8* name = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch && name) file = reinterpret_cast<char*>(name);
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(wanted);
  }
  FcConfigDestroy(config);
  if (file.empty()) throw EInOutError("no font for labels: fontconfig matches none for \"" + pattern + "\"");
  FFileName = file;
  if (FT_Init_FreeType(&FImpl->Library) != 0) throw EInOutError("no font for labels: FreeType does not start");
  if (FT_New_Face(FImpl->Library, file.c_str(), index, &FImpl->Face) != 0)
    throw EInOutError(file + ": not a font FreeType can read");
  const auto size = static_cast<FT_UInt>(std::clamp(std::lround(pixels), 4L, 256L));
  if (FT_Set_Pixel_Sizes(FImpl->Face, 0, size) != 0)
    throw EInOutError(file + ": no size of " + std::to_string(size) + " pixels");
  FImpl->OutlineRadius = static_cast<float>(std::max(1.0, pixels / 8.5));
  FPad = static_cast<int>(std::ceil(FImpl->OutlineRadius)) + 1;
  const FT_Size_Metrics& m = FImpl->Face->size->metrics;
  FAscent = static_cast<int>((m.ascender + 63) / 64);
  FDescent = static_cast<int>((-m.descender + 63) / 64);
}

TLabelFont::~TLabelFont() = default;

TLabelFont::TGlyph& TLabelFont::Glyph(char32_t codePoint) {
  auto& slot = FImpl->Glyphs[codePoint];
  if (slot) return *slot;
  slot = std::make_unique<TGlyph>();
  TGlyph& g = *slot;
  FT_Face face = FImpl->Face;
  if (FT_Load_Char(face, codePoint, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return g;
  const FT_GlyphSlot s = face->glyph;
  g.Advance = static_cast<float>(s->advance.x) / 64;
  const FT_Bitmap& b = s->bitmap;
  const int w = static_cast<int>(b.width), h = static_cast<int>(b.rows);
  if (w == 0 || h == 0 || b.pixel_mode != FT_PIXEL_MODE_GRAY) return g;
  const int pad = FPad;
  g.Width = w + 2 * pad;
  g.Height = h + 2 * pad;
  g.Left = s->bitmap_left - pad;
  g.Top = -s->bitmap_top - pad;
  g.Fill.assign(static_cast<std::size_t>(g.Width) * g.Height, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      g.Fill[static_cast<std::size_t>(y + pad) * g.Width + x + pad] = b.buffer[y * b.pitch + x];
  // The outline: the coverage spread over a disc of the outline's radius, its rim soft.
  const float r = FImpl->OutlineRadius;
  const int reach = static_cast<int>(std::ceil(r));
  g.Outline.assign(g.Fill.size(), 0);
  for (int y = 0; y < g.Height; ++y)
    for (int x = 0; x < g.Width; ++x) {
      float best = 0;
      for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= g.Width || sy >= g.Height) continue;
          const float weight =
              std::clamp(r + 0.5f - std::hypot(static_cast<float>(dx), static_cast<float>(dy)), 0.0f, 1.0f);
          best = std::max(best, weight * g.Fill[static_cast<std::size_t>(sy) * g.Width + sx]);
        }
      g.Outline[static_cast<std::size_t>(y) * g.Width + x] = static_cast<std::uint8_t>(std::lround(best));
    }
  return g;
}

std::vector<TLabelFont::TGlyph*> TLabelFont::Glyphs() {
  std::vector<TGlyph*> all;
  for (auto& entry : FImpl->Glyphs) all.push_back(entry.second.get());
  return all;
}

std::u32string LabelText(const std::string& name, std::size_t maxLength) {
  std::u32string text;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const auto* end = p + name.size();
  while (p < end && text.size() <= maxLength) {
    char32_t c = *p;
    const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || end - p <= extra) {
      text += U'\uFFFD';
      ++p;
      continue;
    }
    c = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed too.
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < kLeast[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      text += U'\uFFFD';
      ++p;
      continue;
    }
    p += extra + 1;
    text += c < 0x20 || (c >= 0x7F && c < 0xA0) ? U' ' : c;
  }
  if (text.size() > maxLength) {
    text.resize(maxLength - 1);
    text += U'\u2026';
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Layout and drawing

namespace {

constexpr int kAtlasSide = 1024;
constexpr int kCell = 4;            // the occupancy grid's cells, in device pixels
constexpr float kLabelPixels = 13;  // the font's size at a screen scale of 1
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::size_t kMaxLabelLength = 40;  // code points; longer names end in an ellipsis

}  // namespace

struct TPlanetLabels::TImpl {
  TPlanetScene& Planet;
  std::unique_ptr<TLabelFont> Font;
  double FontScale = 0;
  // The candidates: the shown named markers by kind, then by place in the file.
  unsigned Generation = ~0u;
  std::vector<int> Markers;
  std::vector<TAffineVector> Points;
  std::vector<float> Widths;  // NaN until measured
  std::vector<std::uint8_t> Grid, Blocked;  // cells held by a label; cells no label can start in
  // Where the candidates' labels would start, per thread of the last layout.
  struct TProjected {
    std::int32_t Candidate, Left, Top;
    float Width;  // NaN while not measured
  };
  std::vector<std::vector<TProjected>> Parts;
  // The atlases of glyph coverage and outline, and the shelf the next glyph goes on.
  std::vector<std::uint8_t> FillAtlas, OutlineAtlas;
  int ShelfX = 0, ShelfY = 0, ShelfHeight = 0;
  int DirtyTop = 0, DirtyBottom = kAtlasSide;
  TNuvTextureHandle FillTexture, OutlineTexture;

  explicit TImpl(TPlanetScene& planet) : Planet(planet) {}

  void EnsureFont() {
    if (Font && FontScale == Planet.PixelScale) return;
    Font = std::make_unique<TLabelFont>("sans-serif:bold", kLabelPixels * Planet.PixelScale);
    FontScale = Planet.PixelScale;
    std::fill(Widths.begin(), Widths.end(), kNaN);
    AsciiAdvances.clear();
    ResetAtlas();
  }

  void ResetAtlas() {
    FillAtlas.assign(static_cast<std::size_t>(kAtlasSide) * kAtlasSide, 0);
    OutlineAtlas.assign(FillAtlas.size(), 0);
    ShelfX = ShelfY = ShelfHeight = 0;
    DirtyTop = 0;
    DirtyBottom = kAtlasSide;
    if (Font)
      for (TLabelFont::TGlyph* g : Font->Glyphs()) g->AtlasX = g->AtlasY = -1;
  }

  // Puts the glyph into the atlas; false when it is full.
  bool Place(TLabelFont::TGlyph& g) {
    if (g.AtlasX >= 0 || g.Width == 0) return true;
    if (ShelfX + g.Width > kAtlasSide) {
      ShelfX = 0;
      ShelfY += ShelfHeight;
      ShelfHeight = 0;
    }
    if (ShelfY + g.Height > kAtlasSide || g.Width > kAtlasSide) return false;
    g.AtlasX = ShelfX;
    g.AtlasY = ShelfY;
    for (int y = 0; y < g.Height; ++y) {
      const std::size_t row = static_cast<std::size_t>(ShelfY + y) * kAtlasSide + ShelfX;
      std::memcpy(&FillAtlas[row], &g.Fill[static_cast<std::size_t>(y) * g.Width], g.Width);
      std::memcpy(&OutlineAtlas[row], &g.Outline[static_cast<std::size_t>(y) * g.Width], g.Width);
    }
    DirtyTop = std::min(DirtyTop, ShelfY);
    DirtyBottom = std::max(DirtyBottom, ShelfY + g.Height);
    ShelfX += g.Width;
    ShelfHeight = std::max(ShelfHeight, g.Height);
    return true;
  }

  void Gather() {
    if (Generation == Planet.PointsGeneration) return;
    Generation = Planet.PointsGeneration;
    Markers.clear();
    Points.clear();
    Widths.clear();
    if (!Planet.Markers) return;
    const TMarkerList& list = *Planet.Markers;
    // A counting sort by kind keeps the file's order within each kind.
    std::vector<std::uint32_t> start(257, 0);
    std::vector<int> shown;
    for (int i = 0; i < list.Count(); ++i) {
      const TMarkerPosition& m = list.Objects(i);
      if (m.MarkerDate < Planet.PointsDate && !list.Names(i).empty()) {
        shown.push_back(i);
        ++start[m.Kind + 1u];
      }
    }
    for (int k = 1; k <= 256; ++k) start[k] += start[k - 1];
    Markers.resize(shown.size());
    for (const int i : shown) Markers[start[list.Objects(i).Kind]++] = i;
    const float radius = Planet.sphEarth->Radius();
    Points.reserve(Markers.size());
    for (const int i : Markers) Points.push_back(MarkerToSpherePoint(list.Objects(i), radius));
    Widths.assign(Markers.size(), kNaN);
  }

  // A name's width from the table of ASCII advances, NaN for names of other characters
  // (or longer than a label): reads only the table, so the layout's threads may call it.
  float AsciiWidth(const std::string& name) const {
    if (name.size() > kMaxLabelLength) return kNaN;
    float advance = 0;
    for (const char c : name) {
      if (c < 0x20 || c >= 0x7F) return kNaN;
      advance += AsciiAdvances[static_cast<unsigned char>(c)];
    }
    return std::ceil(advance) + 2 * Font->Pad();
  }
  void PrepareAsciiAdvances() {
    if (AsciiAdvances.empty())
      for (char32_t c = 0; c < 0x80; ++c) AsciiAdvances.push_back(Font->Glyph(c).Advance);
  }
  float Width(std::size_t candidate) {
    float& w = Widths[candidate];
    if (!std::isnan(w)) return w;
    const std::string& name = Planet.Markers->Names(Markers[candidate]);
    w = AsciiWidth(name);
    if (!std::isnan(w)) return w;
    float advance = 0;
    for (const char32_t c : LabelText(name, kMaxLabelLength)) advance += Font->Glyph(c).Advance;
    return w = std::ceil(advance) + 2 * Font->Pad();
  }
  std::vector<float> AsciiAdvances;
};

TPlanetLabels::TPlanetLabels(TPlanetScene& planet) : FImpl(std::make_unique<TImpl>(planet)) { FImpl->EnsureFont(); }

TPlanetLabels::~TPlanetLabels() = default;

void TPlanetLabels::Layout(const double m[4][4], const TAffineVector& eye, int width, int height) {
  TImpl& d = *FImpl;
  const double radius = d.Planet.sphEarth->Radius();
  // A marker's label shows when the marker stands at least a degree above the eye's
  // horizon: the globe's facets hide points that are only just in front of the limb.
  constexpr double kHorizon = 0.0175;
  const double ex = eye.X, ey = eye.Y, ez = eye.Z;
  const float fx = eye.X, fy = eye.Y, fz = eye.Z, farSide = static_cast<float>(radius * radius);
  LayOutBy(width, height, [&, m](std::size_t i, double& x, double& y) {
    const TAffineVector& p = d.Points[i];
    // The far side goes at once: the eye lies below the point's horizon.
    if (p.X * fx + p.Y * fy + p.Z * fz <= farSide) return false;
    const double vx = ex - p.X, vy = ey - p.Y, vz = ez - p.Z;
    const double up = vx * p.X + vy * p.Y + vz * p.Z;
    if (up <= 0 || up * up <= kHorizon * kHorizon * radius * radius * (vx * vx + vy * vy + vz * vz)) return false;
    const double cw = p.X * m[0][3] + p.Y * m[1][3] + p.Z * m[2][3] + m[3][3];
    if (cw <= 0) return false;
    const double cx = p.X * m[0][0] + p.Y * m[1][0] + p.Z * m[2][0] + m[3][0];
    const double cy = p.X * m[0][1] + p.Y * m[1][1] + p.Z * m[2][1] + m[3][1];
    x = (cx / cw * 0.5 + 0.5) * width;
    y = (0.5 - cy / cw * 0.5) * height;
    return true;
  });
}

void TPlanetLabels::LayoutMap(int width, int height) {
  TImpl& d = *FImpl;
  LayOutBy(width, height, [&](std::size_t i, double& x, double& y) {
    const TMarkerPosition& m = d.Planet.Markers->Objects(d.Markers[i]);
    MapPoint(width, height, m.Latitude, m.Longitude, x, y);
    return true;
  });
}

template <class TProject> void TPlanetLabels::LayOutBy(int width, int height, const TProject& markerPixel) {
  TImpl& d = *FImpl;
  FPlaced.clear();
  d.EnsureFont();
  d.Gather();
  if (width < 1 || height < 1 || d.Markers.empty()) return;
  const int columns = (width + kCell - 1) / kCell, rows = (height + kCell - 1) / kCell;
  d.Grid.assign(static_cast<std::size_t>(columns) * rows, 0);
  const double gap = std::max(1.0f, d.Planet.ptsLocations->Size() / 2) + 2 * d.Planet.PixelScale;
  const int lineHeight = d.Font->Ascent() + d.Font->Descent() + 2 * d.Font->Pad();
  // Where each candidate's label would start, for those shown whose label's start lies in
  // the picture: computed in parallel, in candidate order.
  using TProjected = TImpl::TProjected;
  const auto project = [&](std::size_t from, std::size_t to, std::vector<TProjected>& out) {
    out.clear();
    for (std::size_t i = from; i < to; ++i) {
      double x = 0, y = 0;
      if (!markerPixel(i, x, y)) continue;
      const double left = std::round(x + gap);
      const double top = std::round(y - lineHeight / 2.0);
      if (!(left >= 0 && top >= 0 && left < width && top + lineHeight <= height)) continue;
      // Measured here, in parallel, when the name is ASCII (the cache's entries are this
      // thread's own); others in the serial pass, which may make glyphs.
      float w = d.Widths[i];
      if (std::isnan(w)) w = d.Widths[i] = d.AsciiWidth(d.Planet.Markers->Names(d.Markers[i]));
      out.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), w});
    }
  };
  d.PrepareAsciiAdvances();
  const std::size_t count = d.Markers.size();
  const unsigned threads = count < 65536 ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::vector<TProjected>>& parts = d.Parts;  // kept, with their room, from frame to frame
  parts.resize(threads);
  if (threads == 1) {
    project(0, count, parts[0]);
  } else {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back(project, count * t / threads, count * (t + 1) / threads, std::ref(parts[t]));
    for (std::thread& w : workers) w.join();
  }
  // The shortest label spans at least so many cells across and down. `Blocked` marks the
  // cells where such a label cannot start without meeting one already placed: one look
  // rejects most candidates of a dense set before their names are measured.
  const int minWidth = 2 * d.Font->Pad() + static_cast<int>(d.Font->Glyph(U'i').Advance);
  const int spanAcross = std::max(1, minWidth / kCell), spanDown = std::max(1, lineHeight / kCell);
  d.Blocked.assign(d.Grid.size(), 0);
  // Then greedily by priority: a label takes its room when no earlier label holds any of it.
  for (unsigned t = 0; t < threads; ++t)
    for (const TProjected& c : parts[t]) {
      const int c0 = c.Left / kCell, r0 = c.Top / kCell;
      if (d.Blocked[static_cast<std::size_t>(r0) * columns + c0]) continue;
      const int r1 = std::min(rows - 1, (c.Top + lineHeight - 1) / kCell);
      const double right = c.Left + (std::isnan(c.Width) ? d.Width(static_cast<std::size_t>(c.Candidate)) : c.Width);
      if (right > width) continue;
      const int c1 = std::min(columns - 1, static_cast<int>(right - 1) / kCell);
      bool free = true;
      for (int r = r0; r <= r1 && free; ++r)
        for (int k = c0; k <= c1 && free; ++k) free = !d.Grid[static_cast<std::size_t>(r) * columns + k];
      if (!free) continue;
      for (int r = r0; r <= r1; ++r) std::memset(&d.Grid[static_cast<std::size_t>(r) * columns + c0], 1, c1 - c0 + 1);
      const int b0 = std::max(0, r0 - spanDown + 1), a0 = std::max(0, c0 - spanAcross + 1);
      for (int r = b0; r <= r1; ++r) std::memset(&d.Blocked[static_cast<std::size_t>(r) * columns + a0], 1, c1 - a0 + 1);
      FPlaced.push_back({d.Markers[c.Candidate], static_cast<float>(c.Left), static_cast<float>(c.Top),
                         static_cast<float>(right), static_cast<float>(c.Top + lineHeight)});
    }
}

void TPlanetLabels::Render(TRenderContextInfo& /*rci*/) {
  TImpl& d = *FImpl;
  GLint viewport[4] = {0, 0, 0, 0};
  GL.glGetIntegerv(GL_VIEWPORT, viewport);
  if (d.Planet.Map) {
    // On the flat map a marker's place is its pixel, whatever the camera.
    LayoutMap(viewport[2], viewport[3]);
  } else {
    float mv[16], pr[16];
    GL.glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    GL.glGetFloatv(GL_PROJECTION_MATRIX, pr);
    // The globe's axes to clip coordinates: the globe's placement, the view this pass is
    // drawn in, the projection (row vectors; OpenGL's column-major arrays read as rows).
    const TMatrix& globe = d.Planet.sphEarth->AbsoluteMatrix();
    double a[4][4], b[4][4];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        a[i][j] = 0;
        for (int k = 0; k < 4; ++k) a[i][j] += static_cast<double>(globe[i][k]) * mv[k * 4 + j];
      }
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        b[i][j] = 0;
        for (int k = 0; k < 4; ++k) b[i][j] += a[i][k] * pr[k * 4 + j];
      }
    // The eye: the view's inverse (its rotation's transpose applied to minus its
    // translation), then into the globe's axes.
    double e[3];
    for (int i = 0; i < 3; ++i) e[i] = -(mv[i * 4 + 0] * mv[12] + mv[i * 4 + 1] * mv[13] + mv[i * 4 + 2] * mv[14]);
    const TVector eye = Mat4TransformVec4({static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2]), 1},
                                          d.Planet.sphEarth->InvAbsoluteMatrix());
    Layout(b, {eye.X, eye.Y, eye.Z}, viewport[2], viewport[3]);
  }
  if (FPlaced.empty()) return;

  // The glyphs into the atlas; when it is full, it starts afresh with this frame's glyphs.
  std::vector<std::u32string> texts;
  const TMarkerList& list = *d.Planet.Markers;
  for (const TPlacedLabel& l : FPlaced) texts.push_back(LabelText(list.Names(l.Marker), kMaxLabelLength));
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool full = false;
    for (const std::u32string& text : texts)
      for (const char32_t c : text) full |= !d.Place(d.Font->Glyph(c));
    if (!full) break;
    d.ResetAtlas();
  }

  GL.glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT |
                  GL_TRANSFORM_BIT);
  GL.glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT | GL_CLIENT_PIXEL_STORE_BIT);
  if (GLExt.ARB_multitexture) GL.glActiveTextureARB(GL_TEXTURE0_ARB);
  // A new context (the first frame, or the viewer's window made again) gets the whole atlas.
  const bool fresh = !d.FillTexture.Handle() || !d.OutlineTexture.Handle();
  if (fresh) {
    if (!d.FillTexture.Handle()) d.FillTexture.Allocate();
    if (!d.OutlineTexture.Handle()) d.OutlineTexture.Allocate();
  }
  GL.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GL.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const std::pair<TNuvTextureHandle*, std::vector<std::uint8_t>*> atlases[] = {{&d.FillTexture, &d.FillAtlas},
                                                                               {&d.OutlineTexture, &d.OutlineAtlas}};
  for (const auto& [texture, atlas] : atlases) {
    GL.glBindTexture(GL_TEXTURE_2D, texture->Handle());
    if (fresh) {
      GL.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      GL.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      GL.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
      GL.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
      GL.glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, kAtlasSide, kAtlasSide, 0, GL_ALPHA, GL_UNSIGNED_BYTE, atlas->data());
    } else if (d.DirtyBottom > d.DirtyTop) {
      GL.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, d.DirtyTop, kAtlasSide, d.DirtyBottom - d.DirtyTop, GL_ALPHA,
                         GL_UNSIGNED_BYTE, atlas->data() + static_cast<std::size_t>(d.DirtyTop) * kAtlasSide);
    }
  }
  d.DirtyTop = kAtlasSide;
  d.DirtyBottom = 0;

  // One quad per glyph, at whole pixels, so the glyphs stay as FreeType drew them.
  std::vector<float> vertices, coords;
  const float texel = 1.0f / kAtlasSide;
  const float baseline = static_cast<float>(d.Font->Ascent() + d.Font->Pad());
  for (std::size_t k = 0; k < FPlaced.size(); ++k) {
    const TPlacedLabel& l = FPlaced[k];
    float pen = l.Left + d.Font->Pad();
    for (const char32_t c : texts[k]) {
      const TLabelFont::TGlyph& g = d.Font->Glyph(c);
      if (g.Width > 0 && g.AtlasX >= 0) {
        const float x0 = std::round(pen) + g.Left, y0 = l.Top + baseline + g.Top;
        const float x1 = x0 + g.Width, y1 = y0 + g.Height;
        const float s0 = g.AtlasX * texel, t0 = g.AtlasY * texel;
        const float s1 = (g.AtlasX + g.Width) * texel, t1 = (g.AtlasY + g.Height) * texel;
        vertices.insert(vertices.end(), {x0, y0, x1, y0, x1, y1, x0, y1});
        coords.insert(coords.end(), {s0, t0, s1, t0, s1, t1, s0, t1});
      }
      pen += g.Advance;
    }
  }
  GL.glDisable(GL_LIGHTING);
  GL.glDisable(GL_DEPTH_TEST);
  GL.glDisable(GL_FOG);
  GL.glDisable(GL_CULL_FACE);
  GL.glDisable(GL_ALPHA_TEST);
  GL.glDisable(GL_TEXTURE_GEN_S);
  GL.glDisable(GL_TEXTURE_GEN_T);
  GL.glDepthMask(GL_FALSE);
  GL.glEnable(GL_TEXTURE_2D);
  GL.glEnable(GL_BLEND);
  GL.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  GL.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  GL.glMatrixMode(GL_TEXTURE);
  GL.glPushMatrix();
  GL.glLoadIdentity();
  GL.glMatrixMode(GL_PROJECTION);
  GL.glPushMatrix();
  GL.glLoadIdentity();
  GL.glOrtho(0, viewport[2], viewport[3], 0, -1, 1);
  GL.glMatrixMode(GL_MODELVIEW);
  GL.glPushMatrix();
  GL.glLoadIdentity();
  GL.glEnableClientState(GL_VERTEX_ARRAY);
  GL.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  GL.glDisableClientState(GL_COLOR_ARRAY);
  GL.glDisableClientState(GL_NORMAL_ARRAY);
  GL.glVertexPointer(2, GL_FLOAT, 0, vertices.data());
  GL.glTexCoordPointer(2, GL_FLOAT, 0, coords.data());
  const auto count = static_cast<GLsizei>(vertices.size() / 2);
  // The dark outlines of every label first, then the white letters over them, so that no
  // outline covers a neighbouring letter.
  GL.glBindTexture(GL_TEXTURE_2D, d.OutlineTexture.Handle());
  GL.glColor4f(0.02f, 0.02f, 0.05f, 0.9f);
  GL.glDrawArrays(GL_QUADS, 0, count);
  GL.glBindTexture(GL_TEXTURE_2D, d.FillTexture.Handle());
  GL.glColor4f(1, 1, 1, 1);
  GL.glDrawArrays(GL_QUADS, 0, count);
  GL.glMatrixMode(GL_MODELVIEW);
  GL.glPopMatrix();
  GL.glMatrixMode(GL_PROJECTION);
  GL.glPopMatrix();
  GL.glMatrixMode(GL_TEXTURE);
  GL.glPopMatrix();
  GL.glPopClientAttrib();
  // The matrix mode, the capabilities, the blending and the texture bindings as they were
  // (the engine's caches of them stay true).
  GL.glPopAttrib();
}

void SetLabels(TPlanetScene& planet, bool value) {
  if (!planet.dglLabels) {
    if (!value) return;
    planet.LabelLayer = std::make_unique<TPlanetLabels>(planet);  // raises without a font
    planet.dglLabels = new TNuvDirectOpenGL(planet.NuvScene1->Owner());
    planet.dglLabels->SetName("dglLabels");
    TPlanetLabels* labels = planet.LabelLayer.get();
    planet.dglLabels->OnRender = [labels](TRenderContextInfo& rci) { labels->Render(rci); };
    // After the globe and everything on it: the names go over the picture.
    planet.dglLabels->SetParentComponent(planet.NuvScene1);
  }
  planet.dglLabels->SetVisible(value);
}

bool LabelsShown(const TPlanetScene& planet) { return planet.dglLabels && planet.dglLabels->Visible(); }
