// Dense point clouds drawn from a buffer object, and the choice of how a dense cloud is
// drawn on the running driver.
#include "Private/NuvPointsReduction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "OpenGL12Calls.h"

namespace nuv {

TDensePointsPath& DensePointsPath() {
  static TDensePointsPath path = [] {
    const char* value = std::getenv("NUV_DENSE_POINTS");
    if (!value) return TDensePointsPath::Auto;
    if (std::strcmp(value, "select") == 0) return TDensePointsPath::Select;
    if (std::strcmp(value, "buffer") == 0) return TDensePointsPath::Buffer;
    if (std::strcmp(value, "arrays") == 0) return TDensePointsPath::Arrays;
    return TDensePointsPath::Auto;
  }();
  return path;
}

bool RasterisesInSoftware(const char* renderer) {
  if (!renderer) return false;
  // Gallium's llvmpipe and softpipe, Mesa's classic software rasteriser, and the WARP
  // rasteriser behind Mesa's D3D12 driver.
  for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast", "Basic Render Driver"})
    if (std::strstr(renderer, name)) return true;
  return false;
}

bool TNuvPoints::BindPointsBuffer(int n, bool perPoint) {
  const TNuvBufferObjectCommands commands = BufferObjectCommands();
  TNuvContext* current = CurrentContext();
  if (!commands || !current || n <= 0) return false;
  if (!FBuffer) FBuffer = std::make_unique<TNuvPointsBuffer>();
  TNuvPointsBuffer& b = *FBuffer;
  // A buffer of a context that does not share its objects with this one is no name here.
  if (TNuvContext* owner = b.Handle.OwnerContext(); b.Handle.Handle() != 0 && owner != current) {
    const auto& group = current->SharedContexts();
    if (std::find(group.begin(), group.end(), owner) == group.end()) b.Handle.Release();
  }
  if (b.Handle.Handle() == 0) {
    b.Handle.Allocate();
    b.Stale = true;
    if (b.Handle.Handle() == 0) return false;
  }
  const GLsizeiptr positionBytes = static_cast<GLsizeiptr>(n) * sizeof(TAffineVector);
  const GLsizeiptr colorBytes = perPoint ? static_cast<GLsizeiptr>(n) * sizeof(TVector) : 0;
  commands.BindBuffer(GL_ARRAY_BUFFER, b.Handle.Handle());
  if (b.Stale || b.Count != n || b.PerPoint != perPoint) {
    // One store for both lists, written whole: the driver may drop the old contents.
    commands.BufferData(GL_ARRAY_BUFFER, positionBytes + colorBytes, nullptr, GL_STATIC_DRAW);
    if (glGetError() == GL_OUT_OF_MEMORY) {
      commands.BindBuffer(GL_ARRAY_BUFFER, 0);
      b.Handle.Release();
      return false;
    }
    commands.BufferSubData(GL_ARRAY_BUFFER, 0, positionBytes, FPositions->List());
    if (perPoint) commands.BufferSubData(GL_ARRAY_BUFFER, positionBytes, colorBytes, FColors->List());
    b.Stale = false;
    b.Count = n;
    b.PerPoint = perPoint;
  }
  // The arrays keep the buffer they were pointed into; the binding goes back at once, so
  // that client arrays set later point into client memory as everywhere else.
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  if (perPoint) glColorPointer(4, GL_FLOAT, 0, reinterpret_cast<const GLvoid*>(positionBytes));
  commands.BindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

}  // namespace nuv
