// bench_geometry_native compiles the geometry units themselves rather than linking NuvBase:
// the start-up reference their headers make is met here. Geometry.cpp's own start-up (the
// floating-point environment, the choice of packed path) runs as that unit is linked.
extern "C" void NuvBaseStartUpAnchor() {}
