#include <Nuv/NuvXRandR.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace nuv {

namespace {

// X errors of the requests between Trap and Release are counted, not fatal.
int TrappedErrors = 0;
int CountError(Display*, XErrorEvent*) {
  ++TrappedErrors;
  return 0;
}

// X reports errors asynchronously, so each boundary needs an XSync: the one before installing
// leaves errors of earlier requests to the previous handler, the one before restoring still
// catches its own. The counter is shared by the process and zeroed here, so a nested trap would
// wipe the outer one's count.
class TErrorTrap {
public:
  explicit TErrorTrap(Display* display) : FDisplay(display) {
    XSync(FDisplay, False);
    TrappedErrors = 0;
    FPrevious = XSetErrorHandler(CountError);
  }
  ~TErrorTrap() {
    XSync(FDisplay, False);
    XSetErrorHandler(FPrevious);
  }
  bool Failed() {
    XSync(FDisplay, False);
    return TrappedErrors != 0;
  }

private:
  Display* FDisplay;
  int (*FPrevious)(Display*, XErrorEvent*) = nullptr;
};

// Pixel clock over pixels per frame, rounded: 148500000 / (2200 * 1125) gives 60. Double scan
// sends each line twice; interlace sends half the lines per field, so the result is the field
// rate. Incomplete timings give 0.
int RefreshRateOf(const XRRModeInfo& mode) {
  double lines = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) lines *= 2;
  if (mode.modeFlags & RR_Interlace) lines /= 2;
  if (mode.hTotal == 0 || lines == 0) return 0;
  return static_cast<int>(std::lround(static_cast<double>(mode.dotClock) / (mode.hTotal * lines)));
}

// Depth counts the colour bits, while the pixmap format tells how many bits a pixel occupies:
// depth 24 is commonly stored in 32. Without a matching format the depth itself is returned.
int ScreenBitsPerPixel(Display* display) {
  const int depth = DefaultDepth(display, DefaultScreen(display));
  int count = 0;
  int bits = depth;
  if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
    for (int i = 0; i < count; ++i)
      if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
    XFree(formats);
  }
  return bits;
}

// The screen's size as the server has it now (Xlib's cached size lags behind a switch).
std::pair<int, int> ScreenSize(Display* display) {
  XWindowAttributes root{};
  if (!XGetWindowAttributes(display, DefaultRootWindow(display), &root))
    return {DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
  return {root.width, root.height};
}

bool Rotated(unsigned short rotation) { return rotation & (RR_Rotate_90 | RR_Rotate_270); }

}  // namespace

TNuvXRandRDisplaySettings::TNuvXRandRDisplaySettings(const std::string& displayName) {
  FDisplay = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!FDisplay) return;
  FBitsPerPixel = ScreenBitsPerPixel(FDisplay);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // Version 1.2 gives 102, the lowest accepted, since outputs and CRTCs came with it. On an early
  // return the mode list stays empty, so EnumMode and TestMode answer false.
  if (!XRRQueryExtension(FDisplay, &eventBase, &errorBase) || !XRRQueryVersion(FDisplay, &major, &minor) ||
      major * 100 + minor < 102)
    return;
  ReadOutput();
}

TNuvXRandRDisplaySettings::~TNuvXRandRDisplaySettings() {
  // Restoring needs the connection, so it comes before the close.
  if (FSaved.Valid) RestoreMode();
  if (FDisplay) XCloseDisplay(FDisplay);
}

void TNuvXRandRDisplaySettings::ReadOutput() {
  const Window root = DefaultRootWindow(FDisplay);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(FDisplay, root);
  if (!resources) return;
  // The primary output first, then the others in the server's order.
  std::vector<RROutput> candidates;
  // The primary shows up again in the server's list; that does no harm, as the loop ends at the
  // first usable output.
  if (const RROutput primary = XRRGetOutputPrimary(FDisplay, root)) candidates.push_back(primary);
  for (int i = 0; i < resources->noutput; ++i) candidates.push_back(resources->outputs[i]);
  for (const RROutput output : candidates) {
    XRROutputInfo* info = XRRGetOutputInfo(FDisplay, resources, output);
    if (!info) continue;
    // Connected is not enough: without a CRTC the output is not being driven and has nothing to
    // switch.
    if (info->connection == RR_Connected && info->crtc) {
      FOutput = output;
      FCrtc = info->crtc;
      // An output lists only mode ids; sizes and timings are looked up in the screen's resource
      // table.
      for (int m = 0; m < info->nmode; ++m)
        for (int k = 0; k < resources->nmode; ++k)
          if (resources->modes[k].id == info->modes[m]) {
            const XRRModeInfo& mode = resources->modes[k];
            FModes.push_back({mode.id, static_cast<int>(mode.width), static_cast<int>(mode.height),
                              RefreshRateOf(mode)});
          }
    }
    XRRFreeOutputInfo(info);
    if (FOutput) break;
  }
  XRRFreeScreenResources(resources);
}

TNuvDisplayMode TNuvXRandRDisplaySettings::CurrentMode() {
  if (!FDisplay) return {};
  const auto [screenWidth, screenHeight] = ScreenSize(FDisplay);
  // Fallback answer: the whole screen's size with refresh rate 0, kept when the CRTC or its mode
  // can't be read.
  TNuvDisplayMode current{screenWidth, screenHeight, FBitsPerPixel, 0};
  if (!FCrtc) return current;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(FDisplay, DefaultRootWindow(FDisplay));
  if (!resources) return current;
  if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(FDisplay, resources, FCrtc)) {
    for (int k = 0; k < resources->nmode; ++k)
      if (resources->modes[k].id == crtc->mode) {
        current.Width = static_cast<int>(resources->modes[k].width);
        current.Height = static_cast<int>(resources->modes[k].height);
        // Modes are stored unrotated: 1920x1080 turned by 90 degrees shows as 1080x1920.
        if (Rotated(crtc->rotation)) std::swap(current.Width, current.Height);
        current.RefreshRate = RefreshRateOf(resources->modes[k]);
      }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(resources);
  return current;
}

bool TNuvXRandRDisplaySettings::EnumMode(int index, TNuvDisplayMode& mode) {
  if (index < 0 || index >= static_cast<int>(FModes.size())) return false;
  const TOutputMode& m = FModes[static_cast<std::size_t>(index)];
  mode = {m.Width, m.Height, FBitsPerPixel, m.RefreshRate};
  return true;
}

unsigned long TNuvXRandRDisplaySettings::CrtcMode() const {
  if (!FDisplay || !FCrtc) return 0;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(FDisplay, DefaultRootWindow(FDisplay));
  if (!resources) return 0;
  unsigned long mode = 0;
  if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(FDisplay, resources, FCrtc)) {
    mode = crtc->mode;
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(resources);
  return mode;
}

const TNuvXRandRDisplaySettings::TOutputMode* TNuvXRandRDisplaySettings::Match(const TNuvDisplayMode& mode) const {
  if (mode.BitsPerPixel != FBitsPerPixel) return nullptr;  // X cannot change the depth
  const TOutputMode* best = nullptr;
  const unsigned long current = mode.RefreshRate == 0 ? CrtcMode() : 0;
  for (const TOutputMode& m : FModes) {
    if (m.Width != mode.Width || m.Height != mode.Height) continue;
    if (m.Id == current) return &m;  // any rate: the one in effect, not a change of rate
    if (mode.RefreshRate > 0 && m.RefreshRate > mode.RefreshRate) continue;
    if (!best || m.RefreshRate > best->RefreshRate) best = &m;
  }
  return best;
}

bool TNuvXRandRDisplaySettings::TestMode(const TNuvDisplayMode& mode) { return Match(mode) != nullptr; }

bool TNuvXRandRDisplaySettings::ApplyConfig(Display* display, unsigned long crtcId, unsigned long output,
                                            const TSaved& saved, unsigned long mode, int width, int height, int mmWidth,
                                            int mmHeight) {
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (!resources) return false;
  XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, crtcId);
  if (!crtc) {
    XRRFreeScreenResources(resources);
    return false;
  }
  TErrorTrap trap(display);
  XGrabServer(display);
  bool ok = true;
  const auto [screenWidth, screenHeight] = ScreenSize(display);
  const bool resize = width != screenWidth || height != screenHeight;
  // A CRTC that would not fit the new screen size is switched off while the screen changes.
  if (resize && crtc->mode &&
      (crtc->x + static_cast<int>(crtc->width) > width || crtc->y + static_cast<int>(crtc->height) > height))
    ok = XRRSetCrtcConfig(display, resources, crtcId, CurrentTime, 0, 0, 0, RR_Rotate_0, nullptr, 0) ==
         RRSetConfigSuccess;
  if (ok && resize) XRRSetScreenSize(display, root, width, height, mmWidth, mmHeight);
  if (ok) {
    // Where and how the CRTC drove its outputs before the first switch.
    std::vector<RROutput> outputs(saved.Outputs.begin(), saved.Outputs.end());
    if (outputs.empty()) outputs.push_back(output);
    ok = XRRSetCrtcConfig(display, resources, crtcId, CurrentTime, saved.X, saved.Y, mode, saved.Rotation,
                          outputs.data(), static_cast<int>(outputs.size())) == RRSetConfigSuccess;
  }
  XUngrabServer(display);
  ok = !trap.Failed() && ok;
  XRRFreeCrtcInfo(crtc);
  XRRFreeScreenResources(resources);
  return ok;
}

bool TNuvXRandRDisplaySettings::ChangeMode(const TNuvDisplayMode& mode) {
  const TOutputMode* target = FCrtc ? Match(mode) : nullptr;
  if (!target) return false;
  const Window root = DefaultRootWindow(FDisplay);
  const int screen = DefaultScreen(FDisplay);
  if (!FSaved.Valid) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(FDisplay, root);
    if (!resources) return false;
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(FDisplay, resources, FCrtc);
    if (!crtc) {
      XRRFreeScreenResources(resources);
      return false;
    }
    FSaved.Mode = crtc->mode;
    FSaved.X = crtc->x;
    FSaved.Y = crtc->y;
    FSaved.Rotation = crtc->rotation;
    FSaved.Outputs.assign(crtc->outputs, crtc->outputs + crtc->noutput);
    std::tie(FSaved.ScreenWidth, FSaved.ScreenHeight) = ScreenSize(FDisplay);
    // The physical size as Xlib last heard of it, scaled to the size the server has now.
    const int cachedWidth = DisplayWidth(FDisplay, screen), cachedHeight = DisplayHeight(FDisplay, screen);
    FSaved.ScreenMmWidth = cachedWidth ? DisplayWidthMM(FDisplay, screen) * FSaved.ScreenWidth / cachedWidth : 0;
    FSaved.ScreenMmHeight = cachedHeight ? DisplayHeightMM(FDisplay, screen) * FSaved.ScreenHeight / cachedHeight : 0;
    FSaved.Valid = true;
    XRRFreeCrtcInfo(crtc);
    XRRFreeScreenResources(resources);
    StartGuardian();
  }
  // The screen follows the mode; its physical size keeps the desktop's pixel density.
  int width = FSaved.X + target->Width, height = FSaved.Y + target->Height;
  if (Rotated(FSaved.Rotation)) width = FSaved.X + target->Height, height = FSaved.Y + target->Width;
  const int mmWidth = FSaved.ScreenWidth ? FSaved.ScreenMmWidth * width / FSaved.ScreenWidth : 0;
  const int mmHeight = FSaved.ScreenHeight ? FSaved.ScreenMmHeight * height / FSaved.ScreenHeight : 0;
  if (ApplyConfig(FDisplay, FCrtc, FOutput, FSaved, target->Id, width, height, std::max(mmWidth, 1), std::max(mmHeight, 1))) return true;
  RestoreMode();  // a half-done switch goes back to what was saved
  return false;
}

void TNuvXRandRDisplaySettings::RestoreMode() {
  if (!FSaved.Valid) return;
  ApplyConfig(FDisplay, FCrtc, FOutput, FSaved, FSaved.Mode, FSaved.ScreenWidth, FSaved.ScreenHeight, FSaved.ScreenMmWidth,
              FSaved.ScreenMmHeight);
  FSaved.Valid = false;
  XSync(FDisplay, False);
  DismissGuardian();
}

// The guardian is a process of its own (forked twice, so that nobody has to wait for it, and
// in a session of its own, so that the terminal's Ctrl+C and hang-up do not reach it). It
// holds the saved configuration and the read end of a pipe whose only write end is ours:
// "R" means the program restored the mode itself; the end of the pipe without it means the
// program is gone (exit, signal, crash or SIGKILL), and the guardian restores the mode on a
// connection of its own. After the fork it keeps no descriptor of the program's but the pipe.
void TNuvXRandRDisplaySettings::StartGuardian() {
  DismissGuardian();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string displayName = DisplayString(FDisplay);
  const TSaved saved = FSaved;
  const unsigned long crtc = FCrtc, output = FOutput;
  XFlush(FDisplay);
  const pid_t child = fork();
  if (child == 0) {
    if (fork() != 0) _exit(0);
    setsid();
    for (const int s : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_IGN);
    const int in = fcntl(fds[0], F_DUPFD, 3);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (in > 3) close_range(3, static_cast<unsigned>(in) - 1, 0);
    close_range(static_cast<unsigned>(in) + 1, ~0u, 0);
    char note = 0;
    ssize_t n;
    while ((n = read(in, &note, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1 && note == 'R') _exit(0);
    if (Display* display = XOpenDisplay(displayName.c_str())) {
      ApplyConfig(display, crtc, output, saved, saved.Mode, saved.ScreenWidth, saved.ScreenHeight,
                  saved.ScreenMmWidth, saved.ScreenMmHeight);
      XSync(display, False);
      XCloseDisplay(display);
    }
    _exit(0);
  }
  close(fds[0]);
  if (child < 0) {
    close(fds[1]);
    return;
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  FGuardian = fds[1];
}

void TNuvXRandRDisplaySettings::DismissGuardian() {
  if (FGuardian < 0) return;
  const char note = 'R';
  while (write(FGuardian, &note, 1) < 0 && errno == EINTR) {
  }
  close(FGuardian);
  FGuardian = -1;
}

void RegisterXRandRDisplaySettings() {
  // The static's initialiser runs once, so repeated calls leave the factory alone.
  static const bool registered = [] {
    SetNuvDisplaySettingsFactory([] { return std::make_unique<TNuvXRandRDisplaySettings>(); });
    return true;
  }();
  (void)registered;
}

namespace {
// At program start, as the mode list's unit expects: the settings themselves (and the
// connection to the display) are made only at the list's first use.
struct TNuvXRandRStartUp {
  TNuvXRandRStartUp() { RegisterXRandRDisplaySettings(); }
} NuvXRandRStartUp;
}  // namespace

}  // namespace nuv
