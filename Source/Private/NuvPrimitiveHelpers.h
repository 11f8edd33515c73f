// Engine-internal (never installed): small helpers the primitives' units share.
#pragma once

#include <Nuv/NuvExport.h>

#include <cstdint>

#include <Nuv/NuvBaseSceneObject.h>

namespace NUV_EXPORT nuv {

template <class T> bool HasPart(std::uint8_t parts, T part) { return (parts >> part) & 1u; }

}  // namespace nuv
