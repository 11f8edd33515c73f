#include <Nuv/NuvPublished.h>

namespace nuv {

void RegisterNuvPublishedClasses() {
  static const bool registered = [] {
    RegisterNuvScenePublished();
    RegisterNuvTexturePublished();
    RegisterNuvObjectsPublished();
    RegisterNuvSkydomePublished();
    return true;
  }();
  (void)registered;
}

namespace {
struct TNuvPublishedStartUp {
  TNuvPublishedStartUp() { RegisterNuvPublishedClasses(); }
} NuvPublishedStartUp;
}  // namespace

}  // namespace nuv

// NuvEngine's link options (--undefined of this name) keep this object, and with it the
// tables above, in every program linking the library.
extern "C" void NuvPublishedStartUpAnchor() {}
