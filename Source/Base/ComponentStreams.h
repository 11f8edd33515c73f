// The component stream: a tree of components written and read through their published
// property tables (PublishedProperties) and their binary properties (DefineProperties), in
// the binary form (signature "TPF0") and the text form ("object Sphere1: TNuvSphere" ...
// "end"). Children are handed over by the classes' children hooks and attached by their
// parent hooks while reading; Loaded runs on every component read once all are read and
// their references resolved.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <Nuv/BaseClasses.h>
#include <Nuv/PublishedProperties.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace NUV_EXPORT nuv {

enum class TComponentStreamFormat : std::uint8_t { csfBinary, csfText };

/// Deepest nesting of components (and of values inside values) a stream may hold.
constexpr int MaxComponentNesting = 200;

/// Writes `root`, its stored properties and its children in `format`. A class without a
/// table raises EClassNotFound ("Class %s not found"); a reference to a component without a
/// name, or a non-finite float, raises EWriteError naming the property.
void WriteComponent(TStream& stream, TComponent* root, TComponentStreamFormat format);
std::string ComponentToString(TComponent* root, TComponentStreamFormat format);

/// Reads one component tree (either form, told apart by the signature) from the stream's
/// position to its end, creating the root by its class name with `owner` as its owner.
/// Errors name the place: "at line N" in the text form, "at byte offset N" in the binary
/// form. An unknown class raises EClassNotFound "Class %s not found ..."; an unknown
/// property, a value of the wrong kind or a truncated stream EReadError "Error reading
/// <component>.<property>: ..."; on any failure everything read is freed again.
std::unique_ptr<TComponent> ReadComponent(TStream& stream, TComponent* owner = nullptr);
std::unique_ptr<TComponent> ComponentFromString(std::string_view bytes, TComponent* owner = nullptr);

/// True when `bytes` begins with the binary form's signature.
bool IsBinaryComponentStream(std::string_view bytes);

/// Where each value of a converted text stands in the text: byte offset in the binary
/// form and the line it came from, in ascending offset order.
using TLineMap = std::vector<std::pair<std::int64_t, int>>;

/// The text form of a binary component stream (EReadError for a malformed one).
std::string ObjectBinaryToText(std::string_view binary);
/// The binary form of a text component stream (EReadError "... at line N" for a malformed
/// one). `lines`, when given, receives where each value came from.
std::string ObjectTextToBinary(std::string_view text, TLineMap* lines = nullptr);

/// The shortest decimal text of `value` that reads back to the same single (or, for a value
/// that is not a single, to the same double), always with a decimal point or exponent.
std::string FloatToStreamText(double value, bool single);

}  // namespace nuv
