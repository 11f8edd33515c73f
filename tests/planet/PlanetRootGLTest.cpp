// The live wallpaper: `planet --root` draws the picture at the screen's size as the root
// window's background, names it in the root window's properties, replaces it (freeing the
// one before) every interval, and leaves the last one when it is stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/OpenGL12.h>
#include "PlanetScene.h"

// X last: its macros would rename engine names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace nuv;

extern char** environ;

namespace {

struct TXErrors {
  static int& Count() {
    static int count = 0;
    return count;
  }
  static int Handler(Display*, XErrorEvent*) {
    ++Count();
    return 0;
  }
};

Pixmap PropertyPixmap(Display* display, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Pixmap pixmap = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      type == XA_PIXMAP && format == 32 && count == 1 && data)
    pixmap = *reinterpret_cast<Pixmap*>(data);
  if (data) XFree(data);
  return pixmap;
}

bool PixmapExists(Display* display, Pixmap pixmap) {
  XSync(display, False);
  const int before = TXErrors::Count();
  Window root;
  int x, y;
  unsigned w, h, border, depth;
  XGetGeometry(display, pixmap, &root, &x, &y, &w, &h, &border, &depth);
  XSync(display, False);
  return TXErrors::Count() == before;
}

// The drawable's pixels as RGB, rows top first, in the screen's visual (a pixmap's image
// names no colour masks of its own).
std::vector<std::uint8_t> PixelsOf(Display* display, Drawable drawable, int width, int height) {
  XImage* image = XGetImage(display, drawable, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  std::vector<std::uint8_t> rgb;
  if (!image) return rgb;
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return static_cast<std::uint8_t>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
  };
  rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      rgb.push_back(channel(p, visual->red_mask));
      rgb.push_back(channel(p, visual->green_mask));
      rgb.push_back(channel(p, visual->blue_mask));
    }
  XDestroyImage(image);
  return rgb;
}

// Waits for the next change of the root window's _XROOTPMAP_ID; false after `seconds`.
bool NextPicture(Display* display, Atom property, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == PropertyNotify && e.xproperty.atom == property && e.xproperty.state == PropertyNewValue) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(PlanetRoot, TheWallpaperIsTheMapRedrawnEachIntervalAndStaysWhenStopped) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSetErrorHandler(&TXErrors::Handler);
  const Window root = DefaultRootWindow(display);
  const int width = DisplayWidth(display, DefaultScreen(display)), height = DisplayHeight(display, DefaultScreen(display));
  const Atom rootPixmap = XInternAtom(display, "_XROOTPMAP_ID", False);
  const Atom esetroot = XInternAtom(display, "ESETROOT_PMAP_ID", False);
  XSelectInput(display, root, PropertyChangeMask);
  XSync(display, False);

  const std::string source = std::string(NUV_TEST_SOURCE_DIR) + "/planet/";
  std::vector<std::string> arguments = {NUV_PLANET_PROGRAM, "--root", "--interval", "1", "--projection", "rectangular",
                                        "--utc", "2026-12-21T17:30:00", "--markers", source + "Locations.txt",
                                        "--texture", source + "Earth.jpg"};
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // A failing check leaves no wallpaper program behind.
  struct TStop {
    pid_t& Pid;
    ~TStop() {
      if (Pid > 0 && waitpid(Pid, nullptr, WNOHANG) == 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
      }
    }
  } stop{pid};

  // The first picture, then two intervals later the third; each replaces and frees the
  // one before.
  std::vector<Pixmap> pictures;
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(NextPicture(display, rootPixmap, 60)) << "picture " << k;
    const Pixmap p = PropertyPixmap(display, rootPixmap);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(PropertyPixmap(display, esetroot), p) << "picture " << k;
    EXPECT_TRUE(PixmapExists(display, p)) << "picture " << k;
    if (!pictures.empty()) {
      EXPECT_NE(p, pictures.back());
      EXPECT_FALSE(PixmapExists(display, pictures.back())) << "picture " << k - 1 << " was freed";
    }
    pictures.push_back(p);
  }
  // Stopped while it draws or while it waits, it ends at once with success.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 3000 && ended == 0; ++i) {
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    FAIL() << "still running 30 s after SIGTERM";
  }
  pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The last picture stays (the third, or one more drawn as the signal came), and it is
  // the map of that time at the screen's size.
  const Pixmap last = PropertyPixmap(display, rootPixmap);
  EXPECT_EQ(PropertyPixmap(display, esetroot), last);
  EXPECT_TRUE(PixmapExists(display, last));
  if (last != pictures.back()) EXPECT_FALSE(PixmapExists(display, pictures.back())) << "picture 3 was freed";
  XClearWindow(display, root);
  const std::vector<std::uint8_t> shown = PixelsOf(display, root, width, height);
  EXPECT_EQ(PixelsOf(display, last, width, height), shown);

  ASSERT_TRUE(LoadOpenGL());
  RegisterNuvGLXContextClass();
  TSnapshotSettings settings;
  settings.Projection = TProjection::Rectangular;
  settings.MarkersFile = source + "Locations.txt";
  settings.TextureFile = source + "Earth.jpg";
  settings.Utc = 46377 + 17.5 / 24;  // 21 December 2026, 17:30 UTC
  settings.Width = width;
  settings.Height = height;
  const std::vector<std::uint8_t> expected = RenderPlanetSnapshot(settings);
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(width) * height * 3);
  int differing = 0;
  for (std::size_t i = 0, j = 0; i < shown.size(); i += 3, j += 4)
    differing += std::abs(shown[i] - expected[j]) > 1 || std::abs(shown[i + 1] - expected[j + 1]) > 1 ||
                 std::abs(shown[i + 2] - expected[j + 2]) > 1;
  EXPECT_EQ(differing, 0);

  // Whoever sets the next background frees this one, as this program freed its own.
  XKillClient(display, last);
  XDeleteProperty(display, root, rootPixmap);
  XDeleteProperty(display, root, esetroot);
  XSetWindowBackground(display, root, BlackPixel(display, DefaultScreen(display)));
  XClearWindow(display, root);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace
