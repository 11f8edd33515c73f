// planet --save-scene: the declared scene in a scene file, which draws the viewer's globe.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvSceneFiles.h>
#include <Nuv/NuvSkydome.h>
#include <Nuv/OpenGL12.h>
#include "PlanetScene.h"

using namespace nuv;

namespace {

// Appends what the program prints to `output` without clearing it, and returns its exit code, or
// -1 when the pipe can't be opened or the program didn't exit normally. The shell splits
// `arguments` at spaces.
int RunPlanet(const std::string& arguments, std::string& output) {
  // Standard error joins the pipe, so the text of a failure can be searched too.
  const std::string command = std::string(NUV_PLANET_PROGRAM) + " " + arguments + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::array<char, 512> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), p)) output.append(buffer.data(), n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(PlanetSceneFile, TheSavedSceneDrawsTheViewersFirstFrame) {
  ASSERT_TRUE(LoadOpenGL());
  RegisterNuvGLXContextClass();
  const std::string source = std::string(NUV_TEST_SOURCE_DIR) + "/planet/";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "nuv-planet-scene-file";
  std::filesystem::create_directories(dir);

  TSnapshotSettings settings;
  settings.MarkersFile = source + "Locations.txt";
  settings.TextureFile = source + "Earth.jpg";
  // Must be the same instant as the --utc given to RunPlanet below, or the two pictures would be
  // lit differently.
  settings.Utc = 46378;  // 22 December 2026, 00:00 UTC
  // The stars come from the process's random sequence, never restarted: not compared.
  const auto expected = RenderPlanetSnapshot(settings, [](TPlanetScene& p) { p.sdSky->Stars()->Clear(); });

  for (const char* name : {"scene.txt", "scene.nuvscene"}) {
    SCOPED_TRACE(name);
    const std::string file = (dir / name).string();
    std::string output;
    ASSERT_EQ(RunPlanet("--save-scene " + file + " --utc 2026-12-22T00:00:00Z", output), 0) << output;

    TComponent form(nullptr);
    auto* scene = new TNuvScene(&form);
    LoadSceneFromFile(scene, file);
    auto* sky = dynamic_cast<TNuvSkyDome*>(scene->Objects()->FindComponent("sdSky"));
    ASSERT_NE(sky, nullptr);
    // Counted before clearing: the pixel comparison leaves the stars out, so this alone shows that
    // the file holds them.
    EXPECT_EQ(sky->Stars()->Count(), 1000);
    sky->Stars()->Clear();
    auto* camera = dynamic_cast<TNuvCamera*>(scene->Cameras()->FindComponent("NuvCamera1"));
    ASSERT_NE(camera, nullptr);
    TNuvMemoryViewer viewer(&form);
    viewer.SetWidth(settings.Width);
    viewer.SetHeight(settings.Height);
    viewer.SetCamera(camera);
    // The viewer is made here, not loaded, so its buffer gets the planet's declared settings
    // before the first render.
    TPlanetScene::DeclareBuffer(*viewer.Buffer());
    viewer.Render();
    const auto pixels = viewer.ReadPixelsRGBA();
    ASSERT_EQ(pixels.size(), expected.size());
    // Compared as a bool, so a mismatch prints this message and not every byte of both pictures.
    EXPECT_TRUE(pixels == expected) << "the saved scene draws another picture";
    viewer.Buffer()->DestroyContext();
  }
  std::filesystem::remove_all(dir);

  // A fresh string, since RunPlanet appends; the failed save must name the path it was given.
  std::string output;
  EXPECT_NE(RunPlanet("--save-scene /nonexistent/dir/scene.txt", output), 0);
  EXPECT_NE(output.find("/nonexistent/dir/scene.txt"), std::string::npos) << output;
}
