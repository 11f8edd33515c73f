#include "PlanetRoot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/OpenGL12.h>

// X last: its macros (None, Bool, Status, ...) would rename engine names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace nuv;

namespace {

// The first and last bit of a visual's colour mask, to place 8-bit channels in a pixel.
int ShiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++shift;
  return shift;
}
int BitsOf(unsigned long mask) {
  int bits = 0;
  for (; mask; mask >>= 1) bits += mask & 1;
  return bits;
}
unsigned long Channel(std::uint8_t value, unsigned long mask) {
  const int bits = BitsOf(mask);
  if (bits == 0) return 0;
  const unsigned long v = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8) : value >> (8 - bits);
  return (v << ShiftOf(mask)) & mask;
}

// The pixmap a root window property names, 0 when it names none.
Pixmap PropertyPixmap(Display* display, Window root, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Pixmap pixmap = 0;
  if (XGetWindowProperty(display, root, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_PIXMAP && format == 32 && count == 1 && data)
    pixmap = *reinterpret_cast<Pixmap*>(data);
  if (data) XFree(data);
  return pixmap;
}

// SIGTERM and SIGINT, whichever thread of the process (the driver's too) they reach: a byte
// down a pipe that the wait between pictures watches.
int gStopPipe[2] = {-1, -1};
volatile std::sig_atomic_t gStopped = 0;
void OnStopSignal(int) {
  gStopped = 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gStopPipe[1], &byte, 1);
}

// Killing the client of a pixmap that is gone already fails harmlessly.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

unsigned long SetRootPicture(struct _XDisplay* display, int width, int height, const std::vector<std::uint8_t>& rgba) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if (visual->c_class != TrueColor || depth < 15)
    throw std::runtime_error("the root window's screen is not true colour (depth " + std::to_string(depth) + ")");
  if (rgba.size() < static_cast<std::size_t>(width) * height * 4) throw std::invalid_argument("a root picture too small");

  // The pixmap belongs to a connection of its own whose resources outlive it: the picture
  // stays when this program ends, and the next program that sets a background frees it.
  Display* keeper = XOpenDisplay(DisplayString(display));
  if (!keeper) throw std::runtime_error("cannot open the display again for the root picture");
  XSetCloseDownMode(keeper, RetainPermanent);
  const Pixmap pixmap = XCreatePixmap(keeper, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      static_cast<unsigned>(depth));
  XImage* image = XCreateImage(keeper, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (!image) {
    XCloseDisplay(keeper);
    throw std::runtime_error("cannot make an image of the root window's format");
  }
  std::vector<char> bits(static_cast<std::size_t>(image->bytes_per_line) * height);
  image->data = bits.data();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = &rgba[static_cast<std::size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x, p += 4)
      XPutPixel(image, x, y, Channel(p[0], visual->red_mask) | Channel(p[1], visual->green_mask) |
                                 Channel(p[2], visual->blue_mask));
  }
  XPutImage(keeper, pixmap, DefaultGC(keeper, DefaultScreen(keeper)), image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  image->data = nullptr;  // the bits are the vector's
  XDestroyImage(image);
  XSync(keeper, False);
  XCloseDisplay(keeper);

  const Atom rootPixmap = XInternAtom(display, "_XROOTPMAP_ID", False);
  const Atom esetroot = XInternAtom(display, "ESETROOT_PMAP_ID", False);
  XGrabServer(display);
  const Pixmap previous = PropertyPixmap(display, root, rootPixmap);
  const Pixmap previousEsetroot = PropertyPixmap(display, root, esetroot);
  XChangeProperty(display, root, rootPixmap, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pixmap), 1);
  XChangeProperty(display, root, esetroot, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pixmap), 1);
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  // The picture set before, by this program or another that kept it the same way.
  XErrorHandler handler = XSetErrorHandler(IgnoreErrors);
  if (previous && previous == previousEsetroot && previous != pixmap) XKillClient(display, previous);
  XUngrabServer(display);
  XSync(display, False);
  XSetErrorHandler(handler);
  return pixmap;
}

int RunRoot(const TSnapshotSettings& settings, double interval) {
  if (gStopPipe[0] < 0 && ::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("planet: pipe");
    return 1;
  }
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  Display* display = nullptr;
  try {
    display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("cannot open the display for --root");
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    if (!LoadOpenGL()) throw Exception("cannot load libGL.so.1 and libGLU.so.1");
    RegisterNuvGLXContextClass();

    TComponent form(nullptr);
    TPlanetSceneOptions options = settings;
    options.KeepTexturePictures = false;
    TPlanetScene planet(&form, options);
    planet.FormCreate();
    planet.ApplyChoices();
    planet.NuvCadencer1->SetEnabled(false);
    planet.Spin(settings.Time);
    TNuvMemoryViewer viewer(&form);
    viewer.SetWidth(width);
    viewer.SetHeight(height);
    planet.DeclareViewer(viewer);

    using TClock = std::chrono::steady_clock;
    const TClock::time_point start = TClock::now();
    std::vector<std::uint8_t> pixels;
    for (long long k = 1;; ++k) {
      planet.PlaceSun();  // the sun of now, or of --utc
      viewer.Render();
      pixels = viewer.ReadPixelsRGBA();
      // Stopped while drawing: the picture shown stays.
      if (gStopped) break;
      SetRootPicture(display, width, height, pixels);
      // The next picture on a fixed schedule from the start (at once when drawing took
      // longer); a stop signal ends the wait, also one that came while drawing.
      const auto next = start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(k * interval));
      while (!gStopped) {
        const auto left = next - TClock::now();
        if (left <= TClock::duration::zero()) break;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        pollfd wake{gStopPipe[0], POLLIN, 0};
        ::poll(&wake, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
      }
      if (gStopped) break;
    }
    planet.ClearAllMarkers();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "planet: %s\n", e.what());
    if (display) XCloseDisplay(display);
    return 1;
  }
  XCloseDisplay(display);
  return 0;
}
