// Object-list archives from arbitrary bytes: reading either succeeds or raises one of the
// engine's exceptions; what was read writes back to an archive that reads back the same.
#include "PersistentClasses.h"
#include "VectorLists.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
// One value of every kind, so the fuzzer reaches every reader path.
class TFuzzItem : public TPersistentObject {
public:
  NUV_PERSISTENT_OBJECT(TFuzzItem)
  std::int32_t I = 0;
  std::string S;
  double F = 0;
  bool B = false;
  void WriteArchive(TVirtualWriter& w) const override {
    w.WriteInteger(0);
    w.WriteInteger(I);
    w.WriteString(S);
    w.WriteFloat(F);
    w.WriteBoolean(B);
  }
  void ReadArchive(TVirtualReader& r) override {
    const auto v = r.ReadInteger();
    if (v != 0) RaiseUnknownVersion(v);
    I = r.ReadInteger();
    S = r.ReadString();
    F = r.ReadFloat();
    B = r.ReadBoolean();
  }
};
const bool vRegistered = [] {
  RegisterClass<TFuzzItem>("TFuzzItem");
  RegisterVectorListClasses();
  return true;
}();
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
