// Vector, matrix and quaternion value types and the free functions over them.
// Row vectors (v' = v * M), translation in row 3, memory order handed to OpenGL unchanged.
#pragma once

#include <cstdint>

/// Three singles: points and directions with implicit w, normals, Euler triples, scales.
struct TAffineVector {
  float X = 0, Y = 0, Z = 0;
  float& operator[](int i) { return (&X)[i]; }
  const float& operator[](int i) const { return (&X)[i]; }
};

/// Four singles: homogeneous points (w = 1), directions (w = 0), RGBA colours.
struct alignas(16) TVector {
  float X = 0, Y = 0, Z = 0, W = 0;
  float& operator[](int i) { return (&X)[i]; }
  const float& operator[](int i) const { return (&X)[i]; }
};

/// Four rows; element [r][c] is row r, column c, stored row after row.
struct TMatrix {
  TVector V[4];
  TVector& operator[](int r) { return V[r]; }
  const TVector& operator[](int r) const { return V[r]; }
};

/// Texture coordinates.
struct TTexPoint {
  float S = 0, T = 0;
};

/// Three doubles, for the few places that hand double-precision vertices on.
struct TAffineDoubleVector {
  double X = 0, Y = 0, Z = 0;
};

/// Rotation: imaginary part followed by the real part.
struct TQuat {
  TAffineVector ImagPart;
  float RealPart = 1;
};

static_assert(sizeof(TAffineVector) == 12 && sizeof(TVector) == 16 && sizeof(TMatrix) == 64);
static_assert(sizeof(TTexPoint) == 8 && sizeof(TQuat) == 16);
