// The display's modes through XRandR: the modes of one output (the primary one, else the
// first connected output driven by a CRTC) at the screen's bits per pixel, switched with
// XRRSetCrtcConfig (the screen resized to fit) and restored from the configuration saved
// before the first switch. A display is "accepting" a mode when the output lists it.
#pragma once

#include <Nuv/NuvGLXStartUp.h>

#include <memory>
#include <string>
#include <vector>

#include <Nuv/NuvScreen.h>

struct _XDisplay;

namespace NUV_EXPORT nuv {


class TNuvXRandRDisplaySettings final : public INuvDisplaySettings {
public:
  /// Opens a connection of its own to `displayName` (empty: $DISPLAY). Without a display,
  /// or without RandR 1.2, no modes are offered and nothing is switched.
  explicit TNuvXRandRDisplaySettings(const std::string& displayName = {});
  /// Restores the saved configuration when a switch is still in effect.
  ~TNuvXRandRDisplaySettings() override;

  TNuvDisplayMode CurrentMode() override;
  bool EnumMode(int index, TNuvDisplayMode& mode) override;
  bool TestMode(const TNuvDisplayMode& mode) override;
  bool ChangeMode(const TNuvDisplayMode& mode) override;
  void RestoreMode() override;

  /// The X display could be opened and has RandR 1.2 or later with a driven output.
  bool Available() const { return FOutput != 0; }
  /// A switch is in effect (the saved configuration is held).
  bool Switched() const { return FSaved.Valid; }

private:
  struct TOutputMode {
    unsigned long Id;
    int Width, Height, RefreshRate;
  };
  struct TSaved {
    bool Valid = false;
    unsigned long Mode = 0;
    int X = 0, Y = 0, ScreenWidth = 0, ScreenHeight = 0, ScreenMmWidth = 0, ScreenMmHeight = 0;
    unsigned short Rotation = 1;
    std::vector<unsigned long> Outputs;
  };
  void ReadOutput();
  /// The listed mode of the size with the highest rate not above `refreshRate` (any rate
  /// when it is 0); nullptr when there is none or the depth is not the screen's.
  const TOutputMode* Match(const TNuvDisplayMode& mode) const;
  /// Sets the CRTC to `mode` and the screen to `width` x `height`; False on any X error.
  bool Apply(unsigned long mode, int width, int height, int mmWidth, int mmHeight);

  _XDisplay* FDisplay = nullptr;
  int FBitsPerPixel = 0;
  unsigned long FOutput = 0, FCrtc = 0;
  std::vector<TOutputMode> FModes;
  TSaved FSaved;
};

/// Registers the XRandR settings of $DISPLAY as the display settings the mode list is read
/// from at its first use (when no other settings are installed). Done at program start in
/// every program that links this unit; calling it again changes nothing.
void RegisterXRandRDisplaySettings();

}  // namespace nuv
