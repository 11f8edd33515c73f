// The block readers of the text and CSV marker formats against the readers of the whole
// text: the first byte of the input is the block size (1 to 256 bytes), the second chooses
// the format; both must give the same markers and names, and the same error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <Nuv/BaseClasses.h>
#include "PlanetData.h"

using namespace nuv;

namespace {

std::string Read(const std::function<void()>& read) {
  try {
    read();
  } catch (const EInOutError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t block = std::size_t(data[0]) + 1;
  const bool csv = data[1] & 1;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  TMarkerList whole, blocks;
  TMemoryStream stream(text);
  const std::string a = Read([&] {
    csv ? LoadCsvMarkersFromText(whole, text, "fuzz") : LoadMarkersFromText(whole, text, "fuzz");
  });
  const std::string b = Read([&] {
    csv ? LoadCsvMarkersFromStream(blocks, stream, "fuzz", block) : LoadMarkersFromStream(blocks, stream, "fuzz", block);
  });
  if (a != b || whole.Count() != blocks.Count()) __builtin_trap();
  for (int i = 0; i < whole.Count(); ++i) {
    const TMarkerPosition &x = whole.Objects(i), &y = blocks.Objects(i);
    if (x.Latitude != y.Latitude || x.Longitude != y.Longitude || x.Kind != y.Kind || x.MarkerDate != y.MarkerDate ||
        whole.Names(i) != blocks.Names(i))
      __builtin_trap();
  }
  return 0;
}
