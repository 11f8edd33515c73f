// The planet program as users and scripts call it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "NuvPictures.h"

namespace {

struct TRun {
  int Status;
  std::string Output;  // standard output and standard error
};

TRun RunPlanet(const std::string& arguments, const std::string& environment = "") {
  const std::string command = environment + std::string(NUV_PLANET_PROGRAM) + " " + arguments + " 2>&1";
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
  struct Case { const char* arguments; const char* message; };
  const Case cases[] = {
      {"--bogus", "Unknown option 'bogus'."},
      {"--snapshot", "Missing value after '--snapshot'."},
      {"--snapshot x.png --size 12", "invalid --size \"12\""},
      {"--snapshot x.png --style odd", "invalid --style \"odd\""},
      {"--snapshot x.png --date 2010-13-01", "invalid --date \"2010-13-01\""},
      {"--snapshot x.png --time soon", "invalid --time \"soon\""},
      {"--snapshot x.png --markers /nonexistent/m.txt", "/nonexistent/m.txt: No such file or directory"},
      {"--snapshot x.png --texture /nonexistent/e.jpg", "/nonexistent/e.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const TRun r = RunPlanet(c.arguments);
    EXPECT_NE(r.Status, 0);
    EXPECT_NE(r.Output.find(c.message), std::string::npos) << r.Output;
  }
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

TEST(PlanetCommandLine, SnapshotWritesThePictureFromAnyWorkingDirectory) {
  const auto dir = std::filesystem::temp_directory_path() / "nuv-planet-cli";
  std::filesystem::create_directories(dir);
  const auto png = dir / "planet.png";
  std::filesystem::remove(png);
  // Started elsewhere, the program still finds its shipped data.
  const TRun r = RunPlanet("--snapshot " + png.string() + " --size 160x120 --utc 2026-12-22T00:00:00Z");
  ASSERT_EQ(r.Status, 0) << r.Output;
  TNuvPicture picture;
  picture.LoadFromFile(png.string());
  EXPECT_EQ(picture.Width(), 160);
  EXPECT_EQ(picture.Height(), 120);
  std::filesystem::remove_all(dir);
}

}  // namespace
