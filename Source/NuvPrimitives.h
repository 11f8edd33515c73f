// What the geometric primitives share: how normals are made and which side of a surface is
// its outside.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>

namespace NUV_EXPORT nuv {

enum TNormalSmoothing : std::uint8_t { nsFlat, nsSmooth, nsNone };
/// Which side of a surface is its outside; shared by the primitives.
enum TNormalDirection : std::uint8_t { ndInside, ndOutside };

}  // namespace nuv
