// Vector-list archives from arbitrary bytes: the first byte picks the list class, the rest
// is its archive. Reading either succeeds or raises one of the engine's exceptions, never
// allocates more items than the bytes hold, and what was read writes back to an archive
// that reads back the same.
#include <cstdint>
#include <memory>
#include <string>

#include <Nuv/VectorLists.h>

using namespace nuv;

namespace {

std::unique_ptr<TBaseList> MakeList(std::uint8_t kind) {
  switch (kind % 5) {
    case 0: return std::make_unique<TAffineVectorList>();
    case 1: return std::make_unique<TVectorList>();
    case 2: return std::make_unique<TTexPointList>();
    case 3: return std::make_unique<TIntegerList>();
    default: return std::make_unique<TSingleList>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::unique_ptr<TBaseList> list = MakeList(data[0]);
  try {
    list->RestoreFromText(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  } catch (const Exception&) {
    return 0;
  }
  if (std::size_t(list->Capacity()) * list->ItemBytes() > size) __builtin_trap();
  const std::string once = list->StoreToText();
  const std::unique_ptr<TBaseList> again = MakeList(data[0]);
  again->RestoreFromText(once);
  if (again->StoreToText() != once) __builtin_trap();
  return 0;
}
