// Colours, face properties and their OpenGL state caches; textures, materials and the
// material library build on them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Geometry.h"
#include "NuvMisc.h"

// ---------------------------------------------------------------------------------------
// Named colours

constexpr TVector ColorBlack{0, 0, 0, 1};
constexpr TVector ColorGray20{0.2f, 0.2f, 0.2f, 1};
constexpr TVector ColorGray80{0.8f, 0.8f, 0.8f, 1};
constexpr TVector ColorWhite{1, 1, 1, 1};
constexpr TVector ColorOrange{1, 0.498039f, 0, 1};
constexpr TVector ColorNightBlue{0.137255f, 0.137255f, 0.556863f, 1};
constexpr TVector ColorRed{1, 0, 0, 1};
constexpr TVector ColorYellow{1, 1, 0, 1};
constexpr TVector ColorBlue{0, 0, 1, 1};

/// Implemented by owners (scene objects) whose display list depends on a colour.
class INuvGeometryOwner {
public:
  virtual ~INuvGeometryOwner() = default;
  virtual void OwnedGeometryChanged() = 0;
};

/// An RGBA colour property that reports changes to its owner. Streams as the 16-byte binary
/// property "Color".
class TNuvColor : public TNuvUpdateAbleObject {
public:
  explicit TNuvColor(TPersistent* owner);
  TNuvColor(TPersistent* owner, const TVector& initial, TNotifyEvent onChange = {});
  /// Copies the channels without notification.
  void SetInitialColor(const TVector& color) { FColor = color; }
  /// The channels, by reference so they can go to OpenGL as they are.
  const TVector& Color() const { return FColor; }
  void SetColor(const TVector& color);
  float Red() const { return FColor.X; }
  float Green() const { return FColor.Y; }
  float Blue() const { return FColor.Z; }
  float Alpha() const { return FColor.W; }
  void SetRed(float value) { SetChannel(0, value); }
  void SetGreen(float value) { SetChannel(1, value); }
  void SetBlue(float value) { SetChannel(2, value); }
  void SetAlpha(float value) { SetChannel(3, value); }
  void Assign(TPersistent* source) override;
  void SignalChange(TObject* sender) override;
  void DefineProperties(TFiler& filer) override;

private:
  void SetChannel(int index, float value);
  TVector FColor = ColorBlack;
};

enum TPolygonMode : std::uint8_t { pmFill, pmLines, pmPoints };

/// The lighting colours, shininess and polygon mode of one face side. Owns its colours.
class TNuvFaceProperties : public TNuvUpdateAbleObject {
public:
  explicit TNuvFaceProperties(TPersistent* owner);
  TNuvColor* Ambient() const { return FAmbient.get(); }
  TNuvColor* Diffuse() const { return FDiffuse.get(); }
  TNuvColor* Specular() const { return FSpecular.get(); }
  TNuvColor* Emission() const { return FEmission.get(); }
  void SetAmbient(const TNuvColor* value) { SetOwnedColor(*FAmbient, value); }
  void SetDiffuse(const TNuvColor* value) { SetOwnedColor(*FDiffuse, value); }
  void SetSpecular(const TNuvColor* value) { SetOwnedColor(*FSpecular, value); }
  void SetEmission(const TNuvColor* value) { SetOwnedColor(*FEmission, value); }
  int Shininess() const { return FShininess; }
  void SetShininess(int value);
  TPolygonMode PolygonMode() const { return FPolygonMode; }
  void SetPolygonMode(TPolygonMode value);
  void Assign(TPersistent* source) override;
  /// Sends the properties for `face`: material colours when lighting, else the diffuse
  /// colour as the current colour; then the polygon mode.
  void Apply(unsigned face, bool lighting);

private:
  void SetOwnedColor(TNuvColor& target, const TNuvColor* value);
  std::unique_ptr<TNuvColor> FAmbient, FDiffuse, FSpecular, FEmission;
  std::uint8_t FShininess = 0;
  TPolygonMode FPolygonMode = pmFill;
};

/// Material colours through a cache: only what differs from the last values sent reaches
/// OpenGL (shininess; emission, ambient, specular by RGB; diffuse by RGBA).
void SetMaterialColorsCached(unsigned face, const TVector& emission, const TVector& ambient,
                             const TVector& diffuse, const TVector& specular, int shininess);
void SetMaterialAlphaCached(unsigned face, float alpha);
void ResetMaterialColorCache();
void SetPolygonModeCached(unsigned face, unsigned mode);
void ResetPolygonModeCache();

// ---------------------------------------------------------------------------------------
// Texture binding cache

/// glBindTexture only when `unit`'s last bound name differs.
void BindTextureCached(int unit, unsigned target, unsigned name);
void ResetTextureBindingCache();

// ---------------------------------------------------------------------------------------
// Material

/// What a scene object draws with. Owned by its scene object.
class TNuvMaterial : public TNuvUpdateAbleObject {
public:
  explicit TNuvMaterial(TPersistent* owner);
  ~TNuvMaterial() override;
  TNuvFaceProperties* FrontProperties() const { return FFrontProperties.get(); }
  void Apply(TRenderContextInfo& rci);
  /// True when the owner must draw again (another pass).
  bool Unapply(TRenderContextInfo& rci);
  bool IsBlended() const { return false; }
  void ReleaseTextureObject() {}
  void Assign(TPersistent* source) override;

private:
  std::unique_ptr<TNuvFaceProperties> FFrontProperties;
};
