/*
 * Keeps one process-wide list of display modes and the index of the mode in effect. The list is
 * filled lazily: the query and switch functions call EnsureRead, which runs ReadVideoModes once,
 * and that passes each candidate to TryAddVideoMode to be merged, appended or dropped. The
 * settings object is also made on demand, from the registered factory. Entry 0 stands for the
 * desktop, so searches start at 1 and a result of 0 means no match. Nothing here takes a lock, so
 * callers must not use these functions from several threads at once.
 */
#include <Nuv/NuvScreen.h>

#include <algorithm>

#include <Nuv/BaseClasses.h>
#include <Nuv/NuvCrossPlatform.h>

namespace nuv {

namespace {

// The low resolutions that displays often accept without listing them.
constexpr int LowResolutions[][2] = {{320, 200}, {320, 240}, {320, 350}, {320, 400}, {320, 480}, {360, 200},
                                     {360, 240}, {360, 350}, {360, 400}, {360, 480}, {400, 300}, {512, 384}};
// Combined with the 12 sizes above this gives 60 candidates, each of which must still pass
// TestMode.
constexpr int LowResolutionDepths[] = {8, 15, 16, 24, 32};

struct TScreenState {
  std::unique_ptr<INuvDisplaySettings> Settings;
  std::function<std::unique_ptr<INuvDisplaySettings>()> Factory;
  // One element more than MaxVideoModes, so at least one blank entry follows those in use.
  std::array<TVideoMode, MaxVideoModes + 1> Modes{};
  int Count = 1;
  int Current = 0;
  bool Read = false;

  // The program's end: a display left in another mode goes back to the desktop's, before
  // the settings that can do it are gone.
  ~TScreenState() {
    // A destructor that lets an exception out ends the program, so a failing restore is swallowed.
    try {
      if (Current != 0 && Settings) Settings->RestoreMode();
    } catch (...) {
    }
  }
};

TScreenState& State() {
  // Built at the first call, so it can be used during the start-up of other static objects,
  // whatever their order.
  static TScreenState state;
  return state;
}

std::uint8_t ClampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }
std::uint16_t ClampWord(int value) { return static_cast<std::uint16_t>(std::clamp(value, 0, 65535)); }

void EnsureRead() {
  if (!State().Read) ReadVideoModes();
}

}  // namespace

std::unique_ptr<INuvDisplaySettings> SetNuvDisplaySettings(std::unique_ptr<INuvDisplaySettings> settings) {
  TScreenState& s = State();
  // After the swap the parameter holds the previous settings, and ownership goes back to the
  // caller.
  std::swap(s.Settings, settings);
  s.Read = false;
  s.Count = 1;
  s.Current = 0;
  return settings;
}

INuvDisplaySettings* NuvDisplaySettings() {
  TScreenState& s = State();
  // A factory that returns null is asked again at the next call, since nothing was installed.
  if (!s.Settings && s.Factory) s.Settings = s.Factory();
  return s.Settings.get();
}

void SetNuvDisplaySettingsFactory(std::function<std::unique_ptr<INuvDisplaySettings>()> factory) {
  State().Factory = std::move(factory);
}

const std::array<TVideoMode, MaxVideoModes + 1>& VideoModes() {
  EnsureRead();
  return State().Modes;
}

int VideoModeCount() {
  EnsureRead();
  return State().Count;
}

int CurrentVideoMode() { return State().Current; }

void ReadVideoModes() {
  TScreenState& s = State();
  INuvDisplaySettings* settings = NuvDisplaySettings();
  // Set before the list is filled, so a later EnsureRead does not start a second read.
  s.Read = true;
  s.Count = 1;
  s.Modes.fill(TVideoMode{});
  TVideoMode& desktop = s.Modes[0];
  const TNuvDisplayMode current = settings ? settings->CurrentMode() : TNuvDisplayMode{};
  desktop.Width = ClampWord(current.Width);
  desktop.Height = ClampWord(current.Height);
  desktop.BitsPerPixel = ClampByte(settings ? current.BitsPerPixel : GetCurrentColorDepth());
  desktop.Description = "default";
  if (!settings) return;
  TNuvDisplayMode mode;
  // Bounded: a display that never stops answering must not hang the program.
  for (int n = 0; s.Count < MaxVideoModes && n < 65536; ++n) {
    if (!settings->EnumMode(n, mode)) break;
    TryAddVideoMode(mode);
  }
  // A display that accepts this nonsense would accept anything: its answers about the
  // unlisted low resolutions cannot be trusted.
  if (settings->TestMode(TNuvDisplayMode{42, 37, 8, 0})) return;
  for (const auto& size : LowResolutions)
    for (const int depth : LowResolutionDepths) {
      if (s.Count >= MaxVideoModes) return;
      TryAddVideoMode(TNuvDisplayMode{size[0], size[1], depth, 0});
    }
}

void TryAddVideoMode(const TNuvDisplayMode& mode) {
  TScreenState& s = State();
  // Starts at 1: a mode equal to the desktop's still gets an entry of its own. The same size and
  // depth at 60 and then 75 Hz leaves one entry with 75.
  for (int i = 1; i < s.Count; ++i) {
    TVideoMode& entry = s.Modes[i];
    if (entry.BitsPerPixel == mode.BitsPerPixel && entry.Width == mode.Width && entry.Height == mode.Height) {
      entry.MaxRefreshRate = std::max(entry.MaxRefreshRate, ClampByte(mode.RefreshRate));
      return;
    }
  }
  INuvDisplaySettings* settings = NuvDisplaySettings();
  if (s.Count >= MaxVideoModes || !settings || !settings->TestMode(mode)) return;
  TVideoMode& entry = s.Modes[s.Count++];
  entry.Width = ClampWord(mode.Width);
  entry.Height = ClampWord(mode.Height);
  entry.BitsPerPixel = ClampByte(mode.BitsPerPixel);
  entry.MaxRefreshRate = ClampByte(mode.RefreshRate);
  entry.Description = Format("%d x %d, %d bpp", mode.Width, mode.Height, mode.BitsPerPixel);
}

int FindVideoMode(int width, int height, int bitsPerPixel) {
  EnsureRead();
  const TScreenState& s = State();
  int best = 0, bestWidth = 9999, bestHeight = 9999, bestDepth = 99;
  for (int i = 1; i < s.Count; ++i) {
    const TVideoMode& entry = s.Modes[i];
    if (entry.Width < width || entry.Height < height || entry.BitsPerPixel < bitsPerPixel) continue;
    const int dw = entry.Width - width, dh = entry.Height - height, dd = entry.BitsPerPixel - bitsPerPixel;
    // Replaces the best only if no surplus grows. For 640x480x16, 1024x768x32 leaves 384, 288 and
    // 16; 800x600x16 leaves 160, 120 and 0 and takes over. The <= lets a later equal entry win.
    if (dw <= bestWidth && dh <= bestHeight && dd <= bestDepth) {
      best = i;
      bestWidth = dw;
      bestHeight = dh;
      bestDepth = dd;
    }
  }
  return best;
}

bool SetFullScreenVideoMode(int index, int refreshRate) {
  EnsureRead();
  TScreenState& s = State();
  INuvDisplaySettings* settings = NuvDisplaySettings();
  // Index 0 is refused; the way back to the desktop is RestoreDefaultVideoMode.
  if (!settings || index < 1 || index >= s.Count) return false;
  const TVideoMode& entry = s.Modes[index];
  TNuvDisplayMode mode{entry.Width, entry.Height, entry.BitsPerPixel, 0};
  // Asking for 85 where the entry has 60 gives 60; an entry with 0 gives 0, any rate.
  if (refreshRate > 0) mode.RefreshRate = std::min(refreshRate, static_cast<int>(entry.MaxRefreshRate));
  // On failure Current keeps its old value.
  if (!settings->ChangeMode(mode)) return false;
  s.Current = index;
  return true;
}

void RestoreDefaultVideoMode() {
  TScreenState& s = State();
  if (INuvDisplaySettings* settings = NuvDisplaySettings()) settings->RestoreMode();
  s.Current = 0;
}

}  // namespace nuv
