// Point clouds drawn from client-side arrays, with distance attenuation of their sizes and
// the reduction of dense clouds to the points that show.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <Nuv/NuvBaseSceneObject.h>
#include <Nuv/VectorLists.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Points

enum TNuvPointStyle : std::uint8_t { psSquare, psRound, psSmooth, psSmoothAdditive };

/// Distance attenuation of point sizes through GL_ARB_point_parameters. Owned by its
/// points object; owns its attenuation coordinates. The three sizes stream together as the
/// 12-byte binary property "PointParams" (written only when one differs from its default).
class TNuvPointParameters : public TNuvUpdateAbleObject {
public:
  explicit TNuvPointParameters(TPersistent* owner);
  ~TNuvPointParameters() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  /// Negative sizes are stored as 0.
  float MinSize() const { return FMinSize; }
  void SetMinSize(float value);
  float MaxSize() const { return FMaxSize; }
  void SetMaxSize(float value);
  float FadeTresholdSize() const { return FFadeTresholdSize; }
  void SetFadeTresholdSize(float value);
  /// Constant, linear and quadratic coefficients (x, y, z).
  TNuvCoordinates* DistanceAttenuation() const { return FDistanceAttenuation.get(); }
  void SetDistanceAttenuation(const TNuvCoordinates* value);

  /// Copies the sizes and the attenuation (not Enabled) from another parameter set; any
  /// other source is ignored.
  void Assign(TPersistent* source) override;
  void DefineProperties(TFiler& filer) override;
  /// Sends the parameters (when enabled and supported); Unapply sends the GL defaults.
  void Apply() const;
  void Unapply() const;

private:
  void SetSize(float& field, float value);
  bool FEnabled = false;
  float FMinSize = 0, FMaxSize = 128, FFadeTresholdSize = 1;
  std::unique_ptr<TNuvCoordinates> FDistanceAttenuation;
};

struct TNuvPointsComposition;
struct TNuvPointsBuffer;
struct TPointsProjection;

/// A run of consecutive points of a cloud's lists (First up to First + Count - 1) that all
/// lie within the ball of Radius about Centre, in the cloud's coordinates.
struct TNuvPointCell {
  int First = 0, Count = 0;
  TAffineVector Centre{0, 0, 0};
  float Radius = 0;
};

/// A cloud of points: one per position, coloured per point (or all alike), drawn with one
/// glDrawArrays from the lists. Owns the lists and the point parameters. After editing the
/// lists directly, call GeometryChanged.
class TNuvPoints : public TNuvImmaterialSceneObject {
public:
  explicit TNuvPoints(TComponent* owner);
  ~TNuvPoints() override;

  TAffineVectorList* Positions() const { return FPositions.get(); }
  TVectorList* Colors() const { return FColors.get(); }
  float Size() const { return FSize; }
  void SetSize(float value);
  TNuvPointStyle Style() const { return FStyle; }
  void SetStyle(TNuvPointStyle value);
  TNuvPointParameters* PointParameters() const { return FPointParameters.get(); }
  void SetPointParameters(const TNuvPointParameters* value);
  bool NoZWrite() const { return FNoZWrite; }
  void SetNoZWrite(bool value);
  /// True: compiled into the display list; False (default): emitted every frame.
  bool Static() const { return FStatic; }
  void SetStatic(bool value);
  /// Above this many points (0, the default: never), a directly rendered cloud (not one
  /// being recorded into a display list) drawn with depth writes and test (GL_LESS or
  /// GL_LEQUAL) and without point parameters draws per frame only the points that can
  /// show: for psSquare and psRound the nearest point of each pixel of their footprints
  /// (and every translucent round point), for the blended styles every point that passes
  /// the depth test somewhere when drawn. The others never reach the picture, so dense
  /// clouds keep it at a fraction of the rasterisation cost. On the software rasteriser,
  /// in a plain state, the kept points are composed on the CPU instead (see Composed).
  /// The reduction runs on drivers that rasterise on the CPU; elsewhere such a cloud is
  /// drawn in full from a buffer object, uploaded again only after GeometryChanged (see
  /// Buffered), or from the lists where the driver has no buffer objects.
  int ReduceAbove() const { return FReduceAbove; }
  void SetReduceAbove(int value);
  /// The radius of an opaque sphere about the cloud's origin drawn before it (0, the
  /// default: none). The reduction leaves out the points it hides from the eye; give at
  /// most the radius of the sphere's inscribed ball, so that no point that shows is lost.
  float ReduceOccluderRadius() const { return FReduceOccluderRadius; }
  void SetReduceOccluderRadius(float value);
  /// Points drawn by the last emission (all of them unless the reduction engaged): those
  /// the reduction keeps, also when it composes them on the CPU.
  int DrawnCount() const { return FDrawnCount; }
  /// True when the last emission composed the reduced cloud on the CPU: in the plain state
  /// (depth test and writes, nothing else on the fragments) of the software rasteriser,
  /// with opaque points for the smoothed styles.
  bool Composed() const { return FComposed; }
  /// True when the last emission drew every point from the cloud's buffer object.
  bool Buffered() const { return FBuffered; }

  /// Colours as RGBA bytes (in memory order), a quarter of the memory of Colors: used when
  /// Colors is empty and this holds a colour for each point (empty, the default: unused).
  /// Streamed as the colour list they stand for (read back into Colors). After editing,
  /// call GeometryChanged.
  std::vector<std::uint32_t>& PackedColors() { return FPackedColors; }
  const std::vector<std::uint32_t>& PackedColors() const { return FPackedColors; }
  /// The cloud cut into cells (empty, the default: none), in the lists' order and not
  /// overlapping. The reduction then passes over the points of a cell whose ball lies
  /// wholly outside the view volume or wholly hidden by the occluder (ReduceOccluderRadius)
  /// without visiting them; points outside every cell are always visited. Cells that are
  /// out of order, overlap or reach past the lists are ignored. After editing, call
  /// GeometryChanged.
  std::vector<TNuvPointCell>& Cells() { return FCells; }
  const std::vector<TNuvPointCell>& Cells() const { return FCells; }
  /// Points the last reduction visited (all of them without cells), for measuring.
  int VisitedCount() const { return FVisitedCount; }

  void Assign(TPersistent* source) override;
  void EmitGeometry(TRenderContextInfo& rci) override;
  /// Marks the buffer object out of date, then as for any object.
  void GeometryChanged() override;
  /// Frees the buffer object with the display list.
  void ReleaseHandle() override;

private:
  // Binds the buffer object holding the first n points (and their colours when perPoint),
  // uploading them when out of date, and points the arrays into it; false, with no buffer
  // bound, when the context has no buffer objects or the upload failed.
  bool BindPointsBuffer(int n, bool perPoint);
  // Fills FDrawPositions / FDrawColors with the selected points of the first n; false when
  // the selection cannot apply (no usable matrices or viewport).
  bool SelectScreenCells(int n, bool perPointColors);
  // The reduction of a cloud drawn in the plain state of the software rasteriser: the
  // points are composed on the CPU against the depth below them (read back) into one
  // rectangle of colour and depth, drawn with two glDrawPixels. False, having drawn
  // nothing, when the state is not one the composition reproduces.
  bool ComposeReducedCloud(int n, int colorCount);
  // The runs of the first n points the reduction visits under `view`: every point, or with
  // usable cells those of the cells that may show and those outside every cell. In order.
  void VisitedRuns(int n, const TPointsProjection& view, std::vector<std::pair<int, int>>& runs);

  std::unique_ptr<TAffineVectorList> FPositions;
  std::unique_ptr<TVectorList> FColors;
  float FSize = 1;
  TNuvPointStyle FStyle = psSquare;
  std::unique_ptr<TNuvPointParameters> FPointParameters;
  bool FNoZWrite = false;
  bool FStatic = false;
  int FReduceAbove = 0;
  float FReduceOccluderRadius = 0;
  int FDrawnCount = 0;
  bool FComposed = false;
  int FVisitedCount = 0;
  std::vector<std::uint32_t> FPackedColors;
  std::vector<TNuvPointCell> FCells;
  std::vector<std::pair<int, int>> FRuns;  // per-frame scratch: first point and count
  // Per-frame scratch of the reduction, kept to avoid reallocating each frame.
  std::vector<std::uint64_t> FCellKeys;
  std::vector<std::uint8_t> FSelected;
  std::vector<TAffineVector> FDrawPositions;
  std::vector<TVector> FDrawColors;
  std::vector<std::uint32_t> FDrawPackedColors;
  std::unique_ptr<TNuvPointsComposition> FComposition;
  std::unique_ptr<TNuvPointsBuffer> FBuffer;
  bool FBuffered = false;
};

}  // namespace nuv
