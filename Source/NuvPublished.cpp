/*
 * Runs the four family registrations once per process, on the first call or during static
 * initialisation, whichever of the two comes first.
 */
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
