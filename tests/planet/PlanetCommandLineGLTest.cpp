// The planet program as users and scripts call it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/OpenGL12.h>
#include "PlanetScene.h"

using namespace nuv;

namespace {

struct TRun {
  int Status;
  std::string Output;  // standard output and standard error
};

// `environment` comes before the program on the shell's command line.
TRun RunPlanet(const std::string& arguments, const std::string& environment = "",
               const std::string& program = NUV_PLANET_PROGRAM) {
  const std::string command = environment + program + " " + arguments + " 2>&1";
  TRun r{-1, ""};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), p)) r.Output.append(buffer.data(), n);
  const int status = pclose(p);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(PlanetCommandLine, VersionHelpAndBadOptions) {
  const TRun version = RunPlanet("--version");
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Output, "planet 0.1.0\n");
  const TRun help = RunPlanet("--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Output.find("--snapshot <FILE.png>"), std::string::npos) << help.Output;
  EXPECT_NE(help.Output.find("--sun <MODEL>"), std::string::npos) << help.Output;
  EXPECT_NE(help.Output.find("--night <FILE>"), std::string::npos) << help.Output;
  struct Case { const char* arguments; const char* message; };
  const Case cases[] = {
      {"--bogus", "Unknown option 'bogus'."},
      {"--snapshot", "Missing value after '--snapshot'."},
      {"--snapshot x.png --size 12", "invalid --size \"12\""},
      {"--snapshot x.png --style odd", "invalid --style \"odd\""},
      {"--style odd --measure-frames 1", "invalid --style \"odd\""},  // not taken by the widget layer
      {"--snapshot x.png --date 2010-13-01", "invalid --date \"2010-13-01\""},
      {"--snapshot x.png --time soon", "invalid --time \"soon\""},
      {"--snapshot x.png --night /nonexistent/n.jpg", "/nonexistent/n.jpg"},
      {"--snapshot x.png --night ''", "no city-lights picture named"},
      {"--snapshot x.png --frames 0", "invalid --frames \"0\" (1 to 999999)"},
      {"--snapshot x.png --frames 3 --step fast", "invalid --step \"fast\""},
      {"--frames 3", "--frames needs --snapshot"},
      {"--snapshot x.png --sun summer", "invalid --sun \"summer\" (equinox or true)"},
      {"--snapshot x.png --markers /nonexistent/m.txt", "/nonexistent/m.txt: No such file or directory"},
      {"--snapshot x.png --texture /nonexistent/e.jpg", "/nonexistent/e.jpg"},
      {"--snapshot x.png --pick 10", "invalid --pick \"10\""},
      {"--snapshot x.png --pick -1,3", "invalid --pick \"-1,3\""},
      {"--snapshot x.png --size 100x50 --pick 100,0", "invalid --pick \"100,0\" (expected X,Y within the 100x50 picture)"},
      {"--pick 1,1", "--pick needs --snapshot"},
      {"--max-fps 0", "invalid --max-fps \"0\""},
      {"--max-fps fast", "invalid --max-fps \"fast\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const TRun r = RunPlanet(c.arguments);
    EXPECT_NE(r.Status, 0);
    EXPECT_NE(r.Output.find(c.message), std::string::npos) << r.Output;
  }
}

// --lighting declared is the picture without the option, byte for byte; realistic differs;
// anything else is refused.
TEST(PlanetCommandLine, LightingOption) {
  const TRun help = RunPlanet("--help");
  EXPECT_NE(help.Output.find("--lighting <MODEL>"), std::string::npos) << help.Output;
  const std::string stem = std::filesystem::temp_directory_path() / ("nuv-planet-lighting-" + std::to_string(getpid()));
  const auto picture = [&](const std::string& name, const std::string& options) {
    const TRun r = RunPlanet("--snapshot " + stem + name + ".png --utc 2026-12-21T17:30:00 --time 12 " + options);
    EXPECT_EQ(r.Status, 0) << r.Output;
    std::ifstream in(stem + name + ".png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(stem + name + ".png");
    return bytes;
  };
  const std::string plain = picture("plain", "");
  EXPECT_GT(plain.size(), 1000u);
  EXPECT_EQ(picture("declared", "--lighting declared"), plain);
  EXPECT_NE(picture("realistic", "--lighting realistic"), plain);
  const TRun bad = RunPlanet("--snapshot x.png --lighting bright");
  EXPECT_EQ(bad.Status, 2);
  EXPECT_NE(bad.Output.find("invalid --lighting \"bright\" (declared or realistic)"), std::string::npos) << bad.Output;
}

TEST(PlanetCommandLine, WindowReportsItsFrameRateAndQuits) {
  // Qt closes its X connection at exit, which unloads Mesa's driver before a leak check
  // could name the driver's own allocations; the window's code is leak-checked in process
  // by the MainWindow tests.
  const TRun r = RunPlanet("--measure-frames 5", "ASAN_OPTIONS=detect_leaks=0 ");
  EXPECT_EQ(r.Status, 0) << r.Output;
  EXPECT_NE(r.Output.find("frames per second: "), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("main-thread CPU per frame: "), std::string::npos) << r.Output;
  EXPECT_NE(RunPlanet("--measure-frames 0").Status, 0);
}

TEST(PlanetCommandLine, PacedWindowKeepsToItsRateAndReportsProcessCpu) {
  // Paced at 60 frames a second the window draws no faster, however fast it could.
  const TRun r = RunPlanet("--max-fps 60 --measure-frames 60", "ASAN_OPTIONS=detect_leaks=0 ");
  EXPECT_EQ(r.Status, 0) << r.Output;
  const auto at = r.Output.find("frames per second: ");
  ASSERT_NE(at, std::string::npos) << r.Output;
  EXPECT_LT(std::atof(r.Output.c_str() + at + 19), 60 * 1.05) << r.Output;
  EXPECT_NE(r.Output.find("process CPU: "), std::string::npos) << r.Output;
}

TEST(PlanetCommandLine, PickPrintsWhatEachPixelShows) {
  const std::string csv = std::filesystem::temp_directory_path() / ("nuv-planet-pick-" + std::to_string(getpid()) + ".csv");
  const std::string png = std::filesystem::temp_directory_path() / ("nuv-planet-pick-" + std::to_string(getpid()) + ".png");
  // Longitude 180 on the equator faces the camera at the picture's centre at time 0.
  std::ofstream(csv) << "name,latitude,longitude,kind,date\n\"Null \"\"Island\"\", 0\",0,180,1,2001-02-03\nhidden,0,178,0,2030-01-01\n";
  const TRun r = RunPlanet("--snapshot " + png + " --markers " + csv + " --pick 241,231 --pick 0,0 --pick 200,231");
  EXPECT_EQ(r.Status, 0) << r.Output;
  EXPECT_EQ(r.Output.substr(0, r.Output.find('\n', r.Output.find("sky"))),
            "marker 0 \"Null \\\"Island\\\", 0\" 0 180 1 2001-02-03\nsky")
      << r.Output;
  EXPECT_NE(r.Output.find("\nglobe "), std::string::npos) << r.Output;
  EXPECT_TRUE(std::filesystem::exists(png));
  std::filesystem::remove(csv);
  std::filesystem::remove(png);
}

TEST(PlanetCommandLine, SnapshotWritesThePictureFromAnyWorkingDirectory) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nuv-planet-cli-" + std::to_string(getpid()));
  const std::string source = std::string(NUV_TEST_SOURCE_DIR) + "/planet/";
  fs::remove_all(dir);
  fs::create_directories(dir / "elsewhere");
  // An installed copy: the program in bin/, its data in share/planet/, with a marker file that
  // only the installation has.
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "share" / "planet");
  fs::copy_file(NUV_PLANET_PROGRAM, dir / "bin" / "planet");
  fs::copy_file(source + "Earth.jpg", dir / "share" / "planet" / "Earth.jpg");
  std::ofstream(dir / "share" / "planet" / "Installed.txt") << "180 0 1 01/01/2000\n170 10 0 01/01/2000\n";
  // A second installation with the snapshot program where the package puts it: the frame is
  // rendered there, with the data this installation's planet finds.
  const fs::path withHelper = dir / "with-helper";
  const fs::path libexec = withHelper / "bin" / NUV_PLANET_SNAPSHOT_FROM_BIN;
  fs::create_directories(withHelper / "bin");
  fs::create_directories(libexec);
  fs::create_directories(withHelper / "share" / "planet");
  fs::copy_file(NUV_PLANET_PROGRAM, withHelper / "bin" / "planet");
  fs::copy_file(NUV_PLANET_SNAPSHOT_PROGRAM, libexec / "planet-snapshot");
  fs::copy_file(source + "Earth.jpg", withHelper / "share" / "planet" / "Earth.jpg");
  fs::copy_file(dir / "share" / "planet" / "Installed.txt", withHelper / "share" / "planet" / "Installed.txt");

  ASSERT_TRUE(LoadOpenGL());
  RegisterNuvGLXContextClass();
  struct Case { const char* name; std::string program, markers, expectedMarkers; };
  const Case cases[] = {
      {"built program", NUV_PLANET_PROGRAM, "Locations.txt", source + "Locations.txt"},
      {"installed copy, rendering itself", (dir / "bin" / "planet").string(), "Installed.txt",
       (dir / "share" / "planet" / "Installed.txt").string()},
      {"installed copy with the snapshot program", (withHelper / "bin" / "planet").string(), "Installed.txt",
       (withHelper / "share" / "planet" / "Installed.txt").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path png = dir / "elsewhere" / "planet.png";
    fs::remove(png);
    // Started elsewhere, the program still finds its data; the picture's relative name is
    // taken in the working directory.
    const TRun r = RunPlanet("--snapshot planet.png --size 160x120 --utc 2026-12-22T00:00:00Z --markers " + c.markers,
                             "cd '" + (dir / "elsewhere").string() + "' && ", c.program);
    ASSERT_EQ(r.Status, 0) << r.Output;
    TNuvPicture picture;
    picture.LoadFromFile(png.string());
    ASSERT_EQ(picture.Width(), 160);
    ASSERT_EQ(picture.Height(), 120);

    // The same frame rendered here, but for the stars (the process's random sequence, never
    // restarted, scatters them elsewhere): every pixel matches, or is a star on the sky.
    TSnapshotSettings settings;
    settings.MarkersFile = c.expectedMarkers;
    settings.TextureFile = source + "Earth.jpg";
    settings.Utc = 46378;  // 22 December 2026, 00:00 UTC
    settings.Width = 160;
    settings.Height = 120;
    const auto expected = RenderPlanetSnapshot(settings, [](TPlanetScene& p) { p.sdSky->Stars()->Clear(); });
    int differing = 0, globe = 0;
    const int bytes = picture.BytesPerPixel();
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) {
        const std::uint8_t* got = picture.ScanLine(y) + x * bytes;  // B, G, R
        const std::uint8_t* want = &expected[(static_cast<std::size_t>(y) * 160 + x) * 4];  // R, G, B
        const bool sky = want[0] + want[1] + want[2] == 0;
        const bool same = std::abs(got[2] - want[0]) <= 1 && std::abs(got[1] - want[1]) <= 1 &&
                          std::abs(got[0] - want[2]) <= 1;
        differing += !same && !sky;
        globe += !sky;
      }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(globe, 160 * 120 / 2) << "the globe fills most of the picture";
  }

  // The installed program hands the frame to the snapshot program there, naming the data
  // it found itself (a stand-in program records what it is given).
  fs::remove(libexec / "planet-snapshot");
  std::ofstream(libexec / "planet-snapshot") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "handed.txt").string() << "'\n";
  fs::permissions(libexec / "planet-snapshot", fs::perms::owner_all);
  const TRun handed = RunPlanet("--snapshot planet.png --markers Installed.txt --frames 2", "cd '" + (dir / "elsewhere").string() + "' && ",
                                (withHelper / "bin" / "planet").string());
  EXPECT_EQ(handed.Status, 0) << handed.Output;
  std::ifstream in(dir / "handed.txt");
  const std::string arguments{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(arguments.find("--markers=" + (withHelper / "share" / "planet" / "Installed.txt").string() + "\n"), std::string::npos) << arguments;
  EXPECT_NE(arguments.find("--texture=" + (withHelper / "share" / "planet" / "Earth.jpg").string() + "\n"), std::string::npos) << arguments;
  EXPECT_NE(arguments.find("--frames=2\n"), std::string::npos) << arguments;
  fs::remove_all(dir);
}

// --frames N writes FILE-0001.png ... FILE-N.png, the globe turning between them, and
// reports its progress on standard error.
TEST(PlanetCommandLine, TimeLapseWritesNumberedPictures) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nuv-planet-timelapse-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const TRun r = RunPlanet("--snapshot '" + (dir / "spin.png").string() +
                           "' --frames 3 --step 4 --size 96x80 --utc 2026-12-22T00:00:00Z --style square");
  ASSERT_EQ(r.Status, 0) << r.Output;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"spin-0001.png", "spin-0002.png", "spin-0003.png"}));
  EXPECT_NE(r.Output.find("spin-0003.png (3 of 3, 0 to go)"), std::string::npos) << r.Output;
  std::vector<std::string> pixels;
  for (const auto& n : names) {
    TNuvPicture picture;
    picture.LoadFromFile((dir / n).string());
    ASSERT_EQ(picture.Width(), 96);
    ASSERT_EQ(picture.Height(), 80);
    pixels.emplace_back(reinterpret_cast<const char*>(picture.Bits()), picture.ByteSize());
  }
  // 60 degrees of spin a frame: every picture differs from the one before.
  for (std::size_t i = 1; i < pixels.size(); ++i) EXPECT_NE(pixels[i], pixels[i - 1]) << names[i];
  fs::remove_all(dir);
}

}  // namespace
