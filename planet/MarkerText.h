// Field parsing shared by the marker readers: locale-free numbers and the quoting of
// offending text in error messages.
#pragma once

#include <cstdint>
#include <string>

namespace MarkerText {

/// A finite single from the whole of [b, e) (optional sign, decimal or exponent form).
bool ParseSingleSlow(const char* b, const char* e, float& out);
/// A 32-bit integer from the whole of [b, e) (optional sign).
bool ParseInteger(const char* b, const char* e, std::int32_t& out);
/// [b, e) quoted for an error message: at most 40 bytes, control and non-ASCII bytes as \xNN.
std::string Quote(const char* b, const char* e);

}  // namespace MarkerText
