// Immediate-mode geometry recorded by the recording GL (RecordingGL.h), replayed into
// primitives: each vertex with the texture coordinate and normal current when it was sent.
//
//   object.EmitGeometry(rci);
//   const auto prims = RecordedPrimitives(gl);   // one per glBegin
//   EXPECT_EQ(prims[0].Vertices[2].P.X, 1);
#pragma once

#include <vector>

#include <Nuv/Geometry.h>
#include "RecordingGL.h"

struct TRecordedVertex {
  float S, T;
  nuv::TAffineVector N, P;
};

struct TRecordedPrimitive {
  GLenum Mode;
  std::vector<TRecordedVertex> Vertices;
};

/// glBegin opens a primitive; glTexCoord2f(v), glNormal3f(v) set the current values;
/// glVertex2f, glVertex3f(v) add a vertex (z = 0 for the two-component form).
inline std::vector<TRecordedPrimitive> RecordedPrimitives(const TRecordingGL& gl) {
  const auto f = [](double v) { return static_cast<float>(v); };
  std::vector<TRecordedPrimitive> out;
  float s = 0, t = 0;
  nuv::TAffineVector n{};
  for (const TNuvGLCall& c : gl.Calls()) {
    if (c.Name == "glBegin") {
      out.push_back({static_cast<GLenum>(c.Args[0]), {}});
    } else if (c.Name == "glTexCoord2f" || c.Name == "glTexCoord2fv") {
      const std::vector<double>& v = c.Name == "glTexCoord2f" ? c.Args : c.Data;
      s = f(v[0]);
      t = f(v[1]);
    } else if (c.Name == "glNormal3f" || c.Name == "glNormal3fv") {
      const std::vector<double>& v = c.Name == "glNormal3f" ? c.Args : c.Data;
      n = {f(v[0]), f(v[1]), f(v[2])};
    } else if (c.Name == "glVertex3f" || c.Name == "glVertex3fv" || c.Name == "glVertex2f") {
      const std::vector<double>& v = c.Name == "glVertex3fv" ? c.Data : c.Args;
      const nuv::TAffineVector p{f(v[0]), f(v[1]), v.size() > 2 ? f(v[2]) : 0.0f};
      if (!out.empty()) out.back().Vertices.push_back({s, t, n, p});
    }
  }
  return out;
}
