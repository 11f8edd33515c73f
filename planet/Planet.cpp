// The planet viewer: a window with the spinning, textured, lit globe and its markers, or
// with --snapshot one frame (or with --frames a time-lapse) rendered off screen into PNG files.
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <memory>
#include <optional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <Nuv/NuvQtCadencer.h>
#include <Nuv/NuvQtCrossPlatform.h>
#include "PlanetMap.h"
#include "PlanetScene.h"
#include "PlanetSceneFile.h"
#include "PlanetSnapshot.h"
#include "PlanetView.h"
#include "Unit1.h"

// After Qt: the X headers define names (None, Status...) that collide with its.
#include <X11/Xlib.h>

using namespace nuv;

namespace {

struct TCommandLine {
  TPlanetOptions Options;
  QString Snapshot;
  QString SaveScene;  // not empty: write the declared scene there and exit
  int Width = kDeclaredViewerWidth, Height = kDeclaredViewerHeight;
  double Time = 0;
  std::vector<std::pair<int, int>> Picks;  // snapshot pixels to tell what they show
  int Frames = 0;  // > 0: a time-lapse of so many numbered pictures
  double Step = 60;
  int First = 1;        // time-lapse: the sequence's number of the first picture
  double DateStep = 0;  // time-lapse: days of picked date between pictures
  bool Root = false;    // the root window's background, redrawn every Interval seconds
  double Interval = 600;
};

[[noreturn]] void Fail(const QString& message) {
  std::fprintf(stderr, "planet: %s\n", qPrintable(message));
  std::exit(2);
}

// An ISO 8601 date-time as the picker holds it: its own fields, whatever zone it names.
std::optional<double> ParsePickerDate(const QString& text) {
  QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0));
  if (!t.isValid()) return std::nullopt;
  return DateTimeToDays(t);
}

// An ISO 8601 date-time in UTC (a stated offset is honoured; none means UTC).
std::optional<double> ParseUtc(const QString& text) {
  QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0));
  if (!t.isValid()) return std::nullopt;
  if (t.timeSpec() == Qt::LocalTime) t.setTimeZone(QTimeZone::utc());
  return DateTimeToDays(t.toUTC());
}

// The program's options, declared once for the check before any application object and
// for the parse proper.
struct TOptions {
  QCommandLineOption markers{"markers", "Marker file (default Locations.txt); .csv is read as CSV, .geojson and .json as GeoJSON.", "FILE", "Locations.txt"};
  QCommandLineOption texture{"texture", "Globe texture (default Earth.jpg).", "FILE", "Earth.jpg"};
  QCommandLineOption snapshot{"snapshot", "Render one frame off screen into FILE.png and exit.", "FILE.png"};
  QCommandLineOption size{"size", "Snapshot size, or the window's viewer area (default 483x462).", "WxH", "483x462"};
  QCommandLineOption time{"time", "Cadencer time of the snapshot in seconds (default 0).", "SECONDS", "0"};
  QCommandLineOption date{"date", "Picked date-time, ISO 8601 (default the declared 2003-07-04T13:52:22).", "DATE"};
  QCommandLineOption utc{"utc", "UTC time for the sun, ISO 8601 (default now).", "UTC"};
  QCommandLineOption style{"style", "Marker style: round, smooth, smooth-additive or square.", "STYLE"};
  QCommandLineOption sun{"sun", "Sun: equinox (on the equator, the default) or true (seasons and equation of time), as \"True Sun\" in \"View\".", "MODEL", "equinox"};
  QCommandLineOption night{"night", "City lights on the night side from FILE (the shipped EarthNight.jpg), as \"City Lights\" in \"View\".", "FILE"};
  QCommandLineOption lighting{"lighting", "Lighting: declared (the default) or realistic (daylight at the texture's colours, twilight by the sun's elevation, a moonlit night, an atmosphere), as \"Realistic Lighting\" in \"View\".", "MODEL", "declared"};
  QCommandLineOption frames{"frames", "With --snapshot: a time-lapse of N pictures FILE-0001.png ... FILE-N.png.", "N"};
  QCommandLineOption step{"step", "Time-lapse: seconds of cadencer time and of sun time between pictures (default 60).", "SECONDS", "60"};
  QCommandLineOption measure{"measure-frames", "Window: after N frames print the frame rate and CPU time per frame, then quit.", "N"};
  QCommandLineOption pick{"pick", "Snapshot: print what pixel X,Y shows (marker, globe or sky); repeatable.", "X,Y"};
  QCommandLineOption tooltips{"tooltips", "Window: show what is under the pointer in a tooltip."};
  QCommandLineOption maxFps{"max-fps", "Window: pace the frames to at most N a second (\"Limit Frame Rate\" checked).", "N"};
  QCommandLineOption lookAt{"look-at", "The camera looks at latitude LAT, longitude LON (degrees) of the globe as the first frame shows it (the globe only: the flat map shows the whole Earth).", "LAT,LON"};
  QCommandLineOption distance{"distance", "The camera's distance from the globe's centre in globe radii (default 2), within the zoom bounds (the globe only).", "D"};
  QCommandLineOption arcs{"arcs", "Great-circle arcs from FILE.csv (columns lat1, lon1, lat2, lon2, optional color as #rrggbb and name).", "FILE.csv"};
  QCommandLineOption clouds{"clouds", "A cloud map over the globe (an equirectangular grey JPEG or PNG, white cloud on black; RGBA too), as \"Clouds\" in \"View\"; read again by \"Reload Clouds\".", "FILE"};
  QCommandLineOption labels{"labels", "Marker names beside their markers, as \"Labels\" in \"View\"."};
  QCommandLineOption saveScene{"save-scene", "Write the declared scene, as the window starts it, to FILE and exit (the text form for .txt, else the binary form).", "FILE"};
  QCommandLineOption first{"first", "Time-lapse: the number K of the first picture (default 1): --frames N renders pictures K to K+N-1 of the sequence, as one run of it would.", "K", "1"};
  QCommandLineOption dateStep{"date-step", "Time-lapse: days the picked date advances between pictures (default 0).", "DAYS", "0"};
  QCommandLineOption projection{"projection", "Snapshots and --root: globe (the declared view, the default) or rectangular (a flat day-and-night map, longitude -180 to 180 left to right, 1024x512 unless --size says otherwise, with the lighting, the markers, --labels, --arcs and --clouds as on the globe).", "P", "globe"};
  QCommandLineOption root{"root", "No window: draw the picture (globe or --projection rectangular) at the screen's size as the X root window's background (the desktop's wallpaper), redrawn with the current time every --interval seconds until SIGTERM or SIGINT, which leave the last picture."};
  QCommandLineOption interval{"interval", "--root: seconds between two pictures (default 600).", "SECONDS", "600"};
  QCommandLineOption playStep{"play-step", "Window: \"Play Dates\" checked at start, the picked date advancing DAYS a step, 10 steps a second (default 30).", "DAYS"};
  void AddTo(QCommandLineParser& parser) const {
    parser.setApplicationDescription("Shows the Earth lit by the sun of the current UTC time, with dated location markers.");
    parser.addHelpOption();
    parser.addVersionOption();
    for (const auto* o : {&markers, &texture, &snapshot, &size, &time, &date, &utc, &style, &sun, &night, &lighting, &frames, &step, &measure, &pick, &tooltips, &maxFps, &lookAt, &distance, &arcs, &clouds, &labels, &saveScene, &first, &dateStep, &projection, &root, &interval, &playStep})
      parser.addOption(*o);
  }
};

QStringList Arguments(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return args;
}

// Unknown options and missing values are reported before any window system is touched.
void CheckCommandLine(const QStringList& args) {
  QCommandLineParser parser;
  TOptions().AddTo(parser);
  if (!parser.parse(args)) Fail(parser.errorText());
}

// The arguments as given, not as QApplication leaves them (it takes --style out of argv).
TCommandLine ParseCommandLine(const QStringList& args) {
  QCommandLineParser parser;
  const TOptions o;
  o.AddTo(parser);
  parser.process(args);
  if (!parser.positionalArguments().isEmpty()) Fail("unexpected argument \"" + parser.positionalArguments().first() + "\"");
  const auto& [markers, texture, snapshot, size, time, date, utc, style, sun, night, lighting, frames, step, measure, pick, tooltips, maxFps,
               lookAt, distance, arcs, clouds, labels, saveScene, first, dateStep, projection, root, interval, playStep] = o;

  TCommandLine c;
  c.Options.MarkersFile = parser.value(markers).toStdString();
  c.Options.TextureFile = parser.value(texture).toStdString();
  c.Snapshot = parser.value(snapshot);
  c.SaveScene = parser.value(saveScene);
  const auto m = QRegularExpression("^(\\d{1,5})x(\\d{1,5})$").match(parser.value(size));
  if (!m.hasMatch() || m.captured(1).toInt() < 1 || m.captured(2).toInt() < 1 || m.captured(1).toInt() > 16384 ||
      m.captured(2).toInt() > 16384)
    Fail("invalid --size \"" + parser.value(size) + "\" (expected WxH, 1 to 16384 each)");
  c.Width = m.captured(1).toInt();
  c.Height = m.captured(2).toInt();
  if (parser.value(projection) == "rectangular") {
    c.Options.Projection = TProjection::Rectangular;
    if (!parser.isSet(size)) c.Width = kDefaultMapWidth, c.Height = kDefaultMapHeight;
  } else if (parser.value(projection) != "globe") {
    Fail("invalid --projection \"" + parser.value(projection) + "\" (globe or rectangular)");
  }
  if (parser.isSet(size)) {
    c.Options.ViewerWidth = c.Width;
    c.Options.ViewerHeight = c.Height;
  }
  bool ok = false;
  c.Time = parser.value(time).toDouble(&ok);  // QString::toDouble is locale-free
  if (!ok || !std::isfinite(c.Time)) Fail("invalid --time \"" + parser.value(time) + "\"");
  if (parser.isSet(date)) {
    c.Options.PickedDateTime = ParsePickerDate(parser.value(date));
    if (!c.Options.PickedDateTime) Fail("invalid --date \"" + parser.value(date) + "\" (expected ISO 8601)");
  }
  if (parser.isSet(utc)) {
    c.Options.Utc = ParseUtc(parser.value(utc));
    if (!c.Options.Utc) Fail("invalid --utc \"" + parser.value(utc) + "\" (expected ISO 8601)");
  }
  if (parser.value(sun) == "true") c.Options.TrueSun = true;
  else if (parser.value(sun) != "equinox") Fail("invalid --sun \"" + parser.value(sun) + "\" (equinox or true)");
  if (parser.isSet(night)) {
    c.Options.CityLights = true;
    c.Options.NightTextureFile = parser.value(night).toStdString();
  }
  if (parser.value(lighting) == "realistic") c.Options.RealisticLighting = true;
  else if (parser.value(lighting) != "declared") Fail("invalid --lighting \"" + parser.value(lighting) + "\" (declared or realistic)");
  if (parser.isSet(frames)) {
    c.Frames = parser.value(frames).toInt(&ok);
    if (!ok || c.Frames < 1 || c.Frames > 999999) Fail("invalid --frames \"" + parser.value(frames) + "\" (1 to 999999)");
    if (c.Snapshot.isEmpty()) Fail("--frames needs --snapshot");
  }
  c.Step = parser.value(step).toDouble(&ok);
  if (!ok || !std::isfinite(c.Step)) Fail("invalid --step \"" + parser.value(step) + "\"");
  c.First = parser.value(first).toInt(&ok);
  if (!ok || c.First < 1 || c.First > 999999) Fail("invalid --first \"" + parser.value(first) + "\" (1 to 999999)");
  if (parser.isSet(first) && c.Frames == 0) Fail("--first needs --frames");
  if (c.First - 1 > 999999 - std::max(c.Frames, 1))
    Fail("--first " + QString::number(c.First) + " --frames " + QString::number(c.Frames) + " goes past picture 999999");
  c.DateStep = parser.value(dateStep).toDouble(&ok);
  if (!ok || !std::isfinite(c.DateStep) || std::abs(c.DateStep) > 1e7)
    Fail("invalid --date-step \"" + parser.value(dateStep) + "\"");
  if (parser.isSet(dateStep) && c.Frames == 0) Fail("--date-step needs --frames");
  if (parser.isSet(measure)) {
    c.Options.MeasureFrames = parser.value(measure).toInt(&ok);
    if (!ok || c.Options.MeasureFrames < 1) Fail("invalid --measure-frames \"" + parser.value(measure) + "\"");
  }
  for (const QString& p : parser.values(pick)) {
    const auto xy = QRegularExpression("^(\\d{1,5}),(\\d{1,5})$").match(p);
    if (!xy.hasMatch() || xy.captured(1).toInt() >= c.Width || xy.captured(2).toInt() >= c.Height)
      Fail("invalid --pick \"" + p + "\" (expected X,Y within the " + QString::number(c.Width) + "x" +
           QString::number(c.Height) + " picture)");
    c.Picks.emplace_back(xy.captured(1).toInt(), xy.captured(2).toInt());
  }
  if (!c.Picks.empty() && c.Snapshot.isEmpty()) Fail("--pick needs --snapshot");
  if (!c.Picks.empty() && c.Frames > 0) Fail("--pick goes with a single --snapshot, not with --frames");
  c.Options.Tooltips = parser.isSet(tooltips);
  c.Options.Labels = parser.isSet(labels);
  if (parser.isSet(clouds)) {
    c.Options.CloudsFile = parser.value(clouds).toStdString();
    if (c.Options.CloudsFile.empty()) Fail("invalid --clouds \"\" (a picture file)");
  }
  if (parser.isSet(arcs)) {
    c.Options.ArcsFile = parser.value(arcs).toStdString();
    if (c.Options.ArcsFile.empty()) Fail("invalid --arcs \"\" (a CSV file)");
  }
  if (parser.isSet(maxFps)) {
    c.Options.MaxFps = parser.value(maxFps).toInt(&ok);
    if (!ok || c.Options.MaxFps < 1 || c.Options.MaxFps > 1000) Fail("invalid --max-fps \"" + parser.value(maxFps) + "\" (1 to 1000)");
  }
  if (parser.isSet(lookAt)) {
    const QStringList parts = parser.value(lookAt).split(',');
    bool latOk = false, lonOk = false;
    const double lat = parts.size() == 2 ? parts[0].toDouble(&latOk) : 0, lon = parts.size() == 2 ? parts[1].toDouble(&lonOk) : 0;
    if (!latOk || !lonOk || !(lat >= -90 && lat <= 90) || !(lon >= -180 && lon <= 180))
      Fail("invalid --look-at \"" + parser.value(lookAt) + "\" (expected LAT,LON: -90 to 90, -180 to 180)");
    c.Options.LookAt = std::pair(lat, lon);
  }
  if (parser.isSet(distance)) {
    const TZoomBounds bounds = DeclaredZoomBoundsInRadii(c.Width, c.Height);
    const double d = parser.value(distance).toDouble(&ok);
    if (!ok || !(d >= bounds.Nearest && d <= bounds.Farthest))
      Fail("invalid --distance \"" + parser.value(distance) + "\" (" + QString::number(bounds.Nearest, 'f', 3) + " to " +
           QString::number(bounds.Farthest, 'f', 3) + " globe radii for a " + QString::number(c.Width) + "x" +
           QString::number(c.Height) + " picture)");
    c.Options.Distance = d;
  }
  c.Root = parser.isSet(root);
  if (c.Root) {
    for (const QCommandLineOption* other : {&snapshot, &size, &frames, &pick})
      if (parser.isSet(*other)) Fail("--root draws at the screen's size, without --" + other->names().first());
  }
  c.Interval = parser.value(interval).toDouble(&ok);
  if (!ok || !(c.Interval >= 0.05) || c.Interval > 1e7)
    Fail("invalid --interval \"" + parser.value(interval) + "\" (seconds, 0.05 or more)");
  if (parser.isSet(interval) && !c.Root) Fail("--interval needs --root");
  // The camera's start places the globe's camera; the map's camera always shows the whole map.
  if (c.Options.Projection == TProjection::Rectangular) {
    const struct { bool given; const char* option; } globeOnly[] = {
        {c.Options.LookAt.has_value(), "--look-at"}, {c.Options.Distance.has_value(), "--distance"}};
    for (const auto& g : globeOnly)
      if (g.given) Fail(QString(g.option) + " shows on the globe, not on --projection rectangular");
  }
  if (c.Options.Projection == TProjection::Rectangular && c.Snapshot.isEmpty() && !c.Root)
    Fail("--projection rectangular needs --snapshot or --root");
  if (parser.isSet(playStep)) {
    c.Options.PlayStep = parser.value(playStep).toDouble(&ok);
    if (!ok || !(*c.Options.PlayStep > 0) || *c.Options.PlayStep > 1e6)
      Fail("invalid --play-step \"" + parser.value(playStep) + "\" (days above 0)");
  }
  if (parser.isSet(style)) {
    const QString s = parser.value(style);
    if (s == "round") c.Options.Style = psRound;
    else if (s == "smooth") c.Options.Style = psSmooth;
    else if (s == "smooth-additive") c.Options.Style = psSmoothAdditive;
    else if (s == "square") c.Options.Style = psSquare;
    else Fail("invalid --style \"" + s + "\" (round, smooth, smooth-additive or square)");
  }
  return c;
}

// The snapshot program beside this one (a build tree) or where the installation puts it;
// empty when there is none.
std::string FindSnapshotProgram() {
  namespace fs = std::filesystem;
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  const fs::path bin = fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path();
  for (const fs::path& p : {bin / "planet-snapshot", bin / PLANET_SNAPSHOT_FROM_BIN / "planet-snapshot"})
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  return {};
}

// Runs the snapshot program and returns its exit status, or -1 when it could not be
// started. Its standard error passes through this program, so that a failure it did not
// explain itself (a status other than 0 without a word, a signal) is reported here.
int RunSnapshotProgram(const std::string& program, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
  std::fflush(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    return -1;
  }
  bool spoke = false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    spoke = true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(STDERR_FILENO, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) {
      std::fprintf(stderr, "planet: the snapshot program %s: %s\n", program.c_str(), std::strerror(errno));
      return 1;
    }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    std::fprintf(stderr, "planet: the snapshot program %s was killed by signal %d (%s)\n", program.c_str(), signal,
                 strsignal(signal));
    return 128 + signal;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (code != 0 && !spoke)
    std::fprintf(stderr, "planet: the snapshot program %s failed with exit status %d and no message\n", program.c_str(),
                 code);
  return code;
}

// One frame off screen (or a time-lapse): the declared scene after the creation handler,
// the markers for the picked date, the sun for the UTC time, one cadencer step at the given
// time. The frame is rendered by planet-snapshot, which has none of the toolkit's libraries
// in memory beside the picture and the driver; without that program, here.
int Snapshot(const TCommandLine& c) {
  TSnapshotRequest r;
  static_cast<TPlanetSceneOptions&>(r.Settings) = c.Options;
  r.Settings.Time = c.Time;
  r.Settings.Width = c.Width;
  r.Settings.Height = c.Height;
  r.Output = c.Snapshot.toStdString();
  r.Picks = c.Picks;
  r.Frames = c.Frames;
  r.Step = c.Step;
  r.First = c.First;
  r.DateStep = c.DateStep;
  r.Root = c.Root;
  r.Interval = c.Interval;
  // Data files are found from this program's place, wherever the other one is installed.
  r.Settings.MarkersFile = FindPlanetDataFile(r.Settings.MarkersFile);
  r.Settings.TextureFile = FindPlanetDataFile(r.Settings.TextureFile);
  r.Settings.NightTextureFile = FindPlanetDataFile(r.Settings.NightTextureFile);
  r.Settings.ArcsFile = FindPlanetDataFile(r.Settings.ArcsFile);
  r.Settings.CloudsFile = FindPlanetDataFile(r.Settings.CloudsFile);
  const std::string program = FindSnapshotProgram();
  if (!program.empty() && r.Root) {
    // The wallpaper runs until a signal stops it: the snapshot program takes this
    // process's place, so that SIGTERM and SIGINT reach it.
    std::vector<std::string> arguments = SnapshotArguments(r);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    // Not started: draw here.
  } else if (!program.empty()) {
    const int status = RunSnapshotProgram(program, SnapshotArguments(r));
    if (status >= 0) return status;
    // Not started (an unreadable installation): render here.
  }
  return RunSnapshot(r);
}

// The declared scene into a file, its data files found as for a snapshot.
int SaveScene(const TCommandLine& c) {
  TPlanetSceneOptions options = c.Options;
  options.MarkersFile = FindPlanetDataFile(options.MarkersFile);
  options.TextureFile = FindPlanetDataFile(options.TextureFile);
  options.NightTextureFile = FindPlanetDataFile(options.NightTextureFile);
  try {
    SavePlanetScene(options, c.SaveScene.toStdString());
  } catch (const std::exception& e) {
    Fail(QString::fromStdString(e.what()));
  }
  return 0;
}

// Snapshots, scene files, help and version need no display: they run without the widget layer.
bool NeedsNoWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a.startsWith("--snapshot") || a.startsWith("--save-scene") || a == "--root" || a == "--help" || a == "-h" || a == "--help-all" || a == "--version" || a == "-v")
      return true;
  }
  return false;
}

// The window needs an X display (the toolkit would abort without one): without it, a clear
// word and status 1. Another platform chosen through QT_QPA_PLATFORM, or a Wayland session
// that may serve the window, is left to the toolkit.
void RequireDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform && std::string_view(platform).substr(0, 3) != "xcb") return;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!platform || !*platform) && wayland && *wayland) return;
  const char* name = std::getenv("DISPLAY");
  if (name && *name) {
    if (Display* display = XOpenDisplay(name)) {
      XCloseDisplay(display);
      return;
    }
    std::fprintf(stderr, "planet: cannot open the display \"%s\": no X server answers there\n", name);
  } else {
    std::fprintf(stderr, "planet: no display to open the window on (DISPLAY is not set)\n");
  }
  std::fprintf(stderr, "planet: to render a picture without a display: planet --snapshot FILE.png\n");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName("planet");
  QCoreApplication::setApplicationVersion(PLANET_VERSION);
  const QStringList args = Arguments(argc, argv);
  CheckCommandLine(args);
  if (NeedsNoWindow(argc, argv)) {
    QCoreApplication app(argc, argv);
    const TCommandLine c = ParseCommandLine(args);
    if (!c.SaveScene.isEmpty()) return SaveScene(c);
    return Snapshot(c);
  }
  // The widget layer would take --style for a widget style (and warn about the value).
  std::vector<char*> widgetArgv;
  for (int i = 0; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (i > 0 && (a == "--style" || a == "-style")) {
      ++i;
      continue;
    }
    if (i > 0 && (a.startsWith("--style=") || a.startsWith("-style="))) continue;
    widgetArgv.push_back(argv[i]);
  }
  int widgetArgc = static_cast<int>(widgetArgv.size());
  widgetArgv.push_back(nullptr);
  const TCommandLine c = ParseCommandLine(args);
  RequireDisplay();
  QApplication app(widgetArgc, widgetArgv.data());
  InstallQtCadencerDriver();
  InstallQtCrossPlatformHooks();  // message boxes for the error report
  TForm1 form(c.Options);
  form.show();
  return app.exec();
}
