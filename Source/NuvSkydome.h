// The sky around the camera: colour bands between elevations and a field of stars, drawn
// on a sphere centred on the eye just inside the far clipping distance, without depth.
// The dome's own axes have Z as the zenith; azimuth runs from +X towards +Y.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NuvScene.h"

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
  /// One-pixel points, one GL_POINTS run per change of colour; with `twinkle` each star
  /// gets a fresh brightness of 40..100 % of its colour.
  void EmitGeometry(TRenderContextInfo& rci, bool twinkle);

protected:
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TSkyDomeStar>(this); }

private:
  TComponent* FOwner;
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

  void Assign(TPersistent* source) override;
  void EmitGeometry(TRenderContextInfo& rci) override;
  void RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

private:
  TSkyDomeOptions FOptions = 0;
  std::unique_ptr<TSkyDomeBands> FBands;
  std::unique_ptr<TSkyDomeStars> FStars;
};
