// The base library's start-up unit: its references link every unit of the library that
// does something at start-up (the floating-point environment, the registration of the
// persistent and vector-list classes), so that it happens in any program.
#include <Nuv/NuvBaseStartUp.h>

#include <Nuv/OpenGL12.h>
#include <Nuv/PersistentClasses.h>
#include <Nuv/VectorLists.h>

namespace nuv {
namespace {
[[gnu::used]] void* const StartUpUnits[] = {
    reinterpret_cast<void*>(&SetFloatingPointEnvironment),
    reinterpret_cast<void*>(&CreateBinaryWriter),
    reinterpret_cast<void*>(&RegisterVectorListClasses),
};
}  // namespace
}  // namespace nuv

extern "C" void NuvBaseStartUpAnchor() {}
