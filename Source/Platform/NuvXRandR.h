// The display's modes through XRandR: the modes of one output (the primary one, else the
// first connected output driven by a CRTC) at the screen's bits per pixel, switched with
// XRRSetCrtcConfig (the screen resized to fit) and restored from the configuration saved
// before the first switch. A display is "accepting" a mode when the output lists it.
// While a switch is in effect a guardian process holds the saved configuration and restores
// it when the program ends without doing so itself: by a signal, a crash or SIGKILL.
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
  /// The CRTC's mode now (0 when there is none).
  unsigned long CrtcMode() const;
  /// The listed mode of the size with the highest rate not above `refreshRate`; when it is
  /// 0, the mode in effect if it has the size, else the highest rate. nullptr when there is
  /// none or the depth is not the screen's.
  const TOutputMode* Match(const TNuvDisplayMode& mode) const;
  /// Sets `crtc` to `mode`, where and how `saved` had it, and the screen to `width` x
  /// `height`; False on any X error.
  static bool ApplyConfig(_XDisplay* display, unsigned long crtc, unsigned long output, const TSaved& saved,
                          unsigned long mode, int width, int height, int mmWidth, int mmHeight);
  /// Starts the process that restores FSaved if the program ends while switched.
  void StartGuardian();
  /// Tells the guardian the mode is restored and lets it go.
  void DismissGuardian();

  _XDisplay* FDisplay = nullptr;
  int FBitsPerPixel = 0;
  unsigned long FOutput = 0, FCrtc = 0;
  std::vector<TOutputMode> FModes;
  TSaved FSaved;
  int FGuardian = -1;  // the write end of the guardian's pipe
};

/// Registers the XRandR settings of $DISPLAY as the display settings the mode list is read
/// from at its first use (when no other settings are installed). Done at program start in
/// every program that links this unit; calling it again changes nothing.
void RegisterXRandRDisplaySettings();

}  // namespace nuv
