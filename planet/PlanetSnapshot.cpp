/*
 * Turns a snapshot request into PNG files, and converts the same request to and from
 * "--name=value" arguments so that another process can carry it out. The two conversions mirror
 * each other: an option needs a line in both, with the same name and a text form that the reader
 * accepts. Parsing checks each value as it is read and the combinations once all are known, then
 * running hands the request to the time-lapse renderer, which calls back with the pixels of each
 * frame. Failures travel as exceptions up to the caller or to the handler that turns them into an
 * exit status.
 */
#include "PlanetSnapshot.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <malloc.h>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/OpenGL12.h>
#include "PlanetPick.h"
#include "PlanetRoot.h"

using namespace nuv;

// A root request goes to RunRoot with its settings and interval alone. Otherwise OpenGL is loaded
// and the GLX context class registered before rendering, which needs both, and both kinds of
// output go through RenderPlanetTimeLapse.
int RunSnapshot(const TSnapshotRequest& r) {
  if (r.Root) return RunRoot(r.Settings, r.Interval);
  try {
    if (!LoadOpenGL()) throw Exception("cannot load libGL.so.1 and libGLU.so.1");
    RegisterNuvGLXContextClass();
    const TSnapshotSettings& s = r.Settings;
    // Zero frames means a single picture under the exact output name, rendered as a sequence of
    // one; Frames = 1 instead writes one numbered file.
    if (r.Frames == 0) {
      // The picks see the scene as the frame shows it: after the step, before the render.
      std::string picked;
      // The picture is written from the pixels as read, before the scene is taken down:
      // no copy of them is made.
      RenderPlanetTimeLapse(
          s, TTimeLapse{1, 1, 0, 0},
          [&](int, const std::vector<std::uint8_t>& pixels) {
            // What the frame's drawing freed goes back to the system before the picture
            // is encoded, so the process's peak is the frame's, not the frame's and the file's.
            malloc_trim(0);
            // The window shows its picture without the destination alpha the frame leaves
            // (the sky dome's bands write alpha 0): a picture file is as opaque as the window.
            SaveOpaquePNG(r.Output, s.Width, s.Height, pixels.data(), false);
          },
          [&](TPlanetScene& planet) {
            // Adding 0.5 aims at the middle of the pixel: pick 10,20 is looked up at 10.5,20.5.
            const TPickView view{s.Width, s.Height, TNuvSceneBuffer::RenderResolution};
            for (const auto& [x, y] : r.Picks) picked += PickLine(planet, PickPlanet(planet, view, x + 0.5, y + 0.5)) + "\n";
          });
      // Printed after the picture has been written, so a run that fails leaves no pick lines on
      // standard output.
      std::fputs(picked.c_str(), stdout);
      return 0;
    }
    // FILE.png becomes FILE-0001.png, FILE-0002.png, ...: a picture's name is its number in
    // the sequence, whichever run renders it. Progress at most once a second.
    std::string stem = r.Output;
    // The ending is compared in lower case on a copy, so the stem keeps its own case: "Earth.PNG"
    // gives "Earth", and picture 7 becomes "Earth-0007.png". A name with another ending is kept
    // whole.
    if (stem.size() >= 4) {
      std::string tail = stem.substr(stem.size() - 4);
      std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
      if (tail == ".png") stem.resize(stem.size() - 4);
    }
    using TClock = std::chrono::steady_clock;
    TClock::time_point sinceProgress = TClock::now();
    const TTimeLapse lapse{r.Frames, r.First, r.Step, r.DateStep};
    RenderPlanetTimeLapse(s, lapse, [&](int k, const std::vector<std::uint8_t>& pixels) {
      char number[16];
      std::snprintf(number, sizeof number, "%04d", k);
      const std::string name = stem + "-" + number + ".png";
      SaveOpaquePNG(name, s.Width, s.Height, pixels.data(), false);
      // Counts within this run, not the sequence: with First = 11, picture 11 is 1 done. The last
      // picture is reported even if less than a second has passed.
      const int done = k - r.First + 1;
      if (done == r.Frames || TClock::now() - sinceProgress >= std::chrono::seconds(1)) {
        std::fprintf(stderr, "planet: wrote %s (%d of %d, %d to go)\n", name.c_str(), done, r.Frames, r.Frames - done);
        sinceProgress = TClock::now();
      }
    });
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "planet: %s\n", e.what());
    return 1;
  }
}

namespace {

// Hexadecimal floating point loses no bits, so ReadDouble gets back the same double; 0.5, for
// example, is written as 0x1p-1.
std::string Exact(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

[[noreturn]] void Refuse(const std::string& argument) {
  throw std::invalid_argument("invalid argument \"" + argument + "\"");
}

// The number must fill the whole text, so "12x" is refused because strtod stops at the x.
// Infinities, NaN and values too large for a double fail the finite test.
double ReadDouble(const std::string& value, const std::string& argument) {
  if (value.empty()) Refuse(argument);
  char* end = nullptr;
  const double d = std::strtod(value.c_str(), &end);
  if (end != value.c_str() + value.size() || !std::isfinite(d)) Refuse(argument);
  return d;
}

// Reads a decimal integer within low to high, both included. from_chars takes no leading space or
// plus sign and reports overflow through ec, so " 5", "+5" and "99999999999" are all refused.
int ReadInt(std::string_view value, int low, int high, const std::string& argument) {
  int v = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || v < low || v > high) Refuse(argument);
  return v;
}

}  // namespace

std::vector<std::string> SnapshotArguments(const TSnapshotRequest& r) {
  const TSnapshotSettings& s = r.Settings;
  std::vector<std::string> a = {"--output=" + r.Output,
                                "--markers=" + s.MarkersFile,
                                "--texture=" + s.TextureFile,
                                "--night=" + s.NightTextureFile,
                                "--width=" + std::to_string(s.Width),
                                "--height=" + std::to_string(s.Height),
                                "--time=" + Exact(s.Time),
                                "--frames=" + std::to_string(r.Frames),
                                "--step=" + Exact(r.Step),
                                "--first=" + std::to_string(r.First),
                                "--date-step=" + Exact(r.DateStep)};
  // Optional settings are written only when they hold a value: a missing argument leaves the
  // parsed request's optional empty, which means the declared behaviour and differs from any
  // number.
  if (s.PickedDateTime) a.push_back("--date=" + Exact(*s.PickedDateTime));
  if (s.Utc) a.push_back("--utc=" + Exact(*s.Utc));
  if (s.Style) a.push_back("--style=" + std::to_string(int(*s.Style)));
  if (s.TrueSun) a.push_back("--true-sun=1");
  if (s.CityLights) a.push_back("--city-lights=1");
  if (s.RealisticLighting) a.push_back("--realistic-lighting=1");
  if (s.LookAt) a.push_back("--look-at=" + Exact(s.LookAt->first) + "," + Exact(s.LookAt->second));
  if (s.Distance) a.push_back("--distance=" + Exact(*s.Distance));
  if (s.Labels) a.push_back("--labels=1");
  if (!s.ArcsFile.empty()) a.push_back("--arcs=" + s.ArcsFile);
  if (!s.CloudsFile.empty()) a.push_back("--clouds=" + s.CloudsFile);
  if (s.Projection == TProjection::Rectangular) a.push_back("--projection=rectangular");
  // The interval matters to root requests alone, so it is sent only with them.
  if (r.Root) a.push_back("--root=1"), a.push_back("--interval=" + Exact(r.Interval));
  for (const auto& [x, y] : r.Picks) a.push_back("--pick=" + std::to_string(x) + "," + std::to_string(y));
  return a;
}

// Arguments may come in any order. A repeated one replaces the earlier value, except that picks
// add up.
TSnapshotRequest ParseSnapshotArguments(const std::vector<std::string>& arguments) {
  TSnapshotRequest r;
  TSnapshotSettings& s = r.Settings;
  bool output = false;
  for (const std::string& argument : arguments) {
    // The first equals sign ends the name, so a file name may contain more of them:
    // "--output=a=b.png" gives "a=b.png".
    const std::size_t eq = argument.find('=');
    if (argument.rfind("--", 0) != 0 || eq == std::string::npos) Refuse(argument);
    const std::string name = argument.substr(2, eq - 2), value = argument.substr(eq + 1);
    if (name == "output") r.Output = value, output = true;
    else if (name == "markers") s.MarkersFile = value;
    else if (name == "texture") s.TextureFile = value;
    else if (name == "night") s.NightTextureFile = value;
    else if (name == "width") s.Width = ReadInt(value, 1, MaxPictureSide, argument);
    else if (name == "height") s.Height = ReadInt(value, 1, MaxPictureSide, argument);
    else if (name == "time") s.Time = ReadDouble(value, argument);
    else if (name == "frames") r.Frames = ReadInt(value, 0, 999999, argument);
    else if (name == "step") r.Step = ReadDouble(value, argument);
    else if (name == "first") r.First = ReadInt(value, 1, 999999, argument);
    else if (name == "date-step") r.DateStep = ReadDouble(value, argument);
    else if (name == "date") s.PickedDateTime = ReadDouble(value, argument);
    else if (name == "utc") s.Utc = ReadDouble(value, argument);
    else if (name == "style") s.Style = static_cast<TNuvPointStyle>(ReadInt(value, psSquare, psSmoothAdditive, argument));
    else if (name == "true-sun") s.TrueSun = ReadInt(value, 0, 1, argument) == 1;
    else if (name == "city-lights") s.CityLights = ReadInt(value, 0, 1, argument) == 1;
    else if (name == "realistic-lighting") s.RealisticLighting = ReadInt(value, 0, 1, argument) == 1;
    else if (name == "arcs") s.ArcsFile = value;
    else if (name == "clouds") s.CloudsFile = value;
    else if (name == "labels") s.Labels = ReadInt(value, 0, 1, argument) == 1;
    else if (name == "look-at") {
      const std::size_t comma = value.find(',');
      if (comma == std::string::npos) Refuse(argument);
      s.LookAt = std::pair(ReadDouble(value.substr(0, comma), argument), ReadDouble(value.substr(comma + 1), argument));
    } else if (name == "distance") {
      s.Distance = ReadDouble(value, argument);
      // Distance is in globe radii from the centre, so 1 would put the camera on the surface.
      if (!(*s.Distance > 1)) Refuse(argument);
    }
    else if (name == "root") r.Root = ReadInt(value, 0, 1, argument) == 1;
    else if (name == "interval") {
      r.Interval = ReadDouble(value, argument);
      if (!(r.Interval > 0)) Refuse(argument);
    } else if (name == "projection" && (value == "globe" || value == "rectangular"))
      s.Projection = value == "rectangular" ? TProjection::Rectangular : TProjection::Globe;
    else if (name == "pick") {
      // Splits at the first comma; in "3,4,5" the second part is "4,5", which ReadInt refuses.
      const std::size_t comma = value.find(',');
      if (comma == std::string::npos) Refuse(argument);
      r.Picks.emplace_back(ReadInt(std::string_view(value).substr(0, comma), 0, MaxPictureSide - 1, argument),
                           ReadInt(std::string_view(value).substr(comma + 1), 0, MaxPictureSide - 1, argument));
    } else {
      Refuse(argument);
    }
  }
  // These checks wait until the loop has ended because they compare arguments whose order is free:
  // a pick may come before the width that bounds it.
  if (!r.Root && (!output || r.Output.empty())) throw std::invalid_argument("no --output=FILE.png");
  for (const auto& [x, y] : r.Picks)
    if (x >= s.Width || y >= s.Height) throw std::invalid_argument("a pick outside the picture");
  if (!r.Picks.empty() && r.Frames > 0) throw std::invalid_argument("picks go with a single frame");
  // Keeps the last picture's number within 999999: First = 999990 with 10 frames ends exactly
  // there and passes, while 11 frames are refused. A single frame counts as one picture.
  if (r.First > 1 && r.First - 1 > 999999 - std::max(r.Frames, 1))
    throw std::invalid_argument("a time-lapse past its 999999th picture");
  return r;
}
