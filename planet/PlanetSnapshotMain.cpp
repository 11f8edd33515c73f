// planet-snapshot: the planet program's off-screen frames without the window toolkit. The
// planet program starts it with the request it read from its own command line.
#include <clocale>
#include <cstdio>
#include <exception>

#include "PlanetSnapshot.h"

#include <Nuv/NuvCadencer.h>

using namespace nuv;

int main(int argc, char** argv) {
  // The locale the window program's toolkit would have set (numbers in the pick lines).
  std::setlocale(LC_ALL, "");
  // No message loop here: each frame's time is given, so the declared cadencer is never
  // driven, and that is not worth a warning.
  SetNuvMessageDriverFactory([] {});
  TSnapshotRequest request;
  try {
    request = ParseSnapshotArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "planet-snapshot: %s\n", e.what());
    return 2;
  }
  return RunSnapshot(request);
}
