// The marker reader targets' check that a reader's one-pass path and its general reader
// read the same text alike: the markers bit for bit, their names, what was skipped and the
// error. Any difference ends the run like a crash.
#pragma once

#include <Nuv/BaseClasses.h>
#include "PlanetData.h"

#include <cstring>
#include <string>

namespace {

// Both readers on the same text: the markers (bit for bit), names and error must agree.
template <class F, class G> void SameAsGeneral(F&& fast, G&& general) {
  TMarkerList a, b;
  std::string ea, eb;
  std::size_t sa = 0, sb = 0;
  try {
    sa = fast(a);
  } catch (const nuv::EInOutError& e) {
    ea = e.what();
  }
  try {
    sb = general(b);
  } catch (const nuv::EInOutError& e) {
    eb = e.what();
  }
  if (ea != eb || sa != sb || a.Count() != b.Count()) __builtin_trap();
  for (int i = 0; i < a.Count(); ++i) {
    const TMarkerPosition &x = a.Objects(i), &y = b.Objects(i);
    if (std::memcmp(&x.Latitude, &y.Latitude, sizeof x.Latitude) || std::memcmp(&x.Longitude, &y.Longitude, sizeof x.Longitude) ||
        x.Kind != y.Kind || std::memcmp(&x.MarkerDate, &y.MarkerDate, sizeof x.MarkerDate) || a.Names(i) != b.Names(i))
      __builtin_trap();
  }
}

}  // namespace
