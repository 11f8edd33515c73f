// Material-library archives from arbitrary bytes: reading either succeeds or raises one of
// the engine's exceptions (a broken texture picture included); what was read writes back to
// an archive that reads back the same.
#include <cstdint>
#include <string>

#include <Nuv/NuvTexture.h>

using namespace nuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TNuvMaterialLibrary library(nullptr);
  try {
    TMemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
    library.RestoreFromStream(stream);
  } catch (const Exception&) {
    return 0;
  }
  TMemoryStream once;
  library.StoreToStream(once);
  TNuvMaterialLibrary again(nullptr);
  TMemoryStream copy(once.Bytes());
  again.RestoreFromStream(copy);
  TMemoryStream twice;
  again.StoreToStream(twice);
  if (twice.Bytes() != once.Bytes()) __builtin_trap();
  return 0;
}
