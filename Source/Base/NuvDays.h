// Dates and times as days since 30 December 1899 (day 0), the fraction the time of day:
// the one place that knows where day 0 lies on the calendar, the Unix clock and the
// Julian day count.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <cstdint>

namespace NUV_EXPORT nuv {

/// The day of 1 January 1970, the Unix epoch.
inline constexpr std::int64_t UnixEpochDay = 25569;
/// The Julian day number of day 0 (its noon); its midnight is the Julian day 2415018.5.
inline constexpr std::int64_t JulianDayNumberOfDayZero = 2415019;
inline constexpr double JulianDayOfDayZero = double(JulianDayNumberOfDayZero) - 0.5;

/// The day of a proleptic Gregorian date, month 1 .. 12 and day 1 .. 31 (not checked
/// against the month's length).
constexpr std::int64_t DayOfDate(std::int64_t year, int month, int day) {
  // Counted from 1 March of year 0, so that the leap day ends its year.
  const std::int64_t y = year - (month <= 2);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + UnixEpochDay;
}

/// A proleptic Gregorian date.
struct TCalendarDate {
  std::int64_t Year;
  int Month, Day;
  friend constexpr bool operator==(const TCalendarDate&, const TCalendarDate&) = default;
};

/// The date of a day: the inverse of DayOfDate.
constexpr TCalendarDate DateOfDay(std::int64_t day) {
  const std::int64_t n = day - UnixEpochDay + 719468;
  const std::int64_t era = (n >= 0 ? n : n - 146096) / 146097;
  const std::int64_t doe = n - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

/// The date-time of a moment of the Unix clock (seconds and nanoseconds since its epoch).
constexpr double DaysOfUnixTime(std::int64_t seconds, std::int64_t nanoseconds = 0) {
  return double(UnixEpochDay) + (double(seconds) + double(nanoseconds) * 1e-9) / 86400.0;
}

/// The present UTC date-time from the system's real-time clock.
double DaysNow();

}  // namespace nuv
