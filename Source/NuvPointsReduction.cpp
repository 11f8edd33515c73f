// The reduction of dense point clouds: the selection of the points that show and their
// composition on the CPU for the software rasteriser.
#include "Private/NuvPointsReduction.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include <Nuv/NuvWorkerPool.h>
#include "OpenGL12Calls.h"
#include <Nuv/XOpenGL.h>

namespace nuv {

namespace {
bool DrawsPointsInSoftware();
}  // namespace

namespace {

// True when no point of the ball (centre c, radius r) can show under `view`: the ball lies
// wholly outside one of the planes of the clip volume, or wholly in the occluder's shadow.
// In the shadow means within the cone from the eye about the occluder (so the sight line
// passes within its radius, in front of the eye) and farther from the eye than the eye is
// from the occluder's centre (so it passes its nearest approach before the point).
bool BallCannotShow(const TPointsProjection& view, const TAffineVector& c, float r) {
  const float* m = view.M;
  for (int axis = 0; axis < 3; ++axis)
    for (const float side : {1.0f, -1.0f}) {
      const double a = m[3] + side * m[axis], b = m[7] + side * m[4 + axis], cc = m[11] + side * m[8 + axis],
                   d = m[15] + side * m[12 + axis];
      const double length = std::sqrt(a * a + b * b + cc * cc);
      if (length > 0 && a * c.X + b * c.Y + cc * c.Z + d < -r * length) return true;
    }
  if (!view.Occluder) return false;
  const double dx = c.X - view.Ex, dy = c.Y - view.Ey, dz = c.Z - view.Ez;
  const double distance = std::sqrt(dx * dx + dy * dy + dz * dz), eye = std::sqrt(static_cast<double>(view.E2));
  if (!(distance - r > eye)) return false;
  const double toward = -(dx * view.Ex + dy * view.Ey + dz * view.Ez) / (distance * eye);
  const double angle = std::acos(std::clamp(toward, -1.0, 1.0));
  const double spread = std::asin(std::min(1.0, r / distance));
  const double cone = std::asin(std::min(1.0, std::sqrt(static_cast<double>(view.R2)) / eye));
  return angle + spread < cone;
}

}  // namespace

void TNuvPoints::VisitedRuns(int n, const TPointsProjection& view, std::vector<std::pair<int, int>>& runs) {
  runs.clear();
  const auto add = [&](int first, int count) {
    if (count <= 0) return;
    if (!runs.empty() && runs.back().first + runs.back().second == first)
      runs.back().second += count;
    else
      runs.emplace_back(first, count);
  };
  bool usable = true;
  int end = 0;
  for (const TNuvPointCell& cell : FCells) {
    if (cell.First < end || cell.Count < 0 || cell.Count > n - cell.First || !(cell.Radius >= 0)) {
      usable = false;
      break;
    }
    end = cell.First + cell.Count;
  }
  if (!usable || FCells.empty()) {
    add(0, n);
  } else {
    end = 0;
    for (const TNuvPointCell& cell : FCells) {
      add(end, cell.First - end);  // outside every cell
      if (!BallCannotShow(view, cell.Centre, cell.Radius)) add(cell.First, cell.Count);
      end = cell.First + cell.Count;
    }
    add(end, n - end);
  }
  FVisitedCount = 0;
  for (const auto& run : runs) FVisitedCount += run.second;
}

bool TNuvPoints::SelectScreenCells(int n, bool perPointColors) {
  // Only where the depth test decides which points reach a pixel: points that write depth.
  if (FNoZWrite || !glIsEnabled(GL_DEPTH_TEST)) return false;
  GLint depthFunc = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  if (depthFunc != GL_LESS && depthFunc != GL_LEQUAL) return false;
  TMatrix mv, proj;
  GLint vp[4] = {0, 0, 0, 0};
  glGetFloatv(GL_MODELVIEW_MATRIX, &mv[0].X);
  glGetFloatv(GL_PROJECTION_MATRIX, &proj[0].X);
  glGetIntegerv(GL_VIEWPORT, vp);
  const int vw = vp[2], vh = vp[3];
  if (vw <= 0 || vh <= 0) return false;
  const TPointFootprint foot(FSize, FStyle);
  // Opaque styles show in each pixel only the point that finally wins its depth test: the
  // key is depth above, draw order below, so that the minimum is that point (the first of
  // equals for GL_LESS, the last for GL_LEQUAL). Blended styles show every point that
  // passed the depth test when drawn (nearer than all before it): those are kept as they
  // are met, by depth alone; the points that never pass anywhere are the ones dropped.
  const bool blended = FStyle == psSmooth || FStyle == psSmoothAdditive;
  const std::size_t pixels = static_cast<std::size_t>(vw) * vh;
  FCellKeys.assign(pixels, ~std::uint64_t{0});
  FSelected.assign(static_cast<std::size_t>(n), 0);
  const TPointsProjection view(mv, proj, FReduceOccluderRadius, vw, vh);
  const bool lastWins = depthFunc == GL_LEQUAL;
  const float sx = view.Sx, sy = view.Sy;
  const TAffineVector* p = FPositions->List();
  VisitedRuns(n, view, FRuns);
  const auto forEachVisited = [&](auto&& visit) {
    for (const auto& [first, count] : FRuns)
      for (int i = first; i < first + count; ++i) visit(i);
  };
  std::uint64_t* keys = FCellKeys.data();
  std::uint8_t* selected = FSelected.data();
  // A translucent round point may fail its alpha test where its coverage falls, letting
  // a farther point show: such points are all drawn, and hide none.
  const TVector* colors = FColors->List();
  const std::uint32_t* packed = FColors->Count() == 0 ? FPackedColors.data() : nullptr;
  const bool anyRoundTranslucent = FStyle == psRound && FColors->Count() > 0 && !(colors[0].W >= 1);
  const auto pointTranslucent = [&](int i) { return packed ? packed[i] >> 24 != 0xFF : !(colors[i].W >= 1); };
  // Squares are placed as the software rasteriser places them; other drivers may place them
  // up to half a pixel off (softpipe does). There a point is kept when it is the nearest in
  // some pixel it may cover (its square grown by half a pixel) among the points that surely
  // cover that pixel (their squares shrunk by half a pixel): the point a pixel shows is kept
  // wherever the driver puts the squares.
  if (foot.Radius < 0 && !blended && !DrawsPointsInSoftware()) {
    const auto place = [&](int i, float& xw, float& yw, std::uint64_t& key) {
      const float x = p[i].X, y = p[i].Y, z = p[i].Z;
      float cx, cy, cz, w;
      if (view.Hidden(x, y, z) || !view.Clip(x, y, z, cx, cy, cz, w)) return false;
      const float iw = 1.0f / w;
      xw = (cx * iw + 1.0f) * sx, yw = (cy * iw + 1.0f) * sy;
      const float depth = cz * iw + 2.0f;
      std::uint32_t bits;
      std::memcpy(&bits, &depth, sizeof bits);
      key = (std::uint64_t{bits} << 32) | (lastWins ? 0xFFFFFFFFu - static_cast<std::uint32_t>(i) : std::uint32_t(i));
      return true;
    };
    for (int pass = 0; pass < 2; ++pass)
      forEachVisited([&](int i) {
        float xw, yw;
        std::uint64_t key;
        if (!place(i, xw, yw, key)) return;
        // Pass 0: the pixels surely covered; pass 1: those perhaps covered.
        const int grow = pass == 0 ? -1 : 1;
        const int x0 = static_cast<int>(std::ceil(xw - foot.Half - 0.5f * grow - 0.5f));
        const int y0 = static_cast<int>(std::ceil(yw - foot.Half - 0.5f * grow - 0.5f));
        const int last = foot.Side - 1 + grow;
        bool nearest = false;
        for (int py = std::max(y0, 0); py <= std::min(y0 + last, vh - 1); ++py) {
          std::uint64_t* row = keys + static_cast<std::size_t>(py) * vw;
          for (int px = std::max(x0, 0); px <= std::min(x0 + last, vw - 1); ++px)
            if (pass == 0)
              row[px] = std::min(row[px], key);
            else
              nearest = nearest || key <= row[px];
        }
        if (pass == 1) selected[i] = nearest;
      });
  } else {
  forEachVisited([&](int i) {
    const float x = p[i].X, y = p[i].Y, z = p[i].Z;
    float cx, cy, cz, w;
    if (view.Hidden(x, y, z) || !view.Clip(x, y, z, cx, cy, cz, w)) return;
    if (FStyle == psRound && (perPointColors ? pointTranslucent(i) : anyRoundTranslucent)) {
      selected[i] = 1;
      return;
    }
    const float iw = 1.0f / w;
    const float xw = (cx * iw + 1.0f) * sx, yw = (cy * iw + 1.0f) * sy;
    const float depth = cz * iw + 2.0f;  // positive: its bits order like its value
    std::uint32_t bits;
    std::memcpy(&bits, &depth, sizeof bits);
    const std::uint64_t key =
        blended ? std::uint64_t{bits} << 32
                : (std::uint64_t{bits} << 32) |
                      (lastWins ? 0xFFFFFFFFu - static_cast<std::uint32_t>(i) : std::uint32_t(i));
    // The footprint's pixels, clipped to the viewport.
    int py0, py1;
    foot.Extent(yw, py0, py1);
    bool passes = false;
    for (int py = std::max(py0, 0); py <= std::min(py1, vh - 1); ++py) {
      std::uint64_t* row = keys + static_cast<std::size_t>(py) * vw;
      int a, b;
      if (!foot.RowSpan(xw, yw, py, a, b)) continue;
      if (!blended) {
        for (int px = std::max(a, 0); px <= std::min(b, vw - 1); ++px) row[px] = std::min(row[px], key);
      } else if (lastWins) {
        for (int px = std::max(a, 0); px <= std::min(b, vw - 1); ++px)
          if (key <= row[px]) row[px] = key, passes = true;
      } else {
        for (int px = std::max(a, 0); px <= std::min(b, vw - 1); ++px)
          if (key < row[px]) row[px] = key, passes = true;
      }
    }
    selected[i] = passes;
  });
  if (!blended)
    for (const std::uint64_t key : FCellKeys)
      if (key != ~std::uint64_t{0}) {
        const std::uint32_t low = static_cast<std::uint32_t>(key);
        selected[lastWins ? 0xFFFFFFFFu - low : low] = 1;
      }
  }
  // Drawn in the cloud's own order, as the full draw would meet them.
  FDrawPositions.clear();
  FDrawColors.clear();
  FDrawPackedColors.clear();
  forEachVisited([&](int i) {
    if (!selected[i]) return;
    FDrawPositions.push_back(p[i]);
    if (perPointColors && packed)
      FDrawPackedColors.push_back(packed[i]);
    else if (perPointColors)
      FDrawColors.push_back(colors[i]);
  });
  return true;
}

// ---------------------------------------------------------------------------------------
// The GL state of the point styles

const TPointStyleState* PointStyleState(TNuvPointStyle style) {
  static constexpr TPointStyleState kStates[] = {
      /* psSquare */ {false, 0, 0, 0},
      /* psRound */ {true, GL_GREATER, 0.5f, 0},
      /* psSmooth */ {true, GL_NOTEQUAL, 0, GL_ONE_MINUS_SRC_ALPHA},
      /* psSmoothAdditive */ {true, GL_NOTEQUAL, 0, GL_ONE},
  };
  return style <= psSmoothAdditive ? &kStates[style] : nullptr;
}

void ApplyPointStyle(const TPointStyleState& state) {
  if (state.Smooth) glEnable(GL_POINT_SMOOTH);
  if (state.AlphaFunc) {
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(state.AlphaFunc, state.AlphaRef);
  }
  if (state.BlendDestination) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, state.BlendDestination);
  } else {
    glDisable(GL_BLEND);
  }
}

void LeavePointStyleState(const TPointStyleState& state) {
  if (state.AlphaFunc) glAlphaFunc(state.AlphaFunc, state.AlphaRef);
  if (state.BlendDestination) glBlendFunc(GL_SRC_ALPHA, state.BlendDestination);
}

// ---------------------------------------------------------------------------------------
// The composition on the CPU

namespace {

// The composition reproduces the points of the software rasteriser (it draws smoothed
// points as discs of full coverage); other drivers draw their points themselves.
bool DrawsPointsInSoftware() {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return renderer && std::strstr(renderer, "llvmpipe");
}

// The plain state whose point drawing the composition reproduces: rendering (not
// selecting), depth test GL_LESS or GL_LEQUAL with depth writes, all colour channels
// written, and nothing else acting on the fragments (fog, texturing, stencil, scissor,
// clip planes, logic op, programs, multisampling, pixel transfer or buffers).
bool CompositionReproducesState(TNuvPointStyle style, GLint& depthFunc, GLint& depthBits) {
  GLint value = 0;
  glGetIntegerv(GL_RENDER_MODE, &value);
  if (value != GL_RENDER || !glIsEnabled(GL_DEPTH_TEST)) return false;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  if (depthFunc != GL_LESS && depthFunc != GL_LEQUAL) return false;
  glGetIntegerv(GL_DEPTH_BITS, &depthBits);
  if (depthBits < 16 || depthBits > 32) return false;
  GLboolean depthMask = GL_FALSE, colorMask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
  if (!depthMask || !colorMask[0] || !colorMask[1] || !colorMask[2] || !colorMask[3]) return false;
  static const GLenum kOff[] = {GL_FOG, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_COLOR_LOGIC_OP, GL_INDEX_LOGIC_OP,
                                GL_COLOR_SUM, GL_CLIP_PLANE0, GL_CLIP_PLANE1, GL_CLIP_PLANE2, GL_CLIP_PLANE3,
                                GL_CLIP_PLANE4, GL_CLIP_PLANE5, GL_POINT_SPRITE, GL_FRAGMENT_PROGRAM_ARB,
                                GL_VERTEX_PROGRAM_ARB};
  for (const GLenum cap : kOff)
    if (glIsEnabled(cap)) return false;
  // A style without an alpha function leaves the alpha test as it finds it.
  if (!PointStyleState(style)->AlphaFunc && glIsEnabled(GL_ALPHA_TEST)) return false;
  const GLenum kBindings[] = {GL_CURRENT_PROGRAM, GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER_BINDING};
  for (const GLenum binding : kBindings) {
    glGetIntegerv(binding, &value);
    if (value != 0) return false;
  }
  glGetIntegerv(GL_SAMPLE_BUFFERS, &value);
  if (value > 0 && glIsEnabled(GL_MULTISAMPLE)) return false;
  GLboolean mapColor = GL_TRUE;
  glGetBooleanv(GL_MAP_COLOR, &mapColor);
  if (mapColor) return false;
  static const GLenum kScales[] = {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE, GL_DEPTH_SCALE};
  static const GLenum kBiases[] = {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS, GL_ALPHA_BIAS, GL_DEPTH_BIAS};
  for (int k = 0; k < 5; ++k) {
    GLfloat scale = 0, bias = 1;
    glGetFloatv(kScales[k], &scale);
    glGetFloatv(kBiases[k], &bias);
    if (scale != 1 || bias != 0) return false;
  }
  // No texture unit textures the points.
  GLint units = 1, active = GL_TEXTURE0;
  if (GLExt.ARB_multitexture) {
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  }
  bool textured = false;
  for (GLint u = 0; u < units && !textured; ++u) {
    if (GLExt.ARB_multitexture) glActiveTextureARB(GL_TEXTURE0 + u);
    for (const GLenum target : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP})
      textured = textured || glIsEnabled(target);
  }
  if (GLExt.ARB_multitexture) glActiveTextureARB(static_cast<GLenum>(active));
  return !textured;
}

inline std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); }

// RGBA bytes in memory order.
inline std::uint32_t PackColor(const TVector& c) {
  const std::uint8_t bytes[4] = {ToByte(c.X), ToByte(c.Y), ToByte(c.Z), ToByte(c.W)};
  std::uint32_t packed;
  std::memcpy(&packed, bytes, sizeof packed);
  return packed;
}

}  // namespace

bool TNuvPoints::ComposeReducedCloud(int n, int colorCount) {
  GLint depthFunc = GL_LESS, depthBits = 0;
  // The alpha the points write goes in a pass of its own, under a blend of its own.
  if (FNoZWrite || FStyle > psSmoothAdditive || !DrawsPointsInSoftware() || !GLExt.EXT_blend_func_separate ||
      !CompositionReproducesState(FStyle, depthFunc, depthBits))
    return false;
  TMatrix mv, proj;
  GLint vp[4] = {0, 0, 0, 0};
  GLfloat range[2] = {0, 1};
  glGetFloatv(GL_MODELVIEW_MATRIX, &mv[0].X);
  glGetFloatv(GL_PROJECTION_MATRIX, &proj[0].X);
  glGetIntegerv(GL_VIEWPORT, vp);
  glGetFloatv(GL_DEPTH_RANGE, range);
  const int vw = vp[2], vh = vp[3];
  if (vw <= 0 || vh <= 0) return false;
  if (!FComposition) FComposition = std::make_unique<TNuvPointsComposition>();
  TNuvPointsComposition& k = *FComposition;
  TNuvWorkerPool& pool = TNuvWorkerPool::Instance();

  const TPointFootprint foot(FSize, FStyle);
  const bool blended = FStyle == psSmooth || FStyle == psSmoothAdditive;
  const bool additive = FStyle == psSmoothAdditive;
  const bool lastWins = depthFunc == GL_LEQUAL;
  const TPointsProjection view(mv, proj, FReduceOccluderRadius, vw, vh);
  const float sx = view.Sx, sy = view.Sy;
  // Depths in the units of the depth buffer; read back and drawn as GL_UNSIGNED_INT,
  // whose top depthBits bits they are.
  const double depthUnits = std::ldexp(1.0, depthBits) - 1;
  const int depthShift = 32 - depthBits;
  const float depthNear = std::clamp(range[0], 0.0f, 1.0f), depthSpan = std::clamp(range[1], 0.0f, 1.0f) - depthNear;

  // The smoothed styles are reproduced for opaque points only: the driver's coverage,
  // multiplied into a lower alpha, fades the rim (and the alpha test cuts it) in ways the
  // composition does not model. A translucent point in view sends the cloud back to the
  // point drawing.
  const TVector* colors = FColors->List();
  const std::uint32_t* packed = FColors->Count() == 0 && colorCount > 1 ? FPackedColors.data() : nullptr;
  const TVector white{1, 1, 1, 1};
  auto colorOf = [&](std::uint32_t i) -> const TVector& {
    return colorCount > 1 ? colors[i] : colorCount == 1 ? colors[0] : white;
  };
  auto translucent = [&](std::uint32_t i) {
    return FStyle != psSquare && (packed ? packed[i] >> 24 != 0xFF : !(colorOf(i).W >= 1));
  };
  if (colorCount <= 1 && translucent(0)) return false;
  const std::uint32_t singleColor = colorCount > 1 ? 0 : PackColor(colorOf(0));

  // 1. Project, in chunks of the visited points, binning them by bands of viewport rows.
  VisitedRuns(n, view, FRuns);
  // Where each run starts among the visited points, and how many there are.
  k.RunStarts.resize(FRuns.size() + 1);
  k.RunStarts[0] = 0;
  for (std::size_t r = 0; r < FRuns.size(); ++r) k.RunStarts[r + 1] = k.RunStarts[r] + FRuns[r].second;
  const std::int64_t visited = k.RunStarts.back();
  // Calls visit(i) for the visited points of chunk c, in order, until it returns false.
  const auto forChunk = [&](int c, int chunks, auto&& visit) {
    const std::int64_t a = visited * c / chunks, b = visited * (c + 1) / chunks;
    std::size_t r = static_cast<std::size_t>(std::upper_bound(k.RunStarts.begin(), k.RunStarts.end(), a) -
                                             k.RunStarts.begin()) - 1;
    for (std::int64_t at = a; at < b; ++r) {
      const std::int64_t end = std::min(b, k.RunStarts[r + 1]);
      const int first = FRuns[r].first + static_cast<int>(at - k.RunStarts[r]);
      for (int i = first, last = first + static_cast<int>(end - at); i < last; ++i)
        if (!visit(i)) return;
      at = end;
    }
  };
  const int threads = pool.Threads();
  const int chunks = static_cast<int>(std::clamp<std::int64_t>(visited / 8192, 1, 4 * threads));
  const int bandRows = std::max(8, (vh + 8 * threads - 1) / (8 * threads));
  const int bands = (vh + bandRows - 1) / bandRows;
  if (static_cast<int>(k.Binned.size()) < chunks) k.Binned.resize(static_cast<std::size_t>(chunks));
  k.BandStarts.assign(static_cast<std::size_t>(chunks) * (bands + 1), 0);
  k.Bounds.assign(static_cast<std::size_t>(chunks), {INT_MAX, INT_MAX, INT_MIN, INT_MIN});
  k.Counts.assign(static_cast<std::size_t>(chunks), 0);
  k.Translucent.assign(static_cast<std::size_t>(chunks), 0);
  k.Shown.resize(static_cast<std::size_t>(n));
  const TAffineVector* p = FPositions->List();
  const bool perPoint = colorCount > 1;
  // The point's window place, depth and colour, and the bands its footprint reaches; false
  // when it draws nothing in the viewport.
  const auto project = [&](int i, TNuvPointsComposition::TProjected& q, int& b0, int& b1, int* box) {
    const float x = p[i].X, y = p[i].Y, z = p[i].Z;
    float cx, cy, cz, w;
    if (view.Hidden(x, y, z) || !view.Clip(x, y, z, cx, cy, cz, w)) return false;
    const float iw = 1.0f / w;
    const float xw = (cx * iw + 1.0f) * sx, yw = (cy * iw + 1.0f) * sy;
    const float dw = std::clamp(depthNear + depthSpan * (cz * iw * 0.5f + 0.5f), 0.0f, 1.0f);
    const auto depth = static_cast<std::uint32_t>(dw * depthUnits + 0.5);
    int px0, px1, py0, py1;
    foot.Extent(xw, px0, px1);
    foot.Extent(yw, py0, py1);
    px0 = std::max(px0, 0), py0 = std::max(py0, 0), px1 = std::min(px1, vw - 1), py1 = std::min(py1, vh - 1);
    if (px0 > px1 || py0 > py1) return false;
    if (box) {
      box[0] = std::min(box[0], px0), box[1] = std::min(box[1], py0);
      box[2] = std::max(box[2], px1), box[3] = std::max(box[3], py1);
    }
    q = {xw, yw, depth, static_cast<std::uint32_t>(i), !perPoint ? singleColor : packed ? packed[i] : PackColor(colors[i])};
    b0 = py0 / bandRows, b1 = py1 / bandRows;
    return true;
  };
  // Each chunk's points sorted by band (in the cloud's order within a band) into one array
  // of exactly the size needed: first counted, then projected again and placed. A chunk's
  // points keep together as the view turns, so the array's size changes little.
  pool.Run(chunks, [&](int c) {
    int* start = &k.BandStarts[static_cast<std::size_t>(c) * (bands + 1)];
    int box[4] = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    TNuvPointsComposition::TProjected q;
    int b0, b1;
    forChunk(c, chunks, [&](int i) {
      k.Shown[static_cast<std::size_t>(i)] = 0;
      if (perPoint && translucent(static_cast<std::uint32_t>(i))) {
        float cx, cy, cz, w;
        if (view.Hidden(p[i].X, p[i].Y, p[i].Z) || !view.Clip(p[i].X, p[i].Y, p[i].Z, cx, cy, cz, w)) return true;
        k.Translucent[c] = 1;
        return false;
      }
      if (!project(i, q, b0, b1, box)) return true;
      for (int b = b0; b <= b1; ++b) ++start[b + 1];
      return true;
    });
    k.Bounds[c] = {box[0], box[1], box[2], box[3]};
    if (k.Translucent[c]) return;
    for (int b = 0; b < bands; ++b) start[b + 1] += start[b];
    std::vector<TNuvPointsComposition::TProjected>& binned = k.Binned[static_cast<std::size_t>(c)];
    const auto total = static_cast<std::size_t>(start[bands]);
    if (binned.capacity() > 2 * total + 4096) std::vector<TNuvPointsComposition::TProjected>().swap(binned);
    binned.resize(total);
    std::vector<int> next(start, start + bands);
    forChunk(c, chunks, [&](int i) {
      if (!project(i, q, b0, b1, nullptr)) return true;
      for (int b = b0; b <= b1; ++b) binned[static_cast<std::size_t>(next[b]++)] = q;
      return true;
    });
  });
  for (const std::uint8_t t : k.Translucent)
    if (t) return false;
  TNuvPointsComposition::TBounds rect{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (const auto& b : k.Bounds)
    rect = {std::min(rect.X0, b.X0), std::min(rect.Y0, b.Y0), std::max(rect.X1, b.X1), std::max(rect.Y1, b.Y1)};
  FDrawnCount = 0;
  if (rect.X0 > rect.X1) return true;  // nothing in view
  const int rw = rect.X1 - rect.X0 + 1, rh = rect.Y1 - rect.Y0 + 1;
  const std::size_t pixels = static_cast<std::size_t>(rw) * rh;

  // 2. The depth already drawn below the rectangle.
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  for (const GLenum name : {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT}) glPixelStorei(name, 4);
  for (const GLenum name : {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_SWAP_BYTES,
                            GL_PACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                            GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST})
    glPixelStorei(name, 0);
  k.Below.resize(pixels);
  glReadPixels(vp[0] + rect.X0, vp[1] + rect.Y0, rw, rh, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, k.Below.data());

  // 3. Compose, band by band, each pixel meeting its points in the cloud's order. The
  // points are opaque (translucent ones went back to the point drawing), so a pixel shows
  // the nearest of its points (the first of equals for GL_LESS, the last for GL_LEQUAL) if
  // it passes the depth below, for psSmooth too; psSmoothAdditive adds up the colours of
  // every point that passes the running depth test, starting from the depth below. The
  // colour is drawn over what is below where a point passed (its alpha is the coverage:
  // 1 there, 0 elsewhere), and the alpha the point drawing writes (the point's own; 1 where
  // opaque points are added up) in a second pass over the alpha alone; where no point
  // passed, colour and alpha stay as they were. Counted as kept, as the point drawing
  // keeps them: the nearest of some pixel, or for the blended styles every point passing
  // the depth test among the cloud's own points somewhere.
  k.ColorOut.resize(pixels * 4);
  k.AlphaOut.resize(pixels);
  k.DepthOut.resize(pixels);
  if (additive) {
    k.Running.resize(pixels);
    k.Covered.resize(pixels);
  } else {
    k.Keys.resize(pixels);
    k.PixelColor.resize(pixels);
  }
  if (blended) k.CloudRunning.resize(pixels);
  // A depth passes GL_LESS when depth + 1 <= the one it meets, GL_LEQUAL when depth <= it.
  const std::uint64_t strict = lastWins ? 0 : 1;
  auto toUnsignedInt = [&](std::uint32_t depth) {
    return static_cast<std::uint32_t>(depth * (4294967295.0 / depthUnits) + 0.5);
  };
  pool.Run(bands, [&](int b) {
    const int r0 = std::max(b * bandRows, rect.Y0), r1 = std::min((b + 1) * bandRows, rect.Y1 + 1) - 1;
    if (r0 > r1) return;
    const std::size_t first = static_cast<std::size_t>(r0 - rect.Y0) * rw;
    const std::size_t last = static_cast<std::size_t>(r1 - rect.Y0 + 1) * rw;
    std::uint8_t* out = k.ColorOut.data();
    if (additive) {
      for (std::size_t j = first; j < last; ++j) k.Running[j] = k.Below[j] >> depthShift;
      std::fill(k.Covered.begin() + first, k.Covered.begin() + last, std::uint8_t{0});
      std::fill(out + 4 * first, out + 4 * last, std::uint8_t{0});
    } else {
      std::fill(k.Keys.begin() + first, k.Keys.begin() + last, ~std::uint64_t{0});
    }
    if (blended) std::fill(k.CloudRunning.begin() + first, k.CloudRunning.begin() + last, ~0u);
    for (int c = 0; c < chunks; ++c)
      for (int j = k.BandStarts[static_cast<std::size_t>(c) * (bands + 1) + b],
               jEnd = k.BandStarts[static_cast<std::size_t>(c) * (bands + 1) + b + 1];
           j < jEnd; ++j) {
        const TNuvPointsComposition::TProjected& q = k.Binned[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)];
        const std::uint64_t key =
            (std::uint64_t{q.Depth} << 32) | (lastWins ? 0xFFFFFFFFu - q.Index : q.Index);
        int ya, yb;
        foot.Extent(q.Y, ya, yb);
        ya = std::max(ya, r0), yb = std::min(yb, r1);
        bool kept = false;
        for (int py = ya; py <= yb; ++py) {
          int xa, xb;
          if (!foot.RowSpan(q.X, q.Y, py, xa, xb)) continue;
          xa = std::max(xa, rect.X0), xb = std::min(xb, rect.X1);
          const std::size_t row = static_cast<std::size_t>(py - rect.Y0) * rw - rect.X0;
          // Without branches: which point wins a pixel is as good as random.
          if (blended) {
            std::uint32_t* cloud = k.CloudRunning.data() + row;
            for (int px = xa; px <= xb; ++px) {
              const bool passes = std::uint64_t{q.Depth} + strict <= cloud[px];
              cloud[px] = passes ? q.Depth : cloud[px];
              kept |= passes;
            }
          }
          if (!additive) {
            std::uint64_t* keys = k.Keys.data() + row;
            std::uint32_t* colours = k.PixelColor.data() + row;
            for (int px = xa; px <= xb; ++px) {
              const bool nearer = key < keys[px];
              keys[px] = nearer ? key : keys[px];
              colours[px] = nearer ? q.Color : colours[px];
            }
            continue;
          }
          std::uint32_t* running = k.Running.data() + row;
          std::uint8_t* covered = k.Covered.data() + row;
          std::uint8_t* rgba = out + 4 * row;
          std::uint8_t add[4];
          std::memcpy(add, &q.Color, sizeof add);
          for (int px = xa; px <= xb; ++px) {
            if (std::uint64_t{q.Depth} + strict > running[px]) continue;
            running[px] = q.Depth;
            covered[px] = 1;
            for (int ch = 0; ch < 3; ++ch)
              rgba[4 * px + ch] = static_cast<std::uint8_t>(std::min(255, rgba[4 * px + ch] + add[ch]));
          }
        }
        if (kept) std::atomic_ref<std::uint8_t>(k.Shown[q.Index]).store(1, std::memory_order_relaxed);
      }
    for (std::size_t j = first; j < last; ++j) {
      bool covered;
      std::uint32_t depth;
      if (additive) {
        covered = k.Covered[j] != 0;
        depth = k.Running[j];
        out[4 * j + 3] = covered ? 255 : 0;
        k.AlphaOut[j] = covered ? 255 : 0;
      } else {
        const std::uint64_t key = k.Keys[j];
        depth = static_cast<std::uint32_t>(key >> 32);
        const bool nearest = key != ~std::uint64_t{0};
        covered = nearest && (lastWins ? depth <= k.Below[j] >> depthShift : depth < k.Below[j] >> depthShift);
        if (nearest && !blended) {
          const std::uint32_t low = static_cast<std::uint32_t>(key);
          std::atomic_ref<std::uint8_t>(k.Shown[lastWins ? 0xFFFFFFFFu - low : low]).store(1, std::memory_order_relaxed);
        }
        std::uint8_t* rgba = out + 4 * j;
        if (covered) {
          std::memcpy(rgba, &k.PixelColor[j], 4);
          k.AlphaOut[j] = rgba[3];
          rgba[3] = 255;
        } else {
          rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
          k.AlphaOut[j] = 0;
        }
      }
      // Where no point passes, a depth that never passes GL_LESS.
      k.DepthOut[j] = covered ? toUnsignedInt(depth) : 0xFFFFFFFFu;
    }
  });
  pool.Run(chunks, [&](int c) {
    int count = 0;
    forChunk(c, chunks, [&](int i) {
      count += k.Shown[static_cast<std::size_t>(i)];
      return true;
    });
    k.Counts[c] = count;
  });
  for (const int count : k.Counts) FDrawnCount += count;

  // 4. The rectangle's colour, blended as composed (the depth test is done), then the
  // depth of the pixels where a point passed.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_PIXEL_MODE_BIT | GL_CURRENT_BIT |
               GL_TRANSFORM_BIT);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, vw, 0, vh, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glPixelZoom(1, 1);
  glDisable(GL_LIGHTING);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  // The colour: added, or drawn over what is below where the coverage is 1; the alpha
  // below is cleared where a point passed, and the points' alpha then added to it.
  if (additive)
    glBlendFuncSeparateEXT(GL_ONE, GL_ONE, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
  else
    glBlendFuncSeparateEXT(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
  // A quarter pixel in, so that rounding cannot clip the raster position.
  glRasterPos2f(rect.X0 + 0.25f, rect.Y0 + 0.25f);
  glDrawPixels(rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, k.ColorOut.data());
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  glBlendFunc(GL_ONE, GL_ONE);
  glDrawPixels(rw, rh, GL_ALPHA, GL_UNSIGNED_BYTE, k.AlphaOut.data());
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDrawPixels(rw, rh, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, k.DepthOut.data());
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopAttrib();
  glPopClientAttrib();
  return true;
}

}  // namespace nuv
