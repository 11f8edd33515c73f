// A scene rendered off screen through a memory viewer on the X server of $DISPLAY (Xvfb
// with Mesa in CI), for pixel tests of engine objects. Header-only; needs NuvPlatform.
//
//   TNuvOffscreenScene s(256, 256);
//   auto* sphere = s.Scene.Objects()->CreateChild<TNuvSphere>();
//   const auto pixels = s.Render();             // RGBA, top row first
//   TPixelPosition p = s.Project({0, 0, 0});     // where a world point lands
#pragma once

#include "NuvGLXContext.h"
#include "NuvScene.h"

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
    static Display* const display = OpenNuvDisplay();
    FDisplay = display;
    if (!LoadOpenGL()) throw Exception("OpenGL libraries not loaded");
    RegisterNuvGLXContextClass();
    Camera = Scene.Cameras()->CreateChild<TNuvCamera>();
    Camera->Position()->SetPosition(0, 0, 10);
    Camera->Direction()->SetDirection(0, 0, -1);
    Viewer.SetWidth(width);
    Viewer.SetHeight(height);
    Viewer.SetCamera(Camera);
    Viewer.Buffer()->SetBackgroundColor(clBlack);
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
      Viewer.Buffer()->CreateContext(TNuvDevice{FDisplay, 0}, true);
    }
    Viewer.Render();
    return Viewer.ReadPixelsRGBA();
  }

  /// The pixel a world point was drawn at in the last frame.
  TPixelPosition Project(const TAffineVector& p) {
    const TVector world{p.X, p.Y, p.Z, 1};
    const TVector eye = Mat4TransformVec4(world, Viewer.Buffer()->ModelViewMatrix());
    const TVector clip = Mat4TransformVec4(eye, Viewer.Buffer()->ProjectionMatrix());
    const double x = (clip.X / clip.W + 1) / 2 * Width, y = (1 - clip.Y / clip.W) / 2 * Height;
    return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
  }

  static const std::uint8_t* Pixel(const std::vector<std::uint8_t>& pixels, int width, int x, int y) {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }

  int Width, Height;
  TNuvScene Scene{nullptr};
  TNuvCamera* Camera = nullptr;
  TNuvMemoryViewer Viewer{nullptr};

private:
  Display* FDisplay = nullptr;
};
