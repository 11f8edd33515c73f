// The planet viewer's data: location markers read from a text file, their points on the
// globe, and the sun direction for a UTC time. No GL, no window system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <Nuv/Geometry.h>

namespace nuv {
class TStream;
}

/// One marker line of the marker file.
struct TMarkerPosition {
  float Latitude = 0;    // degrees north
  float Longitude = 0;   // degrees east
  std::uint8_t Kind = 0; // low 8 bits of the kind read from the line
  double MarkerDate = 0; // days since 30 December 1899, midnight of the marker's day
};

/// The window's marker list: entry i pairs the key "i" (its position in the file) with one
/// marker. Markers are stored contiguously; the list owns them. Markers read from CSV or
/// GeoJSON files may also have a name, kept beside them (the declared format has none).
class TMarkerList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  /// The key of entry `index`: its zero-based position written in decimal.
  std::string Keys(int index) const;
  TMarkerPosition& Objects(int index);
  const TMarkerPosition& Objects(int index) const;
  TMarkerPosition& Add() { return FItems.emplace_back(); }
  void Delete(int index);
  void Clear() {
    FItems.clear();
    FItems.shrink_to_fit();
    FNames.clear();
    FNames.shrink_to_fit();
  }
  void Reserve(std::size_t n) { FItems.reserve(n); }
  /// For readers that fill the list in place: `n` entries (new ones zero), and the first
  /// of them. Only for a list without names.
  void Resize(std::size_t n) { FItems.resize(n); }
  TMarkerPosition* Data() { return FItems.data(); }
  /// Room for `n` names (address space only until names are set).
  void ReserveNames(std::size_t n) { FNames.reserve(n); }
  const std::vector<TMarkerPosition>& Items() const { return FItems; }
  /// The name of entry `index`; empty when it has none.
  const std::string& Names(int index) const;
  void SetName(int index, std::string name);
  /// Adds `marker` named `name` (none when empty): Add() and SetName in one step.
  void AddNamed(const TMarkerPosition& marker, std::string_view name) {
    FItems.push_back(marker);
    if (name.empty() && FNames.empty()) return;
    if (FNames.size() + 1 < FItems.size()) FNames.resize(FItems.size() - 1);
    FNames.emplace_back(name);
  }

private:
  std::vector<TMarkerPosition> FItems;
  std::vector<std::string> FNames;  // empty, or one per item once any item has a name
};

/// Frees every marker, first to last, then empties the list.
void ClearMarkers(TMarkerList& markers);

/// The marker file formats, chosen by the file's extension.
enum class TMarkerFormat { Declared, Csv, GeoJson };
/// `.csv` is CSV, `.geojson` and `.json` GeoJSON (any letter case), anything else the
/// declared text format.
TMarkerFormat MarkerFormatOf(const std::string& fileName);

/// Replaces the markers with those of `fileName`, read in the format its extension names.
/// A line that does not read raises EInOutError ("FILE:LINE: invalid number \"TEXT\"",
/// "FILE:LINE: invalid date \"TEXT\"", "FILE: byte OFFSET: ..." for GeoJSON, or the reason
/// the file cannot be opened); the markers read before it stay. GeoJSON features that are
/// not points are skipped, their count written to standard error. A path that is not a
/// regular file is refused without blocking ("FILE: is a named pipe", "is a directory",
/// "is a device"); a file that changes while it is read raises "FILE: changed while read".
/// Text and CSV files are read a block at a time, GeoJSON files whole (into memory, with
/// the parser's padding after them, so that they are parsed in place).
void LoadMarkers(TMarkerList& markers, const std::string& fileName);
/// The declared format from bytes already in memory; `fileName` only names the source in errors.
void LoadMarkersFromText(TMarkerList& markers, std::string_view text, const std::string& fileName);
/// CSV with a header row naming the columns `latitude`, `longitude`, `kind`, `date` and
/// optionally `name`, in any order (other columns are ignored); RFC 4180 quoting, UTF-8,
/// dates as yyyy-mm-dd (ISO 8601, optionally with a time) or dd/mm/yyyy.
void LoadCsvMarkersFromText(TMarkerList& markers, std::string_view text, const std::string& fileName);
/// The CSV reader on a stream, read `blockBytes` at a time from its position to its end.
void LoadCsvMarkersFromStream(TMarkerList& markers, nuv::TStream& stream, const std::string& fileName,
                              std::size_t blockBytes = std::size_t(1) << 16);
/// The declared format on a stream, read a block of `blockBytes` at a time (more for a
/// marker longer than that): a fault early in a large file is found without reading the
/// rest. A marker (from its first number to the end of its date's line) longer than
/// MaxMarkerBytes fails. The result is that of LoadMarkersFromText on the whole text.
void LoadMarkersFromStream(TMarkerList& markers, nuv::TStream& stream, const std::string& fileName,
                           std::size_t blockBytes = std::size_t(1) << 20);
/// Longest cell of a CSV marker file: 64 MiB.
constexpr std::size_t MaxCsvCellBytes = std::size_t(64) << 20;
/// Longest marker of the declared format: 64 MiB.
constexpr std::size_t MaxMarkerBytes = std::size_t(64) << 20;
/// A GeoJSON FeatureCollection: each Point and each point of a MultiPoint is a marker with
/// the feature's properties `kind` (integer), `date` (string, as in CSV) and `name`
/// (optional string). Returns the number of features of other geometry types, skipped.
/// `readableBeyond`: how many bytes after the text may be read (their values do not
/// matter); with 64 or more the text is parsed in place, otherwise a padded copy is made.
std::size_t LoadGeoJsonMarkersFromText(TMarkerList& markers, std::string_view text, const std::string& fileName,
                                       std::size_t readableBeyond = 0);

/// The marker's point on a sphere of `radius` centred at the origin, +Y to the north pole,
/// longitude 0 at (0, 0, -radius), 90 east at (-radius, 0, 0).
nuv::TAffineVector MarkerToSpherePoint(const TMarkerPosition& marker, float radius);

/// The colour a marker of `kind` is drawn in: yellow for 0, red for 1, white for any other
/// kind (so every shown marker has a colour paired with its position).
nuv::TVector MarkerKindColor(std::uint8_t kind);

/// Positions and colours of the shown markers, in marker order, paired by index.
struct TMarkerPoints {
  std::vector<nuv::TAffineVector> Positions;
  std::vector<nuv::TVector> Colors;
};

/// The markers dated strictly before `pickedDate`, on a sphere of `radius`.
void CollectMarkerPoints(const TMarkerList& markers, double pickedDate, float radius,
                         TMarkerPoints& points);
TMarkerPoints CollectMarkerPoints(const TMarkerList& markers, double pickedDate, float radius);
/// The same in two steps, for arrays the caller owns: how many markers are dated strictly
/// before `pickedDate`, then their positions and colours written to arrays of that many.
std::size_t CountShownMarkers(const TMarkerList& markers, double pickedDate);
void WriteMarkerPoints(const TMarkerList& markers, double pickedDate, float radius, nuv::TAffineVector* positions,
                       nuv::TVector* colors);

/// Days since 30 December 1899 of a calendar date (proleptic Gregorian), or false when the
/// date does not exist.
bool EncodeDate(int year, int month, int day, double& date);
/// Parses "d/m/yyyy" (day and month of one or two digits, year of four) into a date.
bool ParseDayMonthYear(std::string_view text, double& date);
/// Parses an ISO 8601 calendar date "yyyy-mm-dd", optionally followed by a time
/// ("Thh:mm", seconds, fraction, "Z" or an offset), into the midnight of that day.
bool ParseIsoDate(std::string_view text, double& date);

/// The current UTC date-time from the system clock, in days since 30 December 1899.
double UtcNow();
/// Direction from the globe's centre to the sun at `utc` (w = 0), in the globe's axes:
/// over the 180th meridian at 00:00 UTC, over the prime meridian at 12:00.
nuv::TVector SunDirection(double utc);

/// Where the true sun stands at `utc`, from the apparent solar position of libnova
/// (VSOP87 with nutation and aberration).
struct TSolarPosition {
  double Declination = 0;     ///< degrees north: the subsolar point's latitude
  double EquationOfTime = 0;  ///< minutes, apparent minus mean solar time
  double SubsolarLongitude = 0;  ///< degrees east, in (-180, 180]
};
TSolarPosition SolarPosition(double utc);
/// Direction from the globe's centre to the true sun at `utc` (w = 0), in the globe's axes
/// (those of MarkerToSpherePoint): towards the subsolar point, with the seasons and the
/// equation of time.
nuv::TVector TrueSunDirection(double utc);
