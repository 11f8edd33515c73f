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

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
      {"--snapshot x.png --first 2", "--first needs --frames"},
      {"--snapshot x.png --frames 2 --first 0", "invalid --first \"0\" (1 to 999999)"},
      {"--snapshot x.png --frames 2 --first 999999", "--first 999999 --frames 2 goes past picture 999999"},
      {"--snapshot x.png --date-step 1", "--date-step needs --frames"},
      {"--snapshot x.png --frames 2 --date-step soon", "invalid --date-step \"soon\""},
      {"--snapshot x.png --sun summer", "invalid --sun \"summer\" (equinox or true)"},
      {"--snapshot x.png --markers /nonexistent/m.txt", "/nonexistent/m.txt: No such file or directory"},
      {"--snapshot x.png --texture /nonexistent/e.jpg", "/nonexistent/e.jpg"},
      {"--snapshot x.png --pick 10", "invalid --pick \"10\""},
      {"--snapshot x.png --pick -1,3", "invalid --pick \"-1,3\""},
      {"--snapshot x.png --size 100x50 --pick 100,0", "invalid --pick \"100,0\" (expected X,Y within the 100x50 picture)"},
      {"--pick 1,1", "--pick needs --snapshot"},
      {"--max-fps 0", "invalid --max-fps \"0\""},
      {"--max-fps fast", "invalid --max-fps \"fast\""},
      {"--snapshot x.png --projection mercator", "invalid --projection \"mercator\" (globe or rectangular)"},
      {"--projection rectangular", "--projection rectangular needs --snapshot or --root"},
      {"--snapshot x.png --projection rectangular --look-at 10,10", "--look-at shows on the globe, not on --projection rectangular"},
      {"--snapshot x.png --projection rectangular --distance 3", "--distance shows on the globe, not on --projection rectangular"},
      {"--root --snapshot x.png", "--root draws at the screen's size, without --snapshot"},
      {"--root --size 10x10", "--root draws at the screen's size, without --size"},
      {"--root --interval 0", "invalid --interval \"0\" (seconds, 0.05 or more)"},
      {"--interval 5", "--interval needs --root"},
      {"--play-step 0", "invalid --play-step \"0\" (days above 0)"},
      {"--play-step nan", "invalid --play-step \"nan\" (days above 0)"},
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

// The report also tells what the frames drew: the markers read and shown (those dated before
// the picked date), how many the last frame drew and how, the first frame's time after
// start and the peak memory, so that benchmarks can check what they measured.
TEST(PlanetCommandLine, WindowReportsItsMarkersFirstFrameAndPeakMemory) {
  const std::string markers =
      std::filesystem::temp_directory_path() / ("nuv-planet-report-" + std::to_string(getpid()) + ".txt");
  std::ofstream(markers) << "10.0 20.0 0 01/01/1995\n-30.0 5.0 1 02/03/1996\n50.0 -10.0 0 01/01/2030\n";
  const TRun r = RunPlanet("--markers '" + markers + "' --measure-frames 5", "ASAN_OPTIONS=detect_leaks=0 ");
  std::filesystem::remove(markers);
  EXPECT_EQ(r.Status, 0) << r.Output;
  int read = -1, shown = -1, drawn = -1;
  char how[64] = "";
  const auto at = r.Output.find("markers: ");
  ASSERT_NE(at, std::string::npos) << r.Output;
  ASSERT_EQ(std::sscanf(r.Output.c_str() + at, "markers: %d read, %d shown, %d drawn by the last frame, %63[^\n]", &read,
                        &shown, &drawn, how),
            4)
      << r.Output;
  EXPECT_EQ(read, 3);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(drawn, 2);  // two points: no reduction
  EXPECT_STREQ(how, "drawn by the driver");
  const auto first = r.Output.find("first frame: ");
  ASSERT_NE(first, std::string::npos) << r.Output;
  const double seconds = std::atof(r.Output.c_str() + first + 13);
  EXPECT_GT(seconds, 0) << r.Output;
  EXPECT_LT(seconds, 120) << r.Output;
  const auto peak = r.Output.find("peak memory: ");
  ASSERT_NE(peak, std::string::npos) << r.Output;
  EXPECT_GT(std::atof(r.Output.c_str() + peak + 13), 1) << r.Output;  // MB
  EXPECT_NE(r.Output.find("renderer: "), std::string::npos) << r.Output;
}

TEST(PlanetCommandLine, WindowWithoutADisplaySaysWhatIsMissingAndExitsWithOne) {
  struct Case { const char* name; const char* environment; const char* missing; };
  const Case cases[] = {
      {"no DISPLAY", "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ", "DISPLAY is not set"},
      {"no server behind DISPLAY", "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4093 ",
       "cannot open the display \":4093\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun r = RunPlanet("--measure-frames 1", c.environment);
    EXPECT_EQ(r.Status, 1) << r.Output;
    EXPECT_NE(r.Output.find(c.missing), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("planet --snapshot FILE.png"), std::string::npos) << r.Output;
  }
}

// scripts/run.sh with a display it cannot open renders under an Xvfb of its own.
TEST(PlanetCommandLine, RunScriptFallsBackToItsOwnXvfbWhenTheDisplayCannotBeOpened) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nuv-planet-run-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const TRun r = RunPlanet("--size 64x48",
                           "cd " + dir.string() + " && NUV_RUN_PLANET=" NUV_PLANET_PROGRAM " DISPLAY=:4093 ",
                           std::string(NUV_TEST_SOURCE_DIR) + "/scripts/run.sh");
  EXPECT_EQ(r.Status, 0) << r.Output;
  EXPECT_NE(r.Output.find("the display :4093 cannot be opened"), std::string::npos) << r.Output;
  EXPECT_TRUE(fs::exists(dir / "planet.png")) << r.Output;
  fs::remove_all(dir);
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

// A snapshot program that fails without a word, or dies, is reported with how it failed;
// one that says why it failed is left to say it.
TEST(PlanetCommandLine, AFailingSnapshotProgramIsReported) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nuv-planet-helper-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path libexec = dir / "bin" / NUV_PLANET_SNAPSHOT_FROM_BIN;
  fs::create_directories(libexec);
  fs::copy_file(NUV_PLANET_PROGRAM, dir / "bin" / "planet");
  const std::string helper = (fs::canonical(dir / "bin") / NUV_PLANET_SNAPSHOT_FROM_BIN / "planet-snapshot").string();
  const struct {
    const char* name;
    const char* script;
    int status;
    std::string output;
  } cases[] = {
      {"silent failure", "exit 3", 3, "planet: the snapshot program " + helper + " failed with exit status 3 and no message\n"},
      {"killed", "kill -SEGV $$", 128 + 11, "planet: the snapshot program " + helper + " was killed by signal 11 (Segmentation fault)\n"},
      {"its own message", "echo 'planet: no room' >&2; exit 1", 1, "planet: no room\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(libexec / "planet-snapshot");
    std::ofstream(libexec / "planet-snapshot") << "#!/bin/sh\n" << c.script << "\n";
    fs::permissions(libexec / "planet-snapshot", fs::perms::owner_all);
    const TRun r = RunPlanet("--snapshot " + (dir / "x.png").string(), "", (dir / "bin" / "planet").string());
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Output, c.output);
  }
  fs::remove_all(dir);
}

// A time-lapse onto a disk that fills up (a file size limit stands in for it, with its
// signal ignored as a full disk sends none) stops with the reason at the first picture
// that does not fit: the pictures before it are whole, and no partial, empty or later
// picture is left.
TEST(PlanetCommandLine, ATimeLapseOntoAFullDiskStopsWithTheReason) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nuv-planet-full-" + std::to_string(getpid()));
  const std::string arguments = "--frames 4 --step 4 --size 96x80 --utc 2026-12-22T00:00:00Z";
  fs::remove_all(dir);
  fs::create_directories(dir / "free");
  fs::create_directories(dir / "full");
  ASSERT_EQ(RunPlanet("--snapshot '" + (dir / "free" / "spin.png").string() + "' " + arguments).Status, 0);
  std::vector<std::string> whole;
  std::uintmax_t largest = 0;
  int firstLargest = 0;
  for (int k = 1; k <= 4; ++k) {
    const fs::path f = dir / "free" / ("spin-000" + std::to_string(k) + ".png");
    whole.push_back(ReadBytes(f));
    if (fs::file_size(f) > largest) largest = fs::file_size(f), firstLargest = k;
  }
  const TRun r = RunPlanet("--snapshot '" + (dir / "full" / "spin.png").string() + "' " + arguments,
                           "trap '' XFSZ; prlimit --fsize=" + std::to_string(largest - 1) + " ");
  EXPECT_EQ(r.Status, 1) << r.Output;
  EXPECT_NE(r.Output.find("spin-000" + std::to_string(firstLargest) + ".png: cannot write: File too large"), std::string::npos)
      << r.Output;
  std::vector<std::string> names, expected;
  for (const auto& e : fs::directory_iterator(dir / "full")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (int k = 1; k < firstLargest; ++k) {
    expected.push_back("spin-000" + std::to_string(k) + ".png");
    EXPECT_EQ(ReadBytes(dir / "full" / expected.back()), whole[std::size_t(k - 1)]) << k;
  }
  EXPECT_EQ(names, expected);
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


std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A time-lapse shared out in parts: each part, given the number of its first picture,
// writes the same files (names and bytes) as one run of the whole sequence. With a date
// step the picked date advances between pictures, so a marker appears once its date passes.
TEST(PlanetCommandLine, TimeLapseInPartsEqualsOneRunAndTheDateSteps) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nuv-planet-parts-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "parts");
  // Red at longitude 180 on the equator, at the picture's centre at cadencer time 0.
  std::ofstream(dir / "m.txt") << "180 0 1 01/01/2001\n";
  // 1440 s of spin are 60 whole turns: the marker stays at the centre, the sun moves on.
  const std::string common = "--frames-common --step 1440 --size 160x120 --utc 2026-12-22T00:00:00Z --date 2000-06-01 "
                             "--date-step 365 --style square --markers '" + (dir / "m.txt").string() + "'";
  const auto run = [&](const std::string& where, const std::string& frames) {
    std::string arguments = common;
    arguments.replace(0, std::string("--frames-common").size(), frames);
    return RunPlanet("--snapshot '" + (dir / where / "day.png").string() + "' " + arguments);
  };
  const TRun one = run("one", "--frames 4");
  ASSERT_EQ(one.Status, 0) << one.Output;
  const TRun first = run("parts", "--frames 2");
  ASSERT_EQ(first.Status, 0) << first.Output;
  const TRun second = run("parts", "--frames 2 --first 3");
  ASSERT_EQ(second.Status, 0) << second.Output;
  EXPECT_NE(second.Output.find("day-0004.png (2 of 2, 0 to go)"), std::string::npos) << second.Output;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "one")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, (std::vector<std::string>{"day-0001.png", "day-0002.png", "day-0003.png", "day-0004.png"}));
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const std::string whole = FileBytes(dir / "one" / n);
    EXPECT_FALSE(whole.empty());
    EXPECT_TRUE(whole == FileBytes(dir / "parts" / n)) << "the parts' picture differs from the one run's";
  }
  EXPECT_FALSE(FileBytes(dir / "one" / names[2]) == FileBytes(dir / "one" / names[3])) << "the sun moves on";
  // Picture 1 is picked in June 2000, before the marker's date; picture 2 a year later.
  for (const auto& [name, red] : {std::pair{"day-0001.png", false}, std::pair{"day-0002.png", true}}) {
    SCOPED_TRACE(name);
    TNuvPicture picture;
    picture.LoadFromFile((dir / "one" / name).string());
    const std::uint8_t* c = picture.ScanLine(60) + 80 * picture.BytesPerPixel();  // B, G, R
    EXPECT_EQ(c[2] > 180 && c[1] < 90 && c[0] < 90, red) << int(c[2]) << "," << int(c[1]) << "," << int(c[0]);
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The flat map takes the globe's layers and its realistic lighting: each changes the map's
// picture, and all of them together make a picture too.
TEST(PlanetCommandLine, TheFlatMapTakesTheLayersAndTheRealisticLighting) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("nuv-planet-map-layers-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "places.csv") << "name,latitude,longitude,kind,date\nQuito,-0.2,-78.5,1,2001-01-01\n";
  std::ofstream(dir / "routes.csv") << "lat1,lon1,lat2,lon2\n10,170,-10,-170\n";
  std::vector<std::uint8_t> clouds(64 * 32 * 4, 255);
  SavePNG((dir / "clouds.png").string(), 64, 32, clouds.data(), false);
  const auto picture = [&](const std::string& options) {
    const std::filesystem::path png = dir / "map.png";
    const TRun r = RunPlanet("--snapshot " + png.string() + " --projection rectangular --size 256x128 --utc 2026-12-21T17:30:00 --markers " +
                             (dir / "places.csv").string() + " " + options);
    EXPECT_EQ(r.Status, 0) << options << ": " << r.Output;
    const std::string bytes = ReadBytes(png);
    std::filesystem::remove(png);
    return bytes;
  };
  const std::string plain = picture("");
  EXPECT_GT(plain.size(), 1000u);
  const std::string layers[] = {"--labels", "--arcs " + (dir / "routes.csv").string(), "--clouds " + (dir / "clouds.png").string(),
                                "--lighting realistic"};
  std::string all;
  for (const std::string& options : layers) {
    EXPECT_NE(picture(options), plain) << options;
    all += options + " ";
  }
  EXPECT_GT(picture(all).size(), 1000u);
  std::filesystem::remove_all(dir);
}

// --look-at takes a place on the globe (a negative latitude too), --distance a distance
// within the zoom bounds of the picture's size, which the refusal names.
TEST(PlanetCommandLine, CameraPlaceOptions) {
  const std::string png = std::filesystem::temp_directory_path() / ("nuv-planet-look-" + std::to_string(getpid()) + ".png");
  const TRun south = RunPlanet("--snapshot " + png + " --look-at -60,0 --distance 3 --pick 241,231");
  EXPECT_EQ(south.Status, 0) << south.Output;
  EXPECT_EQ(south.Output.rfind("globe -", 0), 0u) << south.Output;
  std::filesystem::remove(png);
  struct Case { const char* arguments; const char* message; };
  const Case cases[] = {
      {"--snapshot x.png --look-at 91,0", "invalid --look-at \"91,0\" (expected LAT,LON: -90 to 90, -180 to 180)"},
      {"--snapshot x.png --look-at 10", "invalid --look-at \"10\""},
      {"--snapshot x.png --look-at 10,east", "invalid --look-at \"10,east\""},
      {"--snapshot x.png --distance 1.1", "invalid --distance \"1.1\" (1.196 to 18.955 globe radii for a 483x462 picture)"},
      {"--snapshot x.png --distance 20", "invalid --distance \"20\""},
      {"--snapshot x.png --size 100x100 --distance 1.5", "for a 100x100 picture"},
      {"--distance near", "invalid --distance \"near\""},
      {"--snapshot x.png --arcs /nonexistent/a.csv", "/nonexistent/a.csv: No such file or directory"},
      {"--snapshot x.png --arcs ''", "invalid --arcs \"\""},
      {"--snapshot x.png --clouds /nonexistent/c.png", "/nonexistent/c.png"},
      {"--snapshot x.png --clouds ''", "invalid --clouds \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const TRun r = RunPlanet(c.arguments);
    EXPECT_NE(r.Status, 0);
    EXPECT_NE(r.Output.find(c.message), std::string::npos) << r.Output;
  }
}

}  // namespace
