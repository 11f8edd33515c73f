// Engine-internal (never installed): the reduction of a dense point cloud to the points
// that show, and its composition on the CPU, for TNuvPoints.
#pragma once

#include <Nuv/NuvExport.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <Nuv/NuvContext.h>
#include <Nuv/NuvPoints.h>
#include <Nuv/OpenGL12.h>

namespace NUV_EXPORT nuv {

// How a dense cloud is drawn. Automatic: on a software rasteriser the reduction (composed
// on the CPU where it reproduces the state, else the screen-cell selection), elsewhere every
// point from a buffer object (client arrays where the driver has no buffer objects). The
// others force one path for measurements and tests: the selection alone, every point from
// a buffer object, every point from client arrays.
enum class TDensePointsPath { Auto, Select, Buffer, Arrays };

// The process-wide path, first read from the environment variable NUV_DENSE_POINTS
// ("select", "buffer" or "arrays"; anything else is automatic). Tests assign it.
TDensePointsPath& DensePointsPath();

// True for the renderers that rasterise on the CPU (llvmpipe, softpipe, swrast): there
// every point drawn costs the CPU, and the points that cannot show are worth leaving out.
bool RasterisesInSoftware(const char* renderer);

// A dense cloud's lists in a buffer object of the context that draws it: the positions,
// then the colours when there is one a point. Uploaded when out of date (the cloud's
// GeometryChanged marks it so) or made for another count; made again in another context.
struct TNuvPointsBuffer {
  TNuvBufferHandle Handle;
  bool Stale = true;
  int Count = 0;           // points uploaded
  bool PerPoint = false;   // a colour a point uploaded after them
};

// The per-frame scratch of a composed cloud, kept between frames to avoid reallocating.
struct TNuvPointsComposition {
  // A point that shows in the viewport: its window position, its depth in the depth
  // buffer's units and its place in the cloud.
  struct TProjected {
    float X, Y;
    std::uint32_t Depth, Index;
    std::uint32_t Color;  // RGBA bytes, as GL converts the point's colour
  };
  struct TBounds {
    int X0, Y0, X1, Y1;
  };
  // Per chunk of the cloud: the points whose footprints reach each band of viewport rows,
  // band after band, in the cloud's order within a band; and where each band's begin
  // (chunk * (bands + 1) + band, the last its end).
  std::vector<std::vector<TProjected>> Binned;
  std::vector<int> BandStarts;
  std::vector<TBounds> Bounds;      // per chunk: the pixels its footprints cover
  std::vector<int> Counts;          // per chunk: its points the reduction keeps
  std::vector<std::uint8_t> Translucent;  // per chunk: it has a translucent point in view
  std::vector<std::uint8_t> Shown;  // per point: the reduction keeps it (visited points only)
  std::vector<std::int64_t> RunStarts;  // per visited run: the visited points before it; then all
  // Over the rectangle the footprints cover, rows from the bottom: the depth found below
  // (read back), the nearest key of each pixel and its colour, or the running depth
  // (added colours), the depth among the cloud's points alone (blended styles), and the
  // colour and depth drawn.
  std::vector<std::uint32_t> Below, Running, CloudRunning, DepthOut;
  std::vector<std::uint64_t> Keys;
  std::vector<std::uint32_t> PixelColor;
  std::vector<std::uint8_t> Covered;
  std::vector<std::uint8_t> ColorOut, AlphaOut;
};

// The cloud as the current matrices and viewport show it, for the selection and the
// composition alike.
struct TPointsProjection {
  TPointsProjection(const TMatrix& mv, const TMatrix& proj, float occluderRadius, int vw, int vh)
      : Sx(0.5f * vw), Sy(0.5f * vh) {
    for (int col = 0; col < 4; ++col)
      for (int row = 0; row < 4; ++row) {
        float sum = 0;
        for (int k = 0; k < 4; ++k) sum += (&proj[k].X)[row] * (&mv[col].X)[k];
        M[col * 4 + row] = sum;
      }
    // The eye in the cloud's coordinates, for the occluding ball (none with the eye inside).
    TMatrix inv = mv;
    Mat4Invert(inv);
    const float ew = inv[3].W != 0 ? 1 / inv[3].W : 0;
    Ex = inv[3].X * ew, Ey = inv[3].Y * ew, Ez = inv[3].Z * ew;
    R2 = occluderRadius * occluderRadius;
    E2 = Ex * Ex + Ey * Ey + Ez * Ez;
    Occluder = R2 > 0 && ew != 0 && E2 > R2;
  }
  // Hidden when the sight line from the eye passes through the ball before the point: the
  // nearest approach of eye + t d (d = point - eye) lies within 0 < t < 1 and inside the
  // radius (the division by d.d multiplied out).
  bool Hidden(float x, float y, float z) const {
    if (!Occluder) return false;
    const float dx = x - Ex, dy = y - Ey, dz = z - Ez;
    const float ed = Ex * dx + Ey * dy + Ez * dz, dd = dx * dx + dy * dy + dz * dz;
    return ed < 0 && -ed < dd && E2 * dd - ed * ed < R2 * dd;
  }
  // The point's clip coordinates; false when GL discards it (its centre outside the clip
  // volume).
  bool Clip(float x, float y, float z, float& cx, float& cy, float& cz, float& w) const {
    cx = M[0] * x + M[4] * y + M[8] * z + M[12];
    cy = M[1] * x + M[5] * y + M[9] * z + M[13];
    cz = M[2] * x + M[6] * y + M[10] * z + M[14];
    w = M[3] * x + M[7] * y + M[11] * z + M[15];
    return !(!(w > 0) || std::fabs(cx) > w || std::fabs(cy) > w || std::fabs(cz) > w);
  }

  float M[16];  // projection times model-view
  float Ex, Ey, Ez, E2, R2;
  bool Occluder;
  float Sx, Sy;  // half the viewport
};

// floor and ceil for the window coordinates of points in (or near) the viewport.
inline int FloorToInt(float v) {
  const int i = static_cast<int>(v);
  return i - (static_cast<float>(i) > v);
}
inline int CeilToInt(float v) {
  const int i = static_cast<int>(v);
  return i + (static_cast<float>(i) < v);
}

// The footprint below is the rasteriser's for whole sizes of 2 pixels or more only: smaller
// and fractional sizes cover pixels it does not model, so such clouds are drawn in full.
inline bool FootprintIsExact(float size) { return size >= 2 && size == std::round(size); }

// The pixels a point covers: those whose centres lie in the square of its size, or in the
// disc of that diameter for the smoothed styles. The one definition for the selection and
// the composition.
struct TPointFootprint {
  TPointFootprint(float size, TNuvPointStyle style)
      : Side(std::max(1, static_cast<int>(std::lround(size)))),
        Half(0.5f * Side),
        Radius(style == psSquare ? -1.0f : Half),
        Reach(Radius < 0 ? 0 : static_cast<int>(std::ceil(Radius))) {}
  // The first and last pixel column (or row) the footprint around window coordinate `c`
  // can reach.
  void Extent(float c, int& first, int& last) const {
    if (Radius < 0) {
      first = CeilToInt(c - Half - 0.5f), last = first + Side - 1;
    } else {
      first = FloorToInt(c) - Reach, last = first + 2 * Reach;
    }
  }
  // The pixels of row `py` the point at window coordinates (x, y) covers; false when it
  // covers none of that row.
  bool RowSpan(float x, float y, int py, int& first, int& last) const {
    if (Radius < 0) {
      Extent(x, first, last);
      return true;
    }
    const float dy = py + 0.5f - y, span2 = Radius * Radius - dy * dy;
    if (span2 < 0) return false;
    const float span = std::sqrt(span2);
    first = CeilToInt(x - span - 0.5f), last = FloorToInt(x + span - 0.5f);
    return true;
  }
  int Side;
  float Half;
  float Radius;  // negative: the square
  int Reach;
};

// The GL state a point style draws with. Drawn inside saved enables, a style leaves behind
// its alpha function and its blend function.
struct TPointStyleState {
  bool Smooth;              // GL_POINT_SMOOTH
  GLenum AlphaFunc;         // with the alpha test; 0: the alpha test as it is found
  GLclampf AlphaRef;
  GLenum BlendDestination;  // with blending, the source factor GL_SRC_ALPHA; 0: no blending
};

// The state of `style`; nullptr for an unknown style.
const TPointStyleState* PointStyleState(TNuvPointStyle style);
// Enables what the style draws with and sets its functions (inside the caller's saved
// enables).
void ApplyPointStyle(const TPointStyleState& state);
// Sets what a drawing of the style leaves once its enables are restored.
void LeavePointStyleState(const TPointStyleState& state);

}  // namespace nuv
