// What the engine's libraries export, and how a program that includes their headers links
// their start-up.
#pragma once

/// Default visibility: the shared libraries hide every symbol their headers do not mark.
/// Every header declares its names in `namespace NUV_EXPORT nuv`.
#define NUV_EXPORT [[gnu::visibility("default")]]

/// In the start-up header of library LIB (NuvBaseStartUp.h ...), which each public header
/// of LIB includes: a program that includes any of them refers to LIB's start-up unit, so
/// that unit, and through it every unit of LIB that registers classes, drivers or settings
/// at start-up, is linked into the program and registers before main, shared or static,
/// however the program is linked.
#define NUV_LINK_START_UP(LIB)                                                             \
  extern "C" NUV_EXPORT void LIB##StartUpAnchor();                                         \
  namespace nuv::startup {                                                                 \
  [[gnu::used]] static void (*const LIB##StartUpReference)() = &LIB##StartUpAnchor;        \
  }
