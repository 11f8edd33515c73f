// Object-list archives from arbitrary bytes: reading either succeeds or raises one of the
// engine's exceptions; what was read writes back to an archive that reads back the same.
#include "FuzzClasses.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace nuv;

namespace {
const bool vRegistered = (RegisterFuzzClasses(), true);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TPersistentObjectList list;
  bool ok = true;
  try {
    list.RestoreFromText(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const Exception&) {
    ok = false;
  }
  if (ok) {
    const std::string once = list.StoreToText();
    TPersistentObjectList again;
    again.RestoreFromText(once);
    if (again.StoreToText() != once) std::abort();
    again.ClearAndFree();
  }
  list.ClearAndFree();
  return 0;
}
