// Colours and face properties, and the caches of the material colours and polygon mode
// they send to OpenGL.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <cstring>

#include <Nuv/Geometry.h>
#include <Nuv/NuvMisc.h>
#include <Nuv/PersistentClasses.h>

namespace NUV_EXPORT nuv {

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
/// Defaults: Ambient 0.2 grey, Diffuse 0.8 grey, Specular and Emission black (all alpha
/// 1), Shininess 0 (0..128), pmFill. Without lighting the Diffuse colour is drawn as is.
class TNuvFaceProperties : public TNuvUpdateAbleObject {
public:
  explicit TNuvFaceProperties(TPersistent* owner);
  TNuvColor* Ambient() const { return &FAmbient; }
  TNuvColor* Diffuse() const { return &FDiffuse; }
  TNuvColor* Specular() const { return &FSpecular; }
  TNuvColor* Emission() const { return &FEmission; }
  void SetAmbient(const TNuvColor* value) { SetOwnedColor(FAmbient, value); }
  void SetDiffuse(const TNuvColor* value) { SetOwnedColor(FDiffuse, value); }
  void SetSpecular(const TNuvColor* value) { SetOwnedColor(FSpecular, value); }
  void SetEmission(const TNuvColor* value) { SetOwnedColor(FEmission, value); }
  int Shininess() const { return FShininess; }
  void SetShininess(int value);
  TPolygonMode PolygonMode() const { return FPolygonMode; }
  void SetPolygonMode(TPolygonMode value);
  void Assign(TPersistent* source) override;
  /// Sends the properties for `face`: material colours when lighting, else the diffuse
  /// colour as the current colour; then the polygon mode.
  void Apply(unsigned face, bool lighting);
  /// What Apply(face, true) sends, kept by value (the properties may go before it is read).
  struct TLitApply {
    TVector Emission, Ambient, Diffuse, Specular;
    std::uint8_t Shininess = 0;
    TPolygonMode PolygonMode = pmFill;
  };
  void NoteLitApply(TLitApply& record) const {
    record = {FEmission.Color(), FAmbient.Color(), FDiffuse.Color(), FSpecular.Color(), FShininess, FPolygonMode};
  }
  /// True when Apply(face, true) sends what `record` notes (every channel compared).
  bool SameLitApply(const TLitApply& record) const {
    return FShininess == record.Shininess && FPolygonMode == record.PolygonMode &&
           std::memcmp(&FEmission.Color(), &record.Emission, sizeof(TVector)) == 0 &&
           std::memcmp(&FAmbient.Color(), &record.Ambient, sizeof(TVector)) == 0 &&
           std::memcmp(&FDiffuse.Color(), &record.Diffuse, sizeof(TVector)) == 0 &&
           std::memcmp(&FSpecular.Color(), &record.Specular, sizeof(TVector)) == 0;
  }
  /// Asks the processor to fetch what Apply reads, field by field (each colour's value lies
  /// on a cache line of its own).
  void PrefetchApplyData() const {
    __builtin_prefetch(&FAmbient.Color());
    __builtin_prefetch(&FDiffuse.Color());
    __builtin_prefetch(&FSpecular.Color());
    __builtin_prefetch(&FEmission.Color());
    __builtin_prefetch(&FShininess);
    __builtin_prefetch(&FPolygonMode);
  }

private:
  void SetOwnedColor(TNuvColor& target, const TNuvColor* value);
  // In place: a material apply reads all four. Mutable, as the accessors hand them out
  // for change from const properties too.
  mutable TNuvColor FAmbient, FDiffuse, FSpecular, FEmission;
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
/// Moves whenever the material colour or polygon mode caches change (resets included): while
/// it stays, they hold what was last sent through them.
std::uint64_t MaterialCacheStamp();

}  // namespace nuv
