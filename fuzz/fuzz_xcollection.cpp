// Extensible-collection streams from arbitrary bytes: reading either succeeds or raises one
// of the engine's exceptions; what was read writes back to a stream that reads back the same.
#include "FuzzClasses.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace nuv;

namespace {
const bool vRegistered = (RegisterFuzzClasses(), true);

std::string Write(const TXCollection& c) {
  TMemoryStream m;
  {
    TBinaryWriter w(m);
    c.WriteData(w);
  }
  return m.Bytes();
}
void Read(TXCollection& c, const std::string& bytes) {
  TMemoryStream m(bytes);
  TBinaryReader r(m);
  c.ReadData(r);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TXCollection coll(nullptr);
  try {
    Read(coll, std::string(reinterpret_cast<const char*>(data), size));
  } catch (const Exception&) {
    return 0;
  }
  const std::string once = Write(coll);
  TXCollection again(nullptr);
  Read(again, once);
  if (Write(again) != once) std::abort();
  return 0;
}
