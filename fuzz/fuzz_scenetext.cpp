// Scene files in the text form ("object Name: TClass" ... "end") from arbitrary bytes; see
// FuzzSceneFile.
#include "FuzzSceneFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzSceneFile(data, size, nuv::TComponentStreamFormat::csfText);
}
