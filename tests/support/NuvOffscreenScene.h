// A scene rendered off screen through a memory viewer on the X server of $DISPLAY (Xvfb
// with Mesa in CI), for pixel tests of engine objects. Header-only; needs NuvPlatform.
//
//   TNuvOffscreenScene s(256, 256);
//   auto* sphere = s.Scene.Objects()->CreateChild<TNuvSphere>();
//   const auto pixels = s.Render();             // RGBA, top row first
//   TPixelPosition p = s.Project({0, 0, 0});     // where a world point lands
#pragma once

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvScene.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct TPixelPosition {
  int X = 0, Y = 0;  // column, row from the top
};

class TNuvOffscreenScene {
public:
  TNuvOffscreenScene(int width, int height) : Width(width), Height(height) {
    // One connection for the whole process: an X server resets when its last client
    // leaves, and a connection attempted during the reset fails.
    static Display* const display = nuv::OpenNuvDisplay();
    FDisplay = display;
    if (!nuv::LoadOpenGL()) throw nuv::Exception("OpenGL libraries not loaded");
    nuv::RegisterNuvGLXContextClass();
    Camera = Scene.Cameras()->CreateChild<nuv::TNuvCamera>();
    Camera->Position()->SetPosition(0, 0, 10);
    Camera->Direction()->SetDirection(0, 0, -1);
    Viewer.SetWidth(width);
    Viewer.SetHeight(height);
    Viewer.SetCamera(Camera);
    Viewer.Buffer()->SetBackgroundColor(nuv::clBlack);
  }
  ~TNuvOffscreenScene() {
    Scene.Objects()->FreeChildren();
    Viewer.Buffer()->DestroyContext();
  }
  TNuvOffscreenScene(const TNuvOffscreenScene&) = delete;
  TNuvOffscreenScene& operator=(const TNuvOffscreenScene&) = delete;

  /// Renders one frame and reads it back (RGBA, top row first).
  std::vector<std::uint8_t> Render() {
    // The memory viewer creates its pbuffer without a display; give it the test's display.
    if (!Viewer.Buffer()->RenderingContext()) {
      Viewer.Buffer()->SetViewport(0, 0, Width, Height);
      Viewer.Buffer()->CreateContext(nuv::TNuvDevice{FDisplay, 0}, true);
    }
    Viewer.Render();
    return Viewer.ReadPixelsRGBA();
  }

  /// The pixel where a world point should be drawn, worked out from the camera's settings
  /// alone (a perspective lens at 96 dpi looking along its direction, under the camera
  /// root), not from the engine's matrices: a projection fault then moves the drawing away
  /// from the probe.
  TPixelPosition Project(const nuv::TAffineVector& p) const {
    const nuv::TVector& e = Camera->Position()->Value();
    const nuv::TVector& d = Camera->Direction()->Value();
    const nuv::TVector& up = Camera->Up()->Value();
    const auto dot = [](const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto normalize = [&](double a[3]) {
      const double l = std::sqrt(dot(a, a));
      for (int i = 0; i < 3; ++i) a[i] /= l;
    };
    double f[3] = {d.X, d.Y, d.Z};
    normalize(f);
    double side[3] = {f[1] * up.Z - f[2] * up.Y, f[2] * up.X - f[0] * up.Z, f[0] * up.Y - f[1] * up.X};
    normalize(side);
    const double u[3] = {side[1] * f[2] - side[2] * f[1], side[2] * f[0] - side[0] * f[2],
                         side[0] * f[1] - side[1] * f[0]};
    const double v[3] = {p.X - e.X, p.Y - e.Y, p.Z - e.Z};
    const double depth = dot(v, f);  // in front of the eye
    // The lens: near plane 2 * focal * dpi / (25.4 * M) with M the larger side; the frustum
    // reaches +-W / (2 * M * scale) across and +-H / (2 * M * scale) up at the near plane.
    const double m = std::max(Width, Height), scale = Camera->SceneScale();
    const double nearPlane = 2.0 * Camera->FocalLength() * 96 / (25.4 * m);
    const double right = Width / (2 * m * scale), top = Height / (2 * m * scale);
    const double xn = nearPlane * dot(v, side) / depth / right, yn = nearPlane * dot(v, u) / depth / top;
    const double x = (xn + 1) / 2 * Width, y = (1 - yn) / 2 * Height;
    return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
  }

  static const std::uint8_t* Pixel(const std::vector<std::uint8_t>& pixels, int width, int x, int y) {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }

  int Width, Height;
  nuv::TNuvScene Scene{nullptr};
  nuv::TNuvCamera* Camera = nullptr;
  nuv::TNuvMemoryViewer Viewer{nullptr};

private:
  Display* FDisplay = nullptr;
};
