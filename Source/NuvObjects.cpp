
namespace nuv {
// The hub of the geometric primitives' units: its start-up anchor names each family's, so
// that a program linking the library keeps every family's class registrations.

extern "C" void NuvQuadricsStartUpAnchor();
extern "C" void NuvPointsStartUpAnchor();
extern "C" void NuvSimpleObjectsStartUpAnchor();
extern "C" void NuvSolidsStartUpAnchor();
extern "C" void NuvLinesStartUpAnchor();
extern "C" void NuvPolygonStartUpAnchor();

// NuvEngine's link options (--undefined of this name) keep this object, and through it the
// families' objects, in every program linking the library.
extern "C" void NuvObjectsStartUpAnchor() {
  NuvQuadricsStartUpAnchor();
  NuvPointsStartUpAnchor();
  NuvSimpleObjectsStartUpAnchor();
  NuvSolidsStartUpAnchor();
  NuvLinesStartUpAnchor();
  NuvPolygonStartUpAnchor();
}

}  // namespace nuv
