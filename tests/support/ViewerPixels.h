// What a scene viewer shows on the X server: its child window's pixels read back with
// XGetImage, after letting the event loop paint. Header-only; needs NuvPlatform.
//
//   const TWindowPixels shown = WaitAndReadViewer(*viewer);
//   shown.At(x, y)   // RGB of the pixel in column x, row y from the top
//   ReadXPixel(display, window, x, y)   // one pixel, without waiting
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <cstdint>
#include <vector>

#include <Nuv/NuvSceneViewer.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

struct TWindowPixels {
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> RGBA;  // top row first
  struct TRGB { int R, G, B; };
  TRGB At(int x, int y) const {
    const std::uint8_t* p = &RGBA[(static_cast<std::size_t>(y) * Width + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

// The bits of `mask` as an 8-bit channel.
inline int ChannelOf(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long max = mask >> shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

/// The pixels of a rectangle of an X window (empty when it cannot be read).
inline TWindowPixels ReadXArea(Display* display, Window window, int x, int y, int width, int height) {
  TWindowPixels r;
  XSync(display, False);
  if (!window || width <= 0 || height <= 0) return r;
  XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return r;
  r.Width = width;
  r.Height = height;
  r.RGBA.resize(static_cast<std::size_t>(r.Width) * r.Height * 4);
  for (int row = 0; row < r.Height; ++row)
    for (int column = 0; column < r.Width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      std::uint8_t* p = &r.RGBA[(static_cast<std::size_t>(row) * r.Width + column) * 4];
      p[0] = static_cast<std::uint8_t>(ChannelOf(pixel, image->red_mask));
      p[1] = static_cast<std::uint8_t>(ChannelOf(pixel, image->green_mask));
      p[2] = static_cast<std::uint8_t>(ChannelOf(pixel, image->blue_mask));
      p[3] = 255;
    }
  XDestroyImage(image);
  return r;
}

/// The pixels of an X window, at the window's own size (empty when it cannot be read).
inline TWindowPixels ReadXWindow(Display* display, Window window) {
  XWindowAttributes attributes{};
  XSync(display, False);
  if (!window || !XGetWindowAttributes(display, window, &attributes)) return {};
  return ReadXArea(display, window, 0, 0, attributes.width, attributes.height);
}

/// One pixel of an X window as the server holds it; -1 in each channel when it cannot be read.
inline TWindowPixels::TRGB ReadXPixel(Display* display, Window window, int x, int y) {
  const TWindowPixels pixel = ReadXArea(display, window, x, y, 1, 1);
  if (pixel.RGBA.empty()) return {-1, -1, -1};
  return pixel.At(0, 0);
}

/// Lets the event loop run until the viewer has rendered at least `frames` more frames and
/// no repaint is pending, then reads its child window back.
inline TWindowPixels WaitAndReadViewer(nuv::TNuvSceneViewer& viewer, int frames = 1) {
  const int start = viewer.Buffer()->FrameCount();
  QElapsedTimer clock;
  clock.start();
  while (viewer.Buffer()->FrameCount() < start + frames && clock.elapsed() < 10000) QApplication::processEvents();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  return ReadXWindow(viewer.XDisplay(), viewer.ChildWindow());
}
