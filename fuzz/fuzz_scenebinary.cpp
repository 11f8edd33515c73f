// Scene files in the binary form (signature "TPF0") from arbitrary bytes; see FuzzSceneFile.
#include "FuzzSceneFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzSceneFile(data, size, nuv::TComponentStreamFormat::csfBinary);
}
