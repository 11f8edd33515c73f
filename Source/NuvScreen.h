// Display modes: the list of modes the display accepts, the closest mode for a request, the
// switch to it and back. The engine reaches the display through INuvDisplaySettings, which
// Source/Platform implements with XRandR and tests implement by hand.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace NUV_EXPORT nuv {

/// One display mode as the display reports or is asked for it. RefreshRate 0: any rate.
struct TNuvDisplayMode {
  int Width = 0, Height = 0, BitsPerPixel = 0, RefreshRate = 0;
  bool operator==(const TNuvDisplayMode&) const = default;
};

/// The display's mode services.
class INuvDisplaySettings {
public:
  virtual ~INuvDisplaySettings() = default;
  /// The mode in effect now (the desktop's size and bits per pixel).
  virtual TNuvDisplayMode CurrentMode() = 0;
  /// Mode `index` (0, 1, ...) of the display; False past the last one.
  virtual bool EnumMode(int index, TNuvDisplayMode& mode) = 0;
  /// Whether the display would accept the mode.
  virtual bool TestMode(const TNuvDisplayMode& mode) = 0;
  /// Switches to the mode; True on success. The mode in effect before the first switch is
  /// kept for RestoreMode.
  virtual bool ChangeMode(const TNuvDisplayMode& mode) = 0;
  /// Goes back to the mode in effect before the first switch (nothing when none happened).
  virtual void RestoreMode() = 0;
};

/// A mode of the list. Entry 0 is the desktop as found.
struct TVideoMode {
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint8_t BitsPerPixel = 0;
  std::uint8_t MaxRefreshRate = 0;
  std::string Description;
};

constexpr int MaxVideoModes = 200;  // entries in use never exceed this (entry 0 included)

/// Installs the display settings (nullptr: none) and returns the previous ones. The list is
/// read again from the new settings at its next use; the current mode is not restored.
std::unique_ptr<INuvDisplaySettings> SetNuvDisplaySettings(std::unique_ptr<INuvDisplaySettings> settings);
/// The installed settings (nullptr when none); the factory's, when one is registered and
/// none is installed yet.
INuvDisplaySettings* NuvDisplaySettings();
/// Called at the first use of the list when no settings are installed: makes the settings
/// of the platform (Source/Platform registers it).
void SetNuvDisplaySettingsFactory(std::function<std::unique_ptr<INuvDisplaySettings>()> factory);

/// The list, read at its first use: 201 entries of which VideoModeCount() are in use.
const std::array<TVideoMode, MaxVideoModes + 1>& VideoModes();
int VideoModeCount();
/// Index of the mode last set with SetFullScreenVideoMode; 0 while the desktop mode is in effect.
int CurrentVideoMode();

/// Reads the list again: entry 0 from the current mode, then the display's modes, then the
/// built-in low resolutions unless the display claims to accept a bogus mode.
void ReadVideoModes();
/// Merges the mode's refresh rate into an entry of the same size and depth, or appends the
/// mode when the display accepts it and the list has room.
void TryAddVideoMode(const TNuvDisplayMode& mode);
/// Index (1 onwards) of the entry with the smallest surpluses that is at least as large and
/// deep as asked; among equal candidates the last; 0 when none fits.
int FindVideoMode(int width, int height, int bitsPerPixel);
/// Switches to entry `index`, at `refreshRate` limited to the entry's MaxRefreshRate when it
/// is above 0. True on success; CurrentVideoMode becomes `index`.
bool SetFullScreenVideoMode(int index, int refreshRate = 0);
/// Goes back to the desktop mode; CurrentVideoMode becomes 0.
void RestoreDefaultVideoMode();

}  // namespace nuv
