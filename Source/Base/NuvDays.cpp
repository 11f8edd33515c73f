/*
 * Reads the system's real-time clock as fractional days in UTC.
 */
#include <Nuv/NuvDays.h>

#include <ctime>

namespace nuv {

double DaysNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return DaysOfUnixTime(ts.tv_sec, ts.tv_nsec);
}

}  // namespace nuv
