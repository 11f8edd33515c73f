// Example 1: an off-screen render, no window. A lit, textured sphere saved as sphere.png.
//
// Build against the installed engine with CMake (see CMakeLists.txt here) or pkg-config:
//   g++ -std=c++20 sphere.cpp $(pkg-config --cflags --libs nuv-platform) -o sphere
// Run with an X display (Xvfb will do): ./sphere [out.png]
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvTexture.h>

#include <cstdio>
#include <exception>

using namespace nuv;

int main(int argc, char** argv) {
  const char* file = argc > 1 ? argv[1] : "sphere.png";
  try {
    // A scene holds the objects and the cameras. Components own their children: the
    // scene frees the sphere, the light and the camera.
    TNuvScene scene(nullptr);

    // The texture: an 8 x 8 checkerboard of orange and cream, in B, G, R bytes.
    TNuvPicture checker(64, 64, pf24bit);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool dark = ((x / 8) + (y / 8)) % 2;
        std::uint8_t* p = checker.ScanLine(y) + 3 * x;
        p[0] = dark ? 30 : 200, p[1] = dark ? 110 : 235, p[2] = dark ? 240 : 250;
      }

    auto* sphere = scene.Objects()->CreateChild<TNuvSphere>();
    sphere->SetSlices(48);
    sphere->SetStacks(32);
    sphere->Material()->Texture()->Assign(&checker);
    sphere->Material()->Texture()->SetTextureMode(tmModulate);  // texture times lighting
    sphere->Material()->Texture()->SetDisabled(false);

    // A parallel light (like the sun) from the upper right, in front.
    auto* sun = scene.Objects()->CreateChild<TNuvLightSource>();
    sun->SetLightStyle(lsParallel);
    sun->SpotDirection()->SetDirection(1, 1, 1);

    // The camera sits on the z axis and looks at the sphere.
    auto* camera = scene.Cameras()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, 3);
    camera->SetTargetObject(sphere);

    // A memory viewer renders off screen; the first Render creates its context.
    TNuvMemoryViewer viewer(nullptr);
    viewer.SetWidth(256);
    viewer.SetHeight(256);
    viewer.SetCamera(camera);
    viewer.Buffer()->SetBackgroundColor(clBlack);
    viewer.Render();
    viewer.SavePictureToPNG(file);
    std::printf("sphere: wrote %s\n", file);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sphere: %s\n", e.what());
    return 1;
  }
}
