// A scene object's behaviours and effects ("BehavioursData", "EffectsData") from arbitrary
// bytes read as its binary properties: reading either succeeds or raises one of the
// engine's exceptions; what was read steps progress, writes back to properties that read
// back the same.
#include "FuzzClasses.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace nuv;

namespace {
const bool vRegistered = (RegisterFuzzClasses(), true);

std::string Write(TNuvSceneObject& object) {
  TMemoryStream m;
  TBinaryPropertyWriter writer(m);
  writer.WriteProperties(object);
  writer.WriteEnd();
  return m.Bytes();
}
void Read(TNuvSceneObject& object, const std::string& bytes) {
  TMemoryStream m(bytes);
  TBinaryPropertyReader reader(m);
  object.BeginLoading();
  reader.ReadProperties(object);
  object.Loaded();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TNuvSceneObject object(nullptr);
  try {
    Read(object, std::string(reinterpret_cast<const char*>(data), size));
  } catch (const Exception&) {
    return 0;
  }
  object.StepProgress(TProgressTimes{0.1, 0.5});
  const std::string once = Write(object);
  TNuvSceneObject again(nullptr);
  Read(again, once);
  if (Write(again) != once) std::abort();
  return 0;
}
