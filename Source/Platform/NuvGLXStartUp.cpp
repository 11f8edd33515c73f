// The GLX library's start-up unit: its references link the registration of the GLX context
// class with the context manager and of the XRandR display settings, so that contexts can
// be made and display modes listed in any program.
#include <Nuv/NuvGLXStartUp.h>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvXRandR.h>

extern "C" void NuvGLXContextStartUpAnchor();

namespace nuv {
namespace {
[[gnu::used]] void* const StartUpUnits[] = {
    reinterpret_cast<void*>(&NuvGLXContextStartUpAnchor),
    reinterpret_cast<void*>(&RegisterXRandRDisplaySettings),
};
}  // namespace
}  // namespace nuv

extern "C" void NuvGLXStartUpAnchor() {}
