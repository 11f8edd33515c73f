// The sky around the camera: colour bands between elevations and a field of stars, drawn
// on a sphere centred on the eye just inside the far clipping distance, without depth.
// The dome's own axes have Z as the zenith; azimuth runs from +X towards +Y.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Nuv/NuvScene.h>

namespace NUV_EXPORT nuv {

class TNuvSkyDome;

// ---------------------------------------------------------------------------------------
// Bands

/// A smooth vertical gradient between two elevations (degrees, -90..90). Owns its colours.
/// Every setter notifies the dome (no comparison with the old value).
class TSkyDomeBand : public TCollectionItem {
public:
  explicit TSkyDomeBand(TCollection* collection);
  ~TSkyDomeBand() override;

  float StartAngle() const { return FStartAngle; }
  /// Clamped to -90..90; drags StopAngle up when it passes it.
  void SetStartAngle(float value);
  float StopAngle() const { return FStopAngle; }
  /// Clamped to -90..90; drags StartAngle down when it passes below it.
  void SetStopAngle(float value);
  TNuvColor* StartColor() const { return FStartColor.get(); }
  void SetStartColor(const TNuvColor* value);
  TNuvColor* StopColor() const { return FStopColor.get(); }
  void SetStopColor(const TNuvColor* value);
  /// At least 3.
  int Slices() const { return FSlices; }
  void SetSlices(int value);
  /// At least 1.
  int Stacks() const { return FStacks; }
  void SetStacks(int value);

  /// Copies angles, colours, slices and stacks from another band (no notification); any
  /// other source takes the inherited rule.
  void Assign(TPersistent* source) override;
  /// "index: start° - stop°" with one decimal.
  std::string GetDisplayName() const override;
  void EmitGeometry(TRenderContextInfo& rci) const;

private:
  void NotifyDome();
  void EmitSubBand(float e0, float e1, const TVector& c0, const TVector& c1) const;

  float FStartAngle = 0, FStopAngle = 0;
  std::unique_ptr<TNuvColor> FStartColor, FStopColor;
  int FSlices = 12, FStacks = 1;
};

/// The bands of a dome, drawn in index order. Its owner is the dome (referenced).
class TSkyDomeBands : public TCollection {
public:
  explicit TSkyDomeBands(TComponent* owner) : FOwner(owner) {}
  TPersistent* GetOwner() const override { return FOwner; }
  TComponent* Owner() const { return FOwner; }
  TSkyDomeBand* Add() { return static_cast<TSkyDomeBand*>(TCollection::Add()); }
  TSkyDomeBand* Items(int index) const { return static_cast<TSkyDomeBand*>(TCollection::Items(index)); }
  void EmitGeometry(TRenderContextInfo& rci) const;

protected:
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TSkyDomeBand>(this); }

private:
  TComponent* FOwner;
};

// ---------------------------------------------------------------------------------------
// Stars

/// One star: a direction (elevation RA, azimuth Dec, radians) and a window-system colour.
/// Plain fields: writing them notifies nobody.
class TSkyDomeStar : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  float RA = 0;
  float Dec = 0;
  /// Stored and copied; plays no part in drawing.
  float Magnitude = 0;
  TColor Color = 0;
  /// Unit direction in the dome's frame, recomputed before each emission.
  TAffineVector CachedDirection{};

  void Assign(TPersistent* source) override;
  /// "RA: %5.1f / Dec: %5.1f" of the stored radians.
  std::string GetDisplayName() const override;
};

/// The star field of a dome. Its owner is the dome (referenced). Adding or editing stars
/// notifies nobody: call the dome's GeometryChanged after changing a rendered field.
class TSkyDomeStars : public TCollection {
public:
  explicit TSkyDomeStars(TComponent* owner) : FOwner(owner) {}
  TPersistent* GetOwner() const override { return FOwner; }
  TSkyDomeStar* Add() { return static_cast<TSkyDomeStar*>(TCollection::Add()); }
  TSkyDomeStar* Items(int index) const { return static_cast<TSkyDomeStar*>(TCollection::Items(index)); }

  /// Appends `count` stars spread evenly over the sphere (or its upper half), two draws
  /// of the process-wide generator each; nothing for count <= 0.
  void ScatterRandomStars(int count, TColor color, bool upperHalfOnly);
  void ComputeDirections();
  /// Points of PointSize() pixels, one GL_POINTS run per change of colour; with `twinkle`
  /// each star gets a fresh brightness of 40..100 % of its colour.
  void EmitGeometry(TRenderContextInfo& rci, bool twinkle);
  /// The stars' point size in pixels (default 1.2, which rasterises as one pixel).
  float PointSize() const { return FPointSize; }
  void SetPointSize(float value) { FPointSize = value; }

protected:
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TSkyDomeStar>(this); }

private:
  TComponent* FOwner;
  float FPointSize = 1.2f;
};

// ---------------------------------------------------------------------------------------
// Dome

enum TSkyDomeOption : std::uint8_t { sdoTwinkle = 1 << 0 };
using TSkyDomeOptions = std::uint8_t;

/// The sky: bands under stars, centred on the camera, scaled to 95 % of the far clipping
/// distance, drawn without depth test or depth writes (put it first in the scene). Owns
/// its bands and stars.
class TNuvSkyDome : public TNuvImmaterialSceneObject {
public:
  explicit TNuvSkyDome(TComponent* owner);
  ~TNuvSkyDome() override;

  TSkyDomeOptions Options() const { return FOptions; }
  /// sdoTwinkle emits every frame (no display list).
  void SetOptions(TSkyDomeOptions value);
  TSkyDomeBands* Bands() const { return FBands.get(); }
  void SetBands(TSkyDomeBands* value);
  TSkyDomeStars* Stars() const { return FStars.get(); }
  void SetStars(TSkyDomeStars* value);
  /// The stars' point size (TSkyDomeStars::PointSize); a change rebuilds the dome's list.
  float StarSize() const { return FStars->PointSize(); }
  void SetStarSize(float value);

  void Assign(TPersistent* source) override;
  void EmitGeometry(TRenderContextInfo& rci) override;
  void RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  /// True: the dome draws whatever the culling decided.
  bool DrawsWhenCulled() const override { return true; }

private:
  TSkyDomeOptions FOptions = 0;
  std::unique_ptr<TSkyDomeBands> FBands;
  std::unique_ptr<TSkyDomeStars> FStars;
};

// ---------------------------------------------------------------------------------------
// Earth sky

/// A dome whose colours come from the sun's elevation and the air's turbidity: haze at the
/// horizon fading into the sky colour overhead, darkened as the sun sinks, and a glow around
/// the sun, which lies in the XZ plane on the +X side. The sky is tessellated into bands
/// crowded around the sun's elevation and slices crowded around its azimuth, coloured per
/// vertex, from 1 degree above the horizon up. Bands of the base dome (none at
/// construction) and the stars are drawn over it. Owns its five colour settings, which are
/// stored and copied; the colours drawn come from the fixed model.
class TNuvEarthSkyDome : public TNuvSkyDome {
public:
  explicit TNuvEarthSkyDome(TComponent* owner);
  ~TNuvEarthSkyDome() override;

  /// Degrees above the horizon, clamped to -90..90.
  float SunElevation() const { return FSunElevation; }
  void SetSunElevation(float value);
  /// Haziness, clamped to 1..120.
  float Turbidity() const { return FTurbidity; }
  void SetTurbidity(float value);
  TNuvColor* SunZenithColor() const { return FSunZenithColor.get(); }
  void SetSunZenithColor(const TNuvColor* value) { SetOwnedColor(*FSunZenithColor, value); }
  TNuvColor* SunDawnColor() const { return FSunDawnColor.get(); }
  void SetSunDawnColor(const TNuvColor* value) { SetOwnedColor(*FSunDawnColor, value); }
  TNuvColor* HazeColor() const { return FHazeColor.get(); }
  void SetHazeColor(const TNuvColor* value) { SetOwnedColor(*FHazeColor, value); }
  TNuvColor* SkyColor() const { return FSkyColor.get(); }
  void SetSkyColor(const TNuvColor* value) { SetOwnedColor(*FSkyColor, value); }
  TNuvColor* NightColor() const { return FNightColor.get(); }
  void SetNightColor(const TNuvColor* value) { SetOwnedColor(*FNightColor, value); }
  /// Azimuth resolution, at least 6; stored when not 48.
  int Slices() const { return FSlices; }
  void SetSlices(int value);
  bool IsSlicesStored() const { return FSlices != 48; }
  /// Elevation resolution, at least 1; stored when not 24.
  int Stacks() const { return FStacks; }
  void SetStacks(int value);
  bool IsStacksStored() const { return FStacks != 24; }

  /// The model's colours and exponents, recomputed by UpdateSkyColors.
  const TVector& CachedSunColor() const { return FCachedSunColor; }
  const TVector& CachedSkyColor() const { return FCachedSkyColor; }
  const TVector& CachedHazeColor() const { return FCachedHazeColor; }
  float HazeExponent() const { return FHazeExponent; }
  float SunExponent() const { return FSunExponent; }
  /// Recomputes the cached colours and exponents; the compiled sky is out of date.
  void UpdateSkyColors();
  /// The colour at zenith angle `theta` (radians) of a direction v with s = 1 - cos(v, sun).
  TVector SkyColorAt(float theta, float s) const;

  void Assign(TPersistent* source) override;
  /// The computed sky, then the inherited bands and stars.
  void EmitGeometry(TRenderContextInfo& rci) override;
  void EmitEarthSky();

private:
  void SetOwnedColor(TNuvColor& target, const TNuvColor* value);
  TVector InlineSkyColorAt(float theta, float s) const;
  /// Colour and vertex of one ring sample at elevation sin/cos (se, ce), zenith angle theta.
  void EmitSample(float se, float ce, float theta, int k) const;

  float FSunElevation = 75, FTurbidity = 15;
  TVector FCachedSunColor{}, FCachedSkyColor{}, FCachedHazeColor{};
  float FHazeExponent = 0, FSunExponent = 0;
  std::unique_ptr<TNuvColor> FSunZenithColor, FSunDawnColor, FHazeColor, FSkyColor, FNightColor;
  int FSlices = 48, FStacks = 24;
  // Ring tables and the sun's direction of the emission in progress.
  std::vector<float> FSin, FCos;
  TAffineVector FSunDirection{};
  float FSunDirectionLength = 1;
};

}  // namespace nuv
