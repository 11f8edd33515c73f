// Marker names drawn beside their markers: a real font found through fontconfig and
// rasterised by FreeType (anti-aliased, with a dark outline so the names read on land, sea
// and sky), only for the shown markers on the globe's near side, never overlapping: where two
// would collide, the marker of the lower kind wins, then the one earlier in the file. On the
// flat map every shown marker is on the near side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PlanetScene.h"

/// A font at one pixel size, its glyphs rasterised on demand: the coverage and the outline
/// around it. Raises EInOutError when fontconfig finds no font or FreeType cannot read it.
class TLabelFont {
public:
  /// The font fontconfig matches first for `pattern`, at `pixels` pixels per em.
  TLabelFont(const std::string& pattern, double pixels);
  ~TLabelFont();
  TLabelFont(const TLabelFont&) = delete;
  TLabelFont& operator=(const TLabelFont&) = delete;

  struct TGlyph {
    float Advance = 0;        // pixels to the next glyph's origin
    int Left = 0, Top = 0;    // the cell's top left corner from the origin on the baseline (y down)
    int Width = 0, Height = 0;  // the cell, the outline's pad included
    std::vector<std::uint8_t> Fill, Outline;  // Width x Height coverages, top row first
    int AtlasX = -1, AtlasY = -1;  // place in the label atlas, -1 while none
  };
  /// The glyph of `codePoint` (the font's missing-glyph box when it has none).
  TGlyph& Glyph(char32_t codePoint);
  /// Pixels from the baseline up to the top of the line and down to its bottom, and the
  /// outline's reach around each glyph.
  int Ascent() const { return FAscent; }
  int Descent() const { return FDescent; }
  int Pad() const { return FPad; }
  /// The file fontconfig chose.
  const std::string& FileName() const { return FFileName; }
  /// Every glyph made so far.
  std::vector<TGlyph*> Glyphs();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  int FAscent = 0, FDescent = 0, FPad = 0;
  std::string FFileName;
};

/// A name as the code points a label draws: UTF-8 decoded (a malformed byte becomes
/// U+FFFD), control characters as spaces, at most `maxLength` code points (longer names end
/// in an ellipsis).
std::u32string LabelText(const std::string& name, std::size_t maxLength = 40);

/// A placed label: the marker's index in the marker list and its box in device pixels
/// from the picture's top left corner.
struct TPlacedLabel {
  int Marker = -1;
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
};

/// The labels of a scene: lays them out for each frame and draws them over it.
class TPlanetLabels {
public:
  explicit TPlanetLabels(TPlanetScene& planet);
  ~TPlanetLabels();

  /// The labels for a picture of `width` x `height` device pixels whose points of the globe's
  /// own axes reach clip coordinates by `globeToClip` (row vectors: clip = p globeToClip),
  /// seen from `eye` (in the globe's axes). Candidates are the named markers the points
  /// show, by kind and then by place in the file; each takes the room right of its marker
  /// if that room is free and inside the picture.
  void Layout(const double globeToClip[4][4], const nuv::TAffineVector& eye, int width, int height);
  /// The labels for a flat map of `width` x `height` device pixels (PlanetMap.h): every
  /// candidate's marker at the pixel of its latitude and longitude, by the same rules.
  void LayoutMap(int width, int height);
  const std::vector<TPlacedLabel>& Placed() const { return FPlaced; }
  /// Lays out for the frame being drawn (its matrices and viewport) and draws the labels.
  void Render(nuv::TRenderContextInfo& rci);

private:
  /// Lays out with `markerPixel(candidate, x, y)`, which puts a candidate's marker at (x, y)
  /// pixels from the picture's top left corner, or says it is not in view.
  template <class TProject> void LayOutBy(int width, int height, const TProject& markerPixel);
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::vector<TPlacedLabel> FPlaced;
};

/// Shows or hides the labels (View > "Labels"); the first time on, finds the font (raising
/// EInOutError when there is none) and adds the drawing pass after the globe.
void SetLabels(TPlanetScene& planet, bool value);
bool LabelsShown(const TPlanetScene& planet);
