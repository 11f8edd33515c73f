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
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

#include <Nuv/NuvQtCadencer.h>
#include <Nuv/NuvQtCrossPlatform.h>
#include "PlanetScene.h"
#include "PlanetSnapshot.h"
#include "Unit1.h"

using namespace nuv;

namespace {

struct TCommandLine {
  TPlanetOptions Options;
  QString Snapshot;
  int Width = kDeclaredViewerWidth, Height = kDeclaredViewerHeight;
  double Time = 0;
  std::vector<std::pair<int, int>> Picks;  // snapshot pixels to tell what they show
  int Frames = 0;  // > 0: a time-lapse of so many numbered pictures
  double Step = 60;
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
  void AddTo(QCommandLineParser& parser) const {
    parser.setApplicationDescription("Shows the Earth lit by the sun of the current UTC time, with dated location markers.");
    parser.addHelpOption();
    parser.addVersionOption();
    for (const auto* o : {&markers, &texture, &snapshot, &size, &time, &date, &utc, &style, &sun, &night, &lighting, &frames, &step, &measure, &pick, &tooltips, &maxFps}) parser.addOption(*o);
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
  const auto& [markers, texture, snapshot, size, time, date, utc, style, sun, night, lighting, frames, step, measure, pick, tooltips, maxFps] = o;

  TCommandLine c;
  c.Options.MarkersFile = parser.value(markers).toStdString();
  c.Options.TextureFile = parser.value(texture).toStdString();
  c.Snapshot = parser.value(snapshot);
  const auto m = QRegularExpression("^(\\d{1,5})x(\\d{1,5})$").match(parser.value(size));
  if (!m.hasMatch() || m.captured(1).toInt() < 1 || m.captured(2).toInt() < 1 || m.captured(1).toInt() > 16384 ||
      m.captured(2).toInt() > 16384)
    Fail("invalid --size \"" + parser.value(size) + "\" (expected WxH, 1 to 16384 each)");
  c.Width = m.captured(1).toInt();
  c.Height = m.captured(2).toInt();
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
  if (parser.isSet(maxFps)) {
    c.Options.MaxFps = parser.value(maxFps).toInt(&ok);
    if (!ok || c.Options.MaxFps < 1 || c.Options.MaxFps > 1000) Fail("invalid --max-fps \"" + parser.value(maxFps) + "\" (1 to 1000)");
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
  // Data files are found from this program's place, wherever the other one is installed.
  r.Settings.MarkersFile = FindPlanetDataFile(r.Settings.MarkersFile);
  r.Settings.TextureFile = FindPlanetDataFile(r.Settings.TextureFile);
  r.Settings.NightTextureFile = FindPlanetDataFile(r.Settings.NightTextureFile);
  const std::string program = FindSnapshotProgram();
  if (!program.empty()) {
    std::vector<std::string> arguments = SnapshotArguments(r);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    // Not started (an unreadable installation): render here.
  }
  return RunSnapshot(r);
}

// Snapshots, help and version need no display: they run without the widget layer.
bool NeedsNoWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a.startsWith("--snapshot") || a == "--help" || a == "-h" || a == "--help-all" || a == "--version" || a == "-v")
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName("planet");
  QCoreApplication::setApplicationVersion(PLANET_VERSION);
  const QStringList args = Arguments(argc, argv);
  CheckCommandLine(args);
  if (NeedsNoWindow(argc, argv)) {
    QCoreApplication app(argc, argv);
    return Snapshot(ParseCommandLine(args));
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
  QApplication app(widgetArgc, widgetArgv.data());
  const TCommandLine c = ParseCommandLine(args);
  InstallQtCadencerDriver();
  InstallQtCrossPlatformHooks();  // message boxes for the error report
  TForm1 form(c.Options);
  form.show();
  return app.exec();
}
