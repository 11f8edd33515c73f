#include <Nuv/NuvDays.h>

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>

using namespace nuv;

namespace nuv {
void PrintTo(const TCalendarDate& d, std::ostream* os) { *os << d.Year << '-' << d.Month << '-' << d.Day; }
}  // namespace nuv

// Dates whose day numbers are known from elsewhere: the epochs and the calendar's edges.
TEST(NuvDays, KnownDatesAndBack) {
  struct Case {
    const char* name;
    TCalendarDate date;
    std::int64_t day;
  };
  const Case cases[] = {
      {"day zero", {1899, 12, 30}, 0},
      {"the day before", {1899, 12, 29}, -1},
      {"Unix epoch", {1970, 1, 1}, 25569},
      {"first day of year 1", {1, 1, 1}, -693593},
      {"leap day of a 400th year", {1600, 2, 29}, -109512},
      {"after a century's missing leap day", {1900, 3, 1}, 61},
      {"last day of year 9999", {9999, 12, 31}, 2958465},
      {"4 July 2003", {2003, 7, 4}, 37806},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DayOfDate(c.date.Year, c.date.Month, c.date.Day), c.day);
    EXPECT_EQ(DateOfDay(c.day), c.date);
  }
}

// Every day of four centuries either side of day zero maps to the next date and back.
TEST(NuvDays, ConsecutiveDaysAreConsecutiveDates) {
  TCalendarDate previous = DateOfDay(-150000);
  for (std::int64_t day = -149999; day <= 150000; ++day) {
    const TCalendarDate date = DateOfDay(day);
    ASSERT_EQ(DayOfDate(date.Year, date.Month, date.Day), day);
    const bool nextDay = date.Year == previous.Year && date.Month == previous.Month && date.Day == previous.Day + 1;
    const bool nextMonth = date.Year == previous.Year && date.Month == previous.Month + 1 && date.Day == 1;
    const bool nextYear = date.Year == previous.Year + 1 && date.Month == 1 && date.Day == 1 && previous.Month == 12;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << day;
    previous = date;
  }
}

TEST(NuvDays, UnixClockAndJulianDays) {
  EXPECT_EQ(DaysOfUnixTime(0), 25569.0);
  EXPECT_EQ(DaysOfUnixTime(86400 + 43200), 25570.5);
  EXPECT_DOUBLE_EQ(DaysOfUnixTime(-1, 500000000), 25569.0 - 0.5 / 86400.0);
  // The Julian day of the Unix epoch's midnight is 2440587.5.
  EXPECT_EQ(JulianDayOfDayZero + 25569, 2440587.5);
  const double expected = DaysOfUnixTime(std::time(nullptr));
  EXPECT_NEAR(DaysNow(), expected, 2.0 / 86400.0);
}
