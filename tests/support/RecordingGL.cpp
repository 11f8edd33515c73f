/*
 * Swaps the global GL function table for stubs that log calls, so tests can check what was called
 * without a driver. The TRecordingGL constructor saves the table and version flags, installs a
 * generic stub for the listed entries, then puts answering stubs over some of them; the destructor
 * restores what was saved. A generic stub passes its arguments through Log, Collect and MakeCall,
 * and Record appends the result to FCalls, which the query methods search. Answering stubs log
 * first, then reply from state in the recorder. Stubs find it through one global pointer, so only
 * one recorder may exist at a time.
 */
#include "RecordingGL.h"

#include <algorithm>
#include <dlfcn.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <unordered_map>

using namespace nuv;

namespace {

// The stubs are plain functions with no object argument, so this is their only way to the
// recorder. Log checks it for null, but R() dereferences it directly, so answering stubs may run
// only while a recorder is alive.
TRecordingGL* ActiveRecorder = nullptr;

// ---------------------------------------------------------------------------------------
// Enum names

struct TEnumName { GLenum Value; const char* Name; };
// The stringized argument is not macro-expanded, so the entry holds the number and the spelling
// "GL_NEVER" side by side.
#define E(name) {name, #name}
// First name wins for shared values above 0xFF; values below are named only by context.
const TEnumName EnumNames[] = {
    E(GL_NEVER), E(GL_LESS), E(GL_EQUAL), E(GL_LEQUAL), E(GL_GREATER), E(GL_NOTEQUAL),
    E(GL_GEQUAL), E(GL_ALWAYS), E(GL_SRC_COLOR), E(GL_ONE_MINUS_SRC_COLOR), E(GL_SRC_ALPHA),
    E(GL_ONE_MINUS_SRC_ALPHA), E(GL_DST_ALPHA), E(GL_ONE_MINUS_DST_ALPHA), E(GL_DST_COLOR),
    E(GL_ONE_MINUS_DST_COLOR), E(GL_SRC_ALPHA_SATURATE), E(GL_FRONT), E(GL_BACK),
    E(GL_FRONT_AND_BACK), E(GL_INVALID_ENUM), E(GL_INVALID_VALUE), E(GL_INVALID_OPERATION),
    E(GL_STACK_OVERFLOW), E(GL_STACK_UNDERFLOW), E(GL_OUT_OF_MEMORY), E(GL_EXP), E(GL_EXP2),
    E(GL_CW), E(GL_CCW), E(GL_POINT_SMOOTH), E(GL_POINT_SIZE), E(GL_LINE_SMOOTH),
    E(GL_LINE_STIPPLE), E(GL_POLYGON_MODE), E(GL_POLYGON_SMOOTH), E(GL_POLYGON_STIPPLE),
    E(GL_CULL_FACE), E(GL_LIGHTING), E(GL_LIGHT_MODEL_LOCAL_VIEWER),
    E(GL_LIGHT_MODEL_TWO_SIDE), E(GL_LIGHT_MODEL_AMBIENT), E(GL_COLOR_MATERIAL), E(GL_FOG),
    E(GL_FOG_DENSITY), E(GL_FOG_START), E(GL_FOG_END), E(GL_FOG_MODE), E(GL_FOG_COLOR),
    E(GL_DEPTH_TEST), E(GL_DEPTH_WRITEMASK), E(GL_STENCIL_TEST), E(GL_MATRIX_MODE),
    E(GL_NORMALIZE), E(GL_VIEWPORT), E(GL_MODELVIEW_MATRIX), E(GL_PROJECTION_MATRIX),
    E(GL_TEXTURE_MATRIX), E(GL_ALPHA_TEST), E(GL_DITHER), E(GL_BLEND), E(GL_LOGIC_OP),
    E(GL_SCISSOR_TEST), E(GL_PERSPECTIVE_CORRECTION_HINT), E(GL_POINT_SMOOTH_HINT),
    E(GL_LINE_SMOOTH_HINT), E(GL_POLYGON_SMOOTH_HINT), E(GL_FOG_HINT), E(GL_TEXTURE_GEN_S),
    E(GL_TEXTURE_GEN_T), E(GL_TEXTURE_GEN_R), E(GL_TEXTURE_GEN_Q), E(GL_UNPACK_ALIGNMENT),
    E(GL_PACK_ALIGNMENT), E(GL_UNPACK_ROW_LENGTH), E(GL_MAX_LIGHTS), E(GL_MAX_TEXTURE_SIZE),
    E(GL_MAX_VIEWPORT_DIMS), E(GL_TEXTURE_1D), E(GL_TEXTURE_2D), E(GL_TEXTURE_WIDTH),
    E(GL_TEXTURE_HEIGHT), E(GL_TEXTURE_INTERNAL_FORMAT), E(GL_TEXTURE_BORDER_COLOR),
    E(GL_DONT_CARE), E(GL_FASTEST), E(GL_NICEST), E(GL_AMBIENT), E(GL_DIFFUSE),
    E(GL_SPECULAR), E(GL_POSITION), E(GL_SPOT_DIRECTION), E(GL_SPOT_EXPONENT),
    E(GL_SPOT_CUTOFF), E(GL_CONSTANT_ATTENUATION), E(GL_LINEAR_ATTENUATION),
    E(GL_QUADRATIC_ATTENUATION), E(GL_COMPILE), E(GL_COMPILE_AND_EXECUTE), E(GL_BYTE),
    E(GL_UNSIGNED_BYTE), E(GL_SHORT), E(GL_UNSIGNED_SHORT), E(GL_INT), E(GL_UNSIGNED_INT),
    E(GL_FLOAT), E(GL_DOUBLE), E(GL_EMISSION), E(GL_SHININESS), E(GL_AMBIENT_AND_DIFFUSE),
    E(GL_MODELVIEW), E(GL_PROJECTION), E(GL_TEXTURE), E(GL_COLOR), E(GL_DEPTH),
    E(GL_STENCIL), E(GL_STENCIL_INDEX), E(GL_DEPTH_COMPONENT), E(GL_RED), E(GL_GREEN),
    E(GL_BLUE), E(GL_ALPHA), E(GL_RGB), E(GL_RGBA), E(GL_LUMINANCE), E(GL_LUMINANCE_ALPHA),
    E(GL_POINT), E(GL_LINE), E(GL_FILL), E(GL_FLAT), E(GL_SMOOTH), E(GL_KEEP), E(GL_REPLACE),
    E(GL_INCR), E(GL_DECR), E(GL_VENDOR), E(GL_RENDERER), E(GL_VERSION), E(GL_EXTENSIONS),
    E(GL_S), E(GL_T), E(GL_R), E(GL_Q), E(GL_MODULATE), E(GL_DECAL), E(GL_TEXTURE_ENV_MODE),
    E(GL_TEXTURE_ENV_COLOR), E(GL_TEXTURE_ENV), E(GL_EYE_LINEAR), E(GL_OBJECT_LINEAR),
    E(GL_SPHERE_MAP), E(GL_TEXTURE_GEN_MODE), E(GL_OBJECT_PLANE), E(GL_EYE_PLANE),
    E(GL_NEAREST), E(GL_LINEAR), E(GL_NEAREST_MIPMAP_NEAREST), E(GL_LINEAR_MIPMAP_NEAREST),
    E(GL_NEAREST_MIPMAP_LINEAR), E(GL_LINEAR_MIPMAP_LINEAR), E(GL_TEXTURE_MAG_FILTER),
    E(GL_TEXTURE_MIN_FILTER), E(GL_TEXTURE_WRAP_S), E(GL_TEXTURE_WRAP_T), E(GL_CLAMP),
    E(GL_REPEAT), E(GL_POLYGON_OFFSET_FILL), E(GL_RGB8), E(GL_RGBA8), E(GL_RGBA4),
    E(GL_RGB5_A1), E(GL_VERTEX_ARRAY), E(GL_NORMAL_ARRAY), E(GL_COLOR_ARRAY),
    E(GL_TEXTURE_COORD_ARRAY), E(GL_LIGHT0), E(GL_LIGHT1), E(GL_LIGHT2), E(GL_LIGHT3),
    E(GL_LIGHT4), E(GL_LIGHT5), E(GL_LIGHT6), E(GL_LIGHT7), E(GL_BGR), E(GL_BGRA),
    E(GL_CLAMP_TO_EDGE), E(GL_TEXTURE_3D), E(GL_RESCALE_NORMAL),
    E(GL_LIGHT_MODEL_COLOR_CONTROL), E(GL_SEPARATE_SPECULAR_COLOR),
    E(GL_GENERATE_MIPMAP_SGIS), E(GL_TEXTURE0_ARB), E(GL_TEXTURE1_ARB), E(GL_TEXTURE2_ARB),
    E(GL_TEXTURE3_ARB), E(GL_MAX_TEXTURE_UNITS_ARB), E(GL_MULTISAMPLE_ARB),
    E(GL_POINT_SIZE_MIN_ARB), E(GL_POINT_SIZE_MAX_ARB), E(GL_POINT_FADE_THRESHOLD_SIZE_ARB),
    E(GL_POINT_DISTANCE_ATTENUATION_ARB), E(GL_TEXTURE_CUBE_MAP_ARB),
    E(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB), E(GL_TEXTURE_CUBE_MAP_NEGATIVE_X_ARB),
    E(GL_TEXTURE_CUBE_MAP_POSITIVE_Y_ARB), E(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y_ARB),
    E(GL_TEXTURE_CUBE_MAP_POSITIVE_Z_ARB), E(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB),
    E(GL_NORMAL_MAP_ARB), E(GL_REFLECTION_MAP_ARB), E(GL_TEXTURE_MAX_ANISOTROPY_EXT),
    E(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT), E(GL_TEXTURE_COMPRESSION_HINT_ARB),
    E(GL_COMPRESSED_RGB_ARB), E(GL_COMPRESSED_RGBA_ARB), E(GL_TEXTURE_COMPRESSED_ARB),
    E(GL_FOG_DISTANCE_MODE_NV), E(GL_EYE_RADIAL_NV), E(GL_EYE_PLANE_ABSOLUTE_NV),
    E(GL_MULTISAMPLE_FILTER_HINT_NV), E(GL_COMBINE_ARB), E(GL_ADD), E(GL_POINT_SPRITE_ARB),
    E(GL_COORD_REPLACE_ARB),
    // GLU: quadrics, tessellator, NURBS; and the evaluator targets.
    E(GLU_SMOOTH), E(GLU_FLAT), E(GLU_NONE), E(GLU_POINT), E(GLU_LINE), E(GLU_FILL), E(GLU_SILHOUETTE),
    E(GLU_OUTSIDE), E(GLU_INSIDE), E(GLU_TESS_BEGIN), E(GLU_TESS_VERTEX), E(GLU_TESS_END), E(GLU_TESS_ERROR),
    E(GLU_TESS_EDGE_FLAG), E(GLU_TESS_COMBINE), E(GLU_TESS_WINDING_RULE), E(GLU_TESS_BOUNDARY_ONLY),
    E(GLU_TESS_TOLERANCE), E(GLU_SAMPLING_TOLERANCE), E(GLU_DISPLAY_MODE), E(GLU_SAMPLING_METHOD),
    E(GLU_PARAMETRIC_TOLERANCE), E(GLU_NURBS_ERROR), E(GL_MAP1_VERTEX_3), E(GL_MAP1_VERTEX_4),
    E(GL_MAP2_VERTEX_3), E(GL_MAP2_TEXTURE_COORD_2), E(GL_AUTO_NORMAL),
};
// Kept apart from EnumNames because these small values mean other things elsewhere: 1 is GL_LINES
// for glBegin but GL_ONE for glBlendFunc.
const TEnumName PrimitiveNames[] = {E(GL_POINTS), E(GL_LINES), E(GL_LINE_LOOP),
                                    E(GL_LINE_STRIP), E(GL_TRIANGLES), E(GL_TRIANGLE_STRIP),
                                    E(GL_TRIANGLE_FAN), E(GL_QUADS), E(GL_QUAD_STRIP),
                                    E(GL_POLYGON)};
const TEnumName BlendNames[] = {E(GL_ZERO), E(GL_ONE)};
// The table runs from the lowest bit to the highest, and BitfieldText writes names in this order.
const TEnumName BitNames[] = {
    E(GL_CURRENT_BIT), E(GL_POINT_BIT), E(GL_LINE_BIT), E(GL_POLYGON_BIT),
    E(GL_POLYGON_STIPPLE_BIT), E(GL_PIXEL_MODE_BIT), E(GL_LIGHTING_BIT), E(GL_FOG_BIT),
    E(GL_DEPTH_BUFFER_BIT), E(GL_ACCUM_BUFFER_BIT), E(GL_STENCIL_BUFFER_BIT),
    E(GL_VIEWPORT_BIT), E(GL_TRANSFORM_BIT), E(GL_ENABLE_BIT), E(GL_COLOR_BUFFER_BIT),
    E(GL_HINT_BIT), E(GL_EVAL_BIT), E(GL_LIST_BIT), E(GL_TEXTURE_BIT), E(GL_SCISSOR_BIT)};
#undef E

// Built on the first lookup and shared after that, so it does not depend on the order in which
// statics are initialised.
const std::unordered_map<GLenum, const char*>& EnumMap() {
  static const auto map = [] {
    std::unordered_map<GLenum, const char*> m;
    // emplace leaves an existing key alone, which is what makes the first name win. GLU_TESS_ERROR
    // and GLU_NURBS_ERROR share a value, so both print as GLU_TESS_ERROR.
    for (const auto& e : EnumNames) m.emplace(e.Value, e.Name);
    return m;
  }();
  return map;
}

// Pads to at least four digits, so 0xDE1 gives "0x0DE1"; a full 32-bit value prints all eight and
// still fits the buffer.
std::string Hex(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%04X", value);
  return buffer;
}

// %g keeps six significant digits and drops trailing zeros: 1.0 gives "1", 0.5 gives "0.5" and
// 1234567 gives "1.23457e+06". Compare Args or Data instead of the text when more precision
// matters.
std::string Number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test must come first, since a longer suffix would make the subtraction wrap and substr
// throw.
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Names for a GLenum argument: primitive modes and blend factors by context, else the
// common table (values below 0x100 are too ambiguous to name without context).
std::string EnumArgText(std::string_view entry, std::size_t index, GLenum value) {
  // The glDraw prefix takes in glDrawArrays and glDrawElements, whose first argument is a
  // primitive mode. The two excluded names share the prefix but take something else there.
  const bool primitive = index == 0 && (entry == "glBegin" || StartsWith(entry, "glDraw")) &&
                         entry != "glDrawPixels" && entry != "glDrawBuffer";
  if (primitive)
    for (const auto& e : PrimitiveNames)
      if (e.Value == value) return e.Name;
  // Only zero and one need this table. Other factors, such as GL_SRC_ALPHA at 0x302, fall through
  // to the common one.
  if (StartsWith(entry, "glBlendFunc"))
    for (const auto& e : BlendNames)
      if (e.Value == value) return e.Name;
  if (value < 0x100) return std::to_string(value);
  return GLEnumText(value);
}

// Names each known bit and joins them with "|". A glClear mask of 0x4100 becomes
// "GL_DEPTH_BUFFER_BIT|GL_COLOR_BUFFER_BIT", whatever order the caller wrote them in.
std::string BitfieldText(GLbitfield value) {
  // Tested before the loop, which would otherwise spell this mask out as a long list of bits.
  if (value == GL_ALL_ATTRIB_BITS) return "GL_ALL_ATTRIB_BITS";
  if (value == 0) return "0";
  std::string text;
  GLbitfield rest = value;
  for (const auto& e : BitNames)
    if ((value & e.Value) == e.Value) {
      if (!text.empty()) text += "|";
      text += e.Name;
      rest &= ~e.Value;
    }
  // Bits without a name are kept as one hex number, so 0x80004000 reads
  // "GL_COLOR_BUFFER_BIT|0x80000000" and nothing is lost.
  if (rest) text += (text.empty() ? "" : "|") + Hex(rest);
  return text;
}

// ---------------------------------------------------------------------------------------
// Parameter kinds, parsed once per entry from its declared parameter list.

enum class TKind { Number, Enum, Bitfield, Boolean, InPointer, OutPointer };
// Element is the name of the pointed-to type, such as "GLfloat", and stays empty for parameters
// that are not pointers.
struct TParam { TKind Kind; std::string Element; };

// Takes the stringized parameter list of an entry, parentheses included. "(GLenum pname, const
// GLfloat* params)" yields an Enum, then an InPointer with Element "GLfloat"; "()" yields an empty
// vector. It splits at every comma, so a parameter type must not contain one.
std::vector<TParam> ParseParams(std::string_view params) {
  std::vector<TParam> out;
  // Drops the enclosing parentheses, so the text must have at least two characters.
  params.remove_prefix(1);
  params.remove_suffix(1);
  while (!params.empty()) {
    const std::size_t comma = params.find(',');
    std::string_view p = params.substr(0, comma);
    while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
    TParam param{TKind::Number, ""};
    // Pointers are tested before the value types, so that "GLenum *p" is not taken for an enum.
    // _GLUfuncptr is a function pointer whose spelling has no star, hence its own test.
    if (p.find('*') != std::string_view::npos || StartsWith(p, "_GLUfuncptr")) {
      // const decides the kind: the contents of a const array can be logged, while any other
      // pointer is written only as "ptr" or "null".
      const bool in = StartsWith(p, "const ");
      param.Kind = in ? TKind::InPointer : TKind::OutPointer;
      std::string_view type = in ? p.substr(6) : p;
      param.Element = std::string(type.substr(0, type.find_first_of(" *")));
    } else if (StartsWith(p, "GLenum ")) {
      param.Kind = TKind::Enum;
    } else if (StartsWith(p, "GLbitfield ")) {
      param.Kind = TKind::Bitfield;
    } else if (StartsWith(p, "GLboolean ")) {
      param.Kind = TKind::Boolean;
    }
    out.push_back(param);
    if (comma == std::string_view::npos) break;
    params.remove_prefix(comma + 1);
  }
  return out;
}

// Gives how many values follow a parameter name in the vector calls. The name arrives as a double
// because Collect stores all numbers that way; enum values survive the round trip exactly.
int CountForParameterName(double pname) {
  switch (static_cast<GLenum>(pname)) {
    case GL_AMBIENT: case GL_DIFFUSE: case GL_SPECULAR: case GL_POSITION: case GL_EMISSION:
    case GL_AMBIENT_AND_DIFFUSE: case GL_FOG_COLOR: case GL_LIGHT_MODEL_AMBIENT:
    case GL_OBJECT_PLANE: case GL_EYE_PLANE: case GL_TEXTURE_ENV_COLOR:
    case GL_TEXTURE_BORDER_COLOR:
      return 4;
    case GL_SPOT_DIRECTION: case GL_POINT_DISTANCE_ATTENUATION_ARB: case GL_COLOR_INDEXES:
      return 3;
    // Anything not listed counts as a scalar, for example GL_SHININESS or GL_SPOT_CUTOFF.
    default:
      return 1;
  }
}

// Length of the input array at `index`, or 0 when it is not known.
int ArrayLength(std::string_view entry, std::size_t index, const std::vector<double>& args) {
  // Covers glLoadMatrixf, glMultMatrixf and their double forms, which all read a 4 by 4 matrix.
  if (entry.find("Matrix") != std::string_view::npos) return 16;
  if (entry == "glClipPlane") return 4;
  // The arguments are target, u1, u2, stride, order and points, so stride 3 with order 4 reads 12
  // floats.
  if (entry == "glMap1f" && index == 5) return static_cast<int>(args[3] * args[4]);  // stride x order
  if (entry == "glDeleteTextures") return static_cast<int>(args[0]);
  // glMap2f(target, u1, u2, ustride, uorder, v1, v2, vstride, vorder, points): the last
  // control point starts at (uorder - 1) ustride + (vorder - 1) vstride and is as long as
  // the smaller stride.
  if (entry == "glMap2f")
    return static_cast<int>((args[4] - 1) * args[3] + (args[8] - 1) * args[7] + std::min(args[3], args[7]));
  static const char* const withName[] = {"glLightfv",  "glMaterialfv", "glFogfv",
                                         "glLightModelfv", "glTexGenfv", "glTexGeniv",
                                         "glTexEnvfv", "glTexParameterfv",
                                         "glPointParameterfvARB"};
  // In these calls the parameter name stands just before the array. For glLightfv the array is
  // argument 2, and GL_POSITION in argument 1 gives 4 values.
  for (const char* n : withName)
    if (entry == n) return index > 0 ? CountForParameterName(args[index - 1]) : 1;
  // glColor4fv, glVertex3fv, glMultiTexCoord2fvARB, glColor4ubv: the digit before the type.
  std::string_view base = entry;
  // Without this, glMultiTexCoord2fvARB would match no suffix below; stripped, it ends in "fv"
  // with the digit 2 in front.
  if (EndsWith(base, "ARB")) base.remove_suffix(3);
  for (const char* suffix : {"fv", "dv", "iv", "ubv"})
    if (EndsWith(base, suffix)) {
      const std::size_t len = std::strlen(suffix);
      const char digit = base.size() > len ? base[base.size() - len - 1] : 0;
      // A character other than 1 to 4 proves nothing about the length, so the search goes on and
      // ends at 0, which MakeCall prints as "ptr".
      if (digit >= '1' && digit <= '4') return digit - '0';
    }
  return 0;
}

// Picks the cast from the type name that ParseParams stored. There is no bounds check, so i must
// stay below ArrayLength. Each listed type fits a double without loss; a type not listed reads as
// 0.
double Element(const void* p, std::string_view type, int i) {
  if (type == "GLfloat") return static_cast<const GLfloat*>(p)[i];
  if (type == "GLdouble") return static_cast<const GLdouble*>(p)[i];
  if (type == "GLint") return static_cast<const GLint*>(p)[i];
  if (type == "GLuint") return static_cast<const GLuint*>(p)[i];
  if (type == "GLubyte") return static_cast<const GLubyte*>(p)[i];
  return 0;
}

// Adds exactly one entry to both vectors for each argument, so index i means the same parameter in
// numbers, ptrs and the parsed kinds. A pointer leaves 0 in numbers, and a number leaves null in
// ptrs.
template <class T> void Collect(std::vector<double>& numbers, std::vector<const void*>& ptrs,
                                const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    numbers.push_back(0);
    // reinterpret_cast is needed because T may be a function pointer, as with the GLU callbacks.
    ptrs.push_back(reinterpret_cast<const void*>(value));
  } else {
    numbers.push_back(static_cast<double>(value));
    ptrs.push_back(nullptr);
  }
}

// Writes the call as source-like text and keeps its raw values. A light position gives
// "glLightfv(GL_LIGHT0, GL_POSITION, [0, 0, 1, 0])", with the two enum values and a 0 for the
// pointer in Args, and the four floats in Data.
TNuvGLCall MakeCall(const char* name, const std::vector<TParam>& params,
                 std::vector<double> numbers, const std::vector<const void*>& ptrs) {
  TNuvGLCall call;
  call.Name = name;
  call.Text = std::string(name) + "(";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) call.Text += ", ";
    // Surplus values take the kind of the last parameter, so params must not be empty when there
    // are any values.
    const TParam& p = i < params.size() ? params[i] : params.back();
    switch (p.Kind) {
      case TKind::Enum:
        call.Text += EnumArgText(name, i, static_cast<GLenum>(numbers[i]));
        break;
      case TKind::Bitfield:
        call.Text += BitfieldText(static_cast<GLbitfield>(numbers[i]));
        break;
      case TKind::Boolean:
        call.Text += numbers[i] != 0 ? "GL_TRUE" : "GL_FALSE";
        break;
      case TKind::InPointer: {
        // A null pointer is never measured or read. A length of 0 stands for both an unknown
        // length and an empty array, as in glDeleteTextures(0, p), and prints "ptr".
        const int n = ptrs[i] ? ArrayLength(name, i, numbers) : 0;
        if (!ptrs[i]) {
          call.Text += "null";
        } else if (n <= 0) {
          call.Text += "ptr";
        } else {
          call.Text += "[";
          for (int k = 0; k < n; ++k) {
            const double v = Element(ptrs[i], p.Element, k);
            // Data is one flat list: if a call has several input arrays, their elements follow
            // each other in argument order.
            call.Data.push_back(v);
            call.Text += (k ? ", " : "") + Number(v);
          }
          call.Text += "]";
        }
        break;
      }
      case TKind::OutPointer:
        // Only null or not is written, so the text does not change with addresses from run to run.
        call.Text += ptrs[i] ? "ptr" : "null";
        break;
      case TKind::Number: {
        // The last integer of these is an enum value in disguise (GL_LINEAR, GL_MODULATE).
        static const char* const enumParams[] = {"glTexEnvi", "glTexParameteri", "glTexGeni",
                                                 "glFogi", "glLightModeli"};
        // With this set, glFogi(GL_FOG_MODE, GL_LINEAR) shows the name of its last argument, while
        // small values such as 1 still print as numbers.
        bool asEnum = false;
        for (const char* e : enumParams)
          if (std::string_view(name) == e && i + 1 == numbers.size()) asEnum = true;
        const auto it = EnumMap().find(static_cast<GLenum>(numbers[i]));
        if (asEnum && numbers[i] >= 0x100 && it != EnumMap().end())
          call.Text += it->second;
        else
          call.Text += Number(numbers[i]);
        break;
      }
    }
  }
  call.Text += ")";
  // Moved only after the loop, because ArrayLength still reads earlier arguments while later ones
  // are being written.
  call.Args = std::move(numbers);
  return call;
}

// Shared end of the generic stubs; without a recorder it does nothing. The comma fold runs Collect
// strictly from left to right, which keeps the values in line with params.
template <class... A>
void Log(const char* name, const std::vector<TParam>& params, const A&... args) {
  if (!ActiveRecorder) return;
  std::vector<double> numbers;
  std::vector<const void*> ptrs;
  (Collect(numbers, ptrs, args), ...);
  ActiveRecorder->Record(MakeCall(name, params, std::move(numbers), ptrs));
}

// Generic stubs: log, answer the type's zero.
#define NUV_REC_STUB(ret, name, params, args)                         \
  ret Rec_##name params {                                             \
    static const std::vector<TParam> kinds = ParseParams(#params);    \
    std::apply([](const auto&... a) { Log(#name, kinds, a...); },     \
               std::make_tuple args);                                 \
    if constexpr (!std::is_void_v<ret>) return static_cast<ret>(0);    \
  }
// Each list expands to one Rec_ function per entry. The parameter list is parsed on the first call
// of that stub and kept in a function static, which the lambda can use without a capture. The args
// come with their own parentheses, so they complete the make_tuple call. Entries returning void
// skip the return through if constexpr.
NUV_GL_CORE_ENTRIES(NUV_REC_STUB)
NUV_GLU_ENTRIES(NUV_REC_STUB)
NUV_GLX_ENTRIES(NUV_REC_STUB)
NUV_GL_EXTENSION_ENTRIES(NUV_REC_STUB)
NUV_GLX_EXTENSION_ENTRIES(NUV_REC_STUB)
#undef NUV_REC_STUB

// ---------------------------------------------------------------------------------------
// Answering stubs: log through the generic stub, then answer.

TRecordingGL& R() { return *ActiveRecorder; }

// Copies the values stored for pname, converted to the type asked for, so one stored entry serves
// all four glGet variants. An unknown name or a null pointer writes nothing, and the caller's
// buffer keeps its old content. The buffer must have room for as many values as were stored.
template <class T> void Answer(GLenum pname, T* out) {
  const auto it = R().FValues.find(pname);
  if (it == R().FValues.end() || !out) return;
  for (std::size_t i = 0; i < it->second.size(); ++i) out[i] = static_cast<T>(it->second[i]);
}

void Ans_glGetIntegerv(GLenum p, GLint* v) { Rec_glGetIntegerv(p, v); Answer(p, v); }
void Ans_glGetFloatv(GLenum p, GLfloat* v) { Rec_glGetFloatv(p, v); Answer(p, v); }
void Ans_glGetDoublev(GLenum p, GLdouble* v) { Rec_glGetDoublev(p, v); Answer(p, v); }
void Ans_glGetBooleanv(GLenum p, GLboolean* v) { Rec_glGetBooleanv(p, v); Answer(p, v); }

// Returns null for a name without an entry. The pointer refers to the string inside the map, so it
// is good only until that entry is changed or the recorder is destroyed.
const GLubyte* StringAnswer(const std::map<GLenum, std::string>& table, GLenum name) {
  const auto it = table.find(name);
  return it == table.end() ? nullptr : reinterpret_cast<const GLubyte*>(it->second.c_str());
}
const GLubyte* Ans_glGetString(GLenum n) {
  Rec_glGetString(n);
  return StringAnswer(R().FStrings, n);
}
const GLubyte* Ans_gluGetString(GLenum n) {
  Rec_gluGetString(n);
  return StringAnswer(R().FGLUStrings, n);
}
const GLubyte* Ans_gluErrorString(GLenum error) {
  Rec_gluErrorString(error);
  // Stays in place for codes the switch does not list, so the result is never null.
  const char* text = "unknown error";
  switch (error) {
    case GL_NO_ERROR: text = "no error"; break;
    case GL_INVALID_ENUM: text = "invalid enumerant"; break;
    case GL_INVALID_VALUE: text = "invalid value"; break;
    case GL_INVALID_OPERATION: text = "invalid operation"; break;
    case GL_STACK_OVERFLOW: text = "stack overflow"; break;
    case GL_STACK_UNDERFLOW: text = "stack underflow"; break;
    case GL_OUT_OF_MEMORY: text = "out of memory"; break;
  }
  return reinterpret_cast<const GLubyte*>(text);
}

// Hands out queued errors from the oldest on, one per call, then GL_NO_ERROR. A caller that loops
// until GL_NO_ERROR therefore ends.
GLenum Ans_glGetError() {
  Rec_glGetError();
  if (R().FErrors.empty()) return GL_NO_ERROR;
  const GLenum e = R().FErrors.front();
  R().FErrors.erase(R().FErrors.begin());
  return e;
}

// Reserves a run of consecutive names: with FNextList at 5, a range of 3 registers 5, 6 and 7,
// returns 5 and leaves FNextList at 8. Deleting lists does not move the counter back, so old names
// are not handed out again.
GLuint Ans_glGenLists(GLsizei range) {
  Rec_glGenLists(range);
  if (range <= 0) return 0;
  const GLuint first = R().FNextList;
  for (GLsizei i = 0; i < range; ++i) R().FLists.insert(first + i);
  R().FNextList += range;
  return first;
}
void Ans_glDeleteLists(GLuint list, GLsizei range) {
  Rec_glDeleteLists(list, range);
  // Names that were never generated are ignored, and a zero or negative range erases nothing.
  for (GLsizei i = 0; i < range; ++i) R().FLists.erase(list + i);
}
GLboolean Ans_glIsList(GLuint list) {
  Rec_glIsList(list);
  return R().FLists.count(list) ? GL_TRUE : GL_FALSE;
}
void Ans_glGenTextures(GLsizei n, GLuint* names) {
  Rec_glGenTextures(n, names);
  for (GLsizei i = 0; i < n; ++i) {
    // The caller's array must hold n names. A name counts as a texture for glIsTexture from here
    // on, with no bind needed.
    names[i] = R().FNextTexture++;
    R().FTextures.insert(names[i]);
  }
}
void Ans_glDeleteTextures(GLsizei n, const GLuint* names) {
  // The names are logged as array data too, since ArrayLength takes their count from the first
  // argument.
  Rec_glDeleteTextures(n, names);
  for (GLsizei i = 0; i < n; ++i) R().FTextures.erase(names[i]);
}
GLboolean Ans_glIsTexture(GLuint t) {
  Rec_glIsTexture(t);
  return R().FTextures.count(t) ? GL_TRUE : GL_FALSE;
}
// Enabling is not counted: a single glDisable clears the capability however often it was enabled.
void Ans_glEnable(GLenum cap) { Rec_glEnable(cap); R().FEnabled.insert(cap); }
void Ans_glDisable(GLenum cap) { Rec_glDisable(cap); R().FEnabled.erase(cap); }
GLboolean Ans_glIsEnabled(GLenum cap) {
  Rec_glIsEnabled(cap);
  return R().FEnabled.count(cap) ? GL_TRUE : GL_FALSE;
}

// Distinct non-null handles for the GLU objects; never dereferenced by the stubs.
char GLUObjects[64];
// Shared by quadrics, tessellators and NURBS renderers, and not reset between recorders. Handles
// repeat after 64 objects, the 65th having the address of the first.
int NextGLUObject = 0;
template <class T> T* NewGLUObject() {
  return reinterpret_cast<T*>(&GLUObjects[NextGLUObject++ % 64]);
}
GLUquadric* Ans_gluNewQuadric() { Rec_gluNewQuadric(); return NewGLUObject<GLUquadric>(); }
GLUtesselator* Ans_gluNewTess() {
  Rec_gluNewTess();
  // Goes up on creation and down in Ans_gluDeleteTess, so a test can tell whether each tessellator
  // was deleted; FLiveNurbs works the same way for NURBS renderers.
  ++R().FLiveTess;
  return NewGLUObject<GLUtesselator>();
}
void Ans_gluDeleteTess(GLUtesselator* tess) {
  Rec_gluDeleteTess(tess);
  --R().FLiveTess;
}
GLUnurbs* Ans_gluNewNurbsRenderer() {
  Rec_gluNewNurbsRenderer();
  ++R().FLiveNurbs;
  return NewGLUObject<GLUnurbs>();
}
void Ans_gluDeleteNurbsRenderer(GLUnurbs* nurb) {
  Rec_gluDeleteNurbsRenderer(nurb);
  --R().FLiveNurbs;
}

// gluNurbsCurve with its arrays: the knots, then (knotCount - order) control points of
// `stride` floats, of which the first three are written (GL_MAP1_VERTEX_3).
void Ans_gluNurbsCurve(GLUnurbs* nurb, GLint knotCount, GLfloat* knots, GLint stride, GLfloat* control, GLint order,
                       GLenum type) {
  // Built by hand instead of through the generic stub, which would write these non-const arrays
  // only as "ptr".
  TNuvGLCall call;
  call.Name = "gluNurbsCurve";
  // Pointer arguments are 0 here, as Collect would leave them, so positions in Args match the
  // parameters.
  call.Args = {0, double(knotCount), 0, double(stride), 0, double(order), double(type)};
  (void)nurb;
  std::string k, c;
  // Null knots leave "[]" in the text and nothing in Data; the control points below are treated
  // the same way.
  for (GLint i = 0; knots && i < knotCount; ++i) {
    call.Data.push_back(knots[i]);
    k += (i ? ", " : "") + Number(knots[i]);
  }
  // Eight knots with order 4 give 4 control points, so Data holds 8 knots followed by 12
  // coordinates.
  const GLint points = knotCount - order;
  for (GLint i = 0; control && i < points; ++i)
    for (GLint j = 0; j < 3; ++j) {
      call.Data.push_back(control[i * stride + j]);
      c += (i || j ? ", " : "") + Number(control[i * stride + j]);
    }
  call.Text = "gluNurbsCurve(ptr, " + std::to_string(knotCount) + ", [" + k + "], " + std::to_string(stride) + ", [" +
              c + "], " + std::to_string(order) + ", " + GLEnumText(type) + ")";
  R().Record(std::move(call));
}

// The real tessellator behind recording stubs.
struct TRealTess {
  // Set only once every entry below has been loaded, so a non-null value also means that the
  // pointers are ready.
  void* Library = nullptr;
  // Taking the types from the GL table keeps these pointers in step with the signatures the stubs
  // replace.
  decltype(TOpenGLTable::gluNewTess) NewTess = nullptr;
  decltype(TOpenGLTable::gluDeleteTess) DeleteTess = nullptr;
  decltype(TOpenGLTable::gluTessCallback) TessCallback = nullptr;
  decltype(TOpenGLTable::gluTessNormal) TessNormal = nullptr;
  decltype(TOpenGLTable::gluTessProperty) TessProperty = nullptr;
  decltype(TOpenGLTable::gluTessBeginPolygon) BeginPolygon = nullptr;
  decltype(TOpenGLTable::gluTessBeginContour) BeginContour = nullptr;
  decltype(TOpenGLTable::gluTessVertex) Vertex = nullptr;
  decltype(TOpenGLTable::gluTessEndContour) EndContour = nullptr;
  decltype(TOpenGLTable::gluTessEndPolygon) EndPolygon = nullptr;
};
// Outlives any single recorder, so the library is loaded at most once successfully in a run.
TRealTess RealTess;

GLUtesselator* Real_gluNewTess() {
  Rec_gluNewTess();
  GLUtesselator* tess = RealTess.NewTess();
  // Creation can fail in the library, and a null result must not be counted as live.
  if (tess) ++R().FLiveTess;
  return tess;
}
void Real_gluDeleteTess(GLUtesselator* t) {
  Rec_gluDeleteTess(t);
  RealTess.DeleteTess(t);
  --R().FLiveTess;
}
// The callback goes to the library unchanged, so it runs the client's own code; whatever that code
// calls through the GL table is recorded too.
void Real_gluTessCallback(GLUtesselator* t, GLenum which, _GLUfuncptr f) {
  Rec_gluTessCallback(t, which, f);
  RealTess.TessCallback(t, which, f);
}
void Real_gluTessNormal(GLUtesselator* t, GLdouble x, GLdouble y, GLdouble z) {
  Rec_gluTessNormal(t, x, y, z);
  RealTess.TessNormal(t, x, y, z);
}
void Real_gluTessProperty(GLUtesselator* t, GLenum which, GLdouble value) {
  Rec_gluTessProperty(t, which, value);
  RealTess.TessProperty(t, which, value);
}
void Real_gluTessBeginPolygon(GLUtesselator* t, GLvoid* data) {
  Rec_gluTessBeginPolygon(t, data);
  RealTess.BeginPolygon(t, data);
}
void Real_gluTessBeginContour(GLUtesselator* t) {
  Rec_gluTessBeginContour(t);
  RealTess.BeginContour(t);
}
// Logs the coordinates by value, which the generic stub would not do for a non-const pointer.
// location must point to three doubles. All three arguments are pointers, hence the zeros in Args.
void Real_gluTessVertex(GLUtesselator* t, GLdouble* location, GLvoid* data) {
  TNuvGLCall call;
  call.Name = "gluTessVertex";
  call.Args = {0, 0, 0};
  call.Data = {location[0], location[1], location[2]};
  call.Text = "gluTessVertex(ptr, [" + Number(location[0]) + ", " + Number(location[1]) + ", " + Number(location[2]) +
              "], " + (data ? "ptr" : "null") + ")";
  R().Record(std::move(call));
  RealTess.Vertex(t, location, data);
}
void Real_gluTessEndContour(GLUtesselator* t) {
  Rec_gluTessEndContour(t);
  RealTess.EndContour(t);
}
// Logging comes before the real call, so GL calls that callbacks make during tessellation appear
// after gluTessEndPolygon in the log.
void Real_gluTessEndPolygon(GLUtesselator* t) {
  Rec_gluTessEndPolygon(t);
  RealTess.EndPolygon(t);
}

// FBConfigs are numbered from 1 and handed out in an array of malloc'ed memory, which the
// caller releases with XFree (that is free).
GLXFBConfig* Ans_glXChooseFBConfig(Display* dpy, int screen, const int* attribs, int* n) {
  Rec_glXChooseFBConfig(dpy, screen, attribs, n);
  std::vector<int> list;
  // The list is made of name and value pairs ended by a zero name. Stepping by two tests only
  // names, so a value of 0 does not end it early. The ending zero is not passed on, and null
  // attribs give an empty list.
  for (const int* a = attribs; a && *a; a += 2) {
    list.push_back(a[0]);
    list.push_back(a[1]);
  }
  // Without a chooser there are no configs: the caller gets a count of 0 and a null result.
  const int count = R().FBConfigChooser ? R().FBConfigChooser(list) : 0;
  *n = count;
  if (count <= 0) return nullptr;
  auto* configs = static_cast<GLXFBConfig*>(std::malloc(sizeof(GLXFBConfig) * count));
  // Counting from 1 keeps the first handle from being null; Ans_glXGetFBConfigAttrib subtracts the
  // 1 again to get the index.
  for (int i = 0; i < count; ++i) configs[i] = reinterpret_cast<GLXFBConfig>(std::intptr_t(i + 1));
  return configs;
}
int Ans_glXGetFBConfigAttrib(Display* dpy, GLXFBConfig config, int attribute, int* value) {
  Rec_glXGetFBConfigAttrib(dpy, config, attribute, value);
  const int index = static_cast<int>(reinterpret_cast<std::intptr_t>(config)) - 1;
  *value = R().FBConfigAttrib ? R().FBConfigAttrib(index, attribute) : 0;
  // Zero is Success in Xlib, so the query succeeds even when no FBConfigAttrib is set.
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::string GLEnumText(GLenum value) {
  // Has no context, so small values are not named: 1 gives "0x0001", where EnumArgText would give
  // a primitive, a blend factor or "1".
  const auto it = EnumMap().find(value);
  return it != EnumMap().end() ? it->second : Hex(value);
}

TRecordingGL* TRecordingGL::Active() { return ActiveRecorder; }

TRecordingGL::TRecordingGL() {
  // A second recorder would save the first one's stubs as the original table, and its destructor
  // would clear the shared pointer.
  NUV_ASSERT_MSG(!ActiveRecorder, "One recording GL at a time");
  FSavedTable = GL;
  // The destructor restores these by index, so both orders must change together, along with the
  // array size.
  const bool versions[8] = {OpenGLVersion1_0, OpenGLVersion1_1, OpenGLVersion1_2,
                            OpenGLVersion1_3, GLUVersion1_1,   GLUVersion1_2,
                            GLUVersion1_3,    GLXVersion1_3};
  std::copy(std::begin(versions), std::end(versions), FSavedVersions);
  FSavedExt = GLExt;
  FSavedGLUExt = GLUExt;
  FSavedGLXExt = GLXExt;
  // Set before the stubs go into the table, so they find a recorder from the first call on.
  ActiveRecorder = this;

// Gives the entries of all five lists a logging stub. The answering stubs must be assigned after
// this, or they would be overwritten.
#define NUV_REC_INSTALL(ret, name, params, args) GL.name = &Rec_##name;
  NUV_GL_CORE_ENTRIES(NUV_REC_INSTALL)
  NUV_GLU_ENTRIES(NUV_REC_INSTALL)
  NUV_GLX_ENTRIES(NUV_REC_INSTALL)
  NUV_GL_EXTENSION_ENTRIES(NUV_REC_INSTALL)
  NUV_GLX_EXTENSION_ENTRIES(NUV_REC_INSTALL)
#undef NUV_REC_INSTALL
  GL.glGetIntegerv = &Ans_glGetIntegerv;
  GL.glGetFloatv = &Ans_glGetFloatv;
  GL.glGetDoublev = &Ans_glGetDoublev;
  GL.glGetBooleanv = &Ans_glGetBooleanv;
  GL.glGetString = &Ans_glGetString;
  GL.gluGetString = &Ans_gluGetString;
  GL.gluErrorString = &Ans_gluErrorString;
  GL.glGetError = &Ans_glGetError;
  GL.glGenLists = &Ans_glGenLists;
  GL.glDeleteLists = &Ans_glDeleteLists;
  GL.glIsList = &Ans_glIsList;
  GL.glGenTextures = &Ans_glGenTextures;
  GL.glDeleteTextures = &Ans_glDeleteTextures;
  GL.glIsTexture = &Ans_glIsTexture;
  GL.glEnable = &Ans_glEnable;
  GL.glDisable = &Ans_glDisable;
  GL.glIsEnabled = &Ans_glIsEnabled;
  GL.gluNewQuadric = &Ans_gluNewQuadric;
  GL.gluNewTess = &Ans_gluNewTess;
  GL.gluNewNurbsRenderer = &Ans_gluNewNurbsRenderer;
  GL.gluDeleteTess = &Ans_gluDeleteTess;
  GL.gluDeleteNurbsRenderer = &Ans_gluDeleteNurbsRenderer;
  GL.gluNurbsCurve = &Ans_gluNurbsCurve;
  GL.glXChooseFBConfig = &Ans_glXChooseFBConfig;
  GL.glXGetFBConfigAttrib = &Ans_glXGetFBConfigAttrib;

  // Starting answers for the glGet calls, which a test can replace through SetInteger, SetFloat
  // and SetString.
  FValues[GL_MAX_LIGHTS] = {8};
  FValues[GL_MAX_TEXTURE_SIZE] = {2048};
  FValues[GL_MAX_TEXTURE_UNITS_ARB] = {4};
  FStrings[GL_VERSION] = "1.5 Recording";
  FStrings[GL_VENDOR] = "Nuv";
  FStrings[GL_RENDERER] = "Recording GL";
  FStrings[GL_EXTENSIONS] = "";
  FGLUStrings[GLU_VERSION] = "1.3";
  FGLUStrings[GLU_EXTENSIONS] = "";
}

TRecordingGL::~TRecordingGL() {
  // Restoring the whole table also removes the tessellator stubs that UseRealTessellator may have
  // installed.
  GL = FSavedTable;
  OpenGLVersion1_0 = FSavedVersions[0];
  OpenGLVersion1_1 = FSavedVersions[1];
  OpenGLVersion1_2 = FSavedVersions[2];
  OpenGLVersion1_3 = FSavedVersions[3];
  GLUVersion1_1 = FSavedVersions[4];
  GLUVersion1_2 = FSavedVersions[5];
  GLUVersion1_3 = FSavedVersions[6];
  GLXVersion1_3 = FSavedVersions[7];
  GLExt = FSavedExt;
  GLUExt = FSavedGLUExt;
  GLXExt = FSavedGLXExt;
  // Cleared so that the next recorder passes the assertion in the constructor.
  ActiveRecorder = nullptr;
}

void TRecordingGL::Record(TNuvGLCall call) { FCalls.push_back(std::move(call)); }

// Returns false, with the GL table unchanged, if the library or one of its entries cannot be
// loaded. Call it before the tested code creates a tessellator: handles from Ans_gluNewTess are
// only addresses in GLUObjects and must not reach the real library.
bool TRecordingGL::UseRealTessellator() {
  if (!RealTess.Library) {
    // Kept for the whole run: the tessellator needs no context, only the library's code.
    void* library = dlopen("libGLU.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    // Deduces the pointer type from the field, so each dlsym result is cast to the right
    // signature.
    const auto load = [&](auto& entry, const char* name) {
      entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
      return entry != nullptr;
    };
    if (!(load(RealTess.NewTess, "gluNewTess") && load(RealTess.DeleteTess, "gluDeleteTess") &&
          load(RealTess.TessCallback, "gluTessCallback") && load(RealTess.TessNormal, "gluTessNormal") &&
          load(RealTess.TessProperty, "gluTessProperty") && load(RealTess.BeginPolygon, "gluTessBeginPolygon") &&
          load(RealTess.BeginContour, "gluTessBeginContour") && load(RealTess.Vertex, "gluTessVertex") &&
          load(RealTess.EndContour, "gluTessEndContour") && load(RealTess.EndPolygon, "gluTessEndPolygon"))) {
      // Library is still null here, so the next call loads everything again, and the stubs that
      // use the partly filled fields are not installed.
      dlclose(library);
      return false;
    }
    RealTess.Library = library;
  }
  // Done on every successful call, not just the first, because each recorder's destructor puts the
  // old table back.
  GL.gluNewTess = &Real_gluNewTess;
  GL.gluDeleteTess = &Real_gluDeleteTess;
  GL.gluTessCallback = &Real_gluTessCallback;
  GL.gluTessNormal = &Real_gluTessNormal;
  GL.gluTessProperty = &Real_gluTessProperty;
  GL.gluTessBeginPolygon = &Real_gluTessBeginPolygon;
  GL.gluTessBeginContour = &Real_gluTessBeginContour;
  GL.gluTessVertex = &Real_gluTessVertex;
  GL.gluTessEndContour = &Real_gluTessEndContour;
  GL.gluTessEndPolygon = &Real_gluTessEndPolygon;
  return true;
}

TStrings TRecordingGL::Texts() const {
  TStrings out;
  for (const auto& c : FCalls) out.push_back(c.Text);
  return out;
}

// Keeps the order in which the calls were made, not the order of names.
TStrings TRecordingGL::Texts(std::initializer_list<std::string_view> names) const {
  TStrings out;
  for (const auto& c : FCalls)
    for (std::string_view n : names)
      if (c.Name == n) {
        out.push_back(c.Text);
        // Stops a call from being listed twice when names contains a duplicate.
        break;
      }
  return out;
}

int TRecordingGL::Count(std::string_view name) const {
  int n = 0;
  for (const auto& c : FCalls) n += c.Name == name;
  return n;
}

// nth counts from zero and goes down only on calls with a matching name, so Find("glBegin", 1)
// gives the second glBegin. The result is null when there are too few, and otherwise points into
// FCalls, so it must not outlive the recorder.
const TNuvGLCall* TRecordingGL::Find(std::string_view name, int nth) const {
  for (const auto& c : FCalls)
    if (c.Name == name && nth-- == 0) return &c;
  return nullptr;
}

// Compares the whole text, so the argument must be spelled as MakeCall writes it, including ", "
// between arguments and %g numbers.
bool TRecordingGL::Contains(std::string_view text) const {
  for (const auto& c : FCalls)
    if (c.Text == text) return true;
  return false;
}

std::string TRecordingGL::Dump() const {
  std::string out;
  for (const auto& c : FCalls) out += c.Text + "\n";
  return out;
}

// Replaces all values for pname. SetFloat writes to the same table, so the later of the two calls
// decides the answer.
void TRecordingGL::SetInteger(GLenum pname, std::vector<GLint> values) {
  FValues[pname] = std::vector<double>(values.begin(), values.end());
}
void TRecordingGL::SetFloat(GLenum pname, std::vector<GLfloat> values) {
  FValues[pname] = std::vector<double>(values.begin(), values.end());
}
void TRecordingGL::SetString(GLenum name, std::string text) { FStrings[name] = std::move(text); }
void TRecordingGL::SetGLUString(GLenum name, std::string text) {
  FGLUStrings[name] = std::move(text);
}
