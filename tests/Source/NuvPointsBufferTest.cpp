// How a dense cloud is drawn on the driver the flags and the renderer describe, pinned on the
// recording GL: from a buffer object uploaded once per change where the driver rasterises
// on the graphics card, from client arrays where it offers no buffer objects, reduced where
// it rasterises on the CPU.
#include <gtest/gtest.h>

#include <Nuv/NuvContext.h>
#include <Nuv/NuvPoints.h>
#include "NullContext.h"
#include "Private/NuvPointsReduction.h"
#include "RecordingGL.h"

using namespace nuv;

// The table pairs lookalike names so that a match on too little fails: both D3D12 rows share a
// prefix and differ only in the adapter, and the Radeon row mentions LLVM 15.0.6 just as llvmpipe
// does, yet expects false.
TEST(NuvPointsBuffer, RenderersThatRasteriseOnTheCpuAreKnownByName) {
  const struct {
    const char* Renderer;
    bool Software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa X11 swrast", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"D3D12 (NVIDIA GeForce RTX 3060)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    // Only the trace text replaces the null name; the call below still receives null, so an absent
    // name has to be accepted and counts as not software, like the empty one.
    SCOPED_TRACE(c.Renderer ? c.Renderer : "(none)");
    EXPECT_EQ(RasterisesInSoftware(c.Renderer), c.Software);
  }
}

TEST(NuvPointsBuffer, ADenseCloudIsDrawnFromABufferWhereTheDriverRasterisesOnTheCard) {
  const struct {
    const char* Name;
    const char* Renderer;
    const char* Version;
    const char* Extensions;
    const char* Bind;  // the entry that binds the buffer; null: no buffer
  } cases[] = {
      {"a graphics card with OpenGL 1.5", "Recording GL", "1.5 Recording", "", "glBindBuffer"},
      {"a graphics card with the extension only", "Recording GL", "1.4 Recording", "GL_ARB_vertex_buffer_object",
       "glBindBufferARB"},
      {"a graphics card without buffer objects", "Recording GL", "1.4 Recording", "", nullptr},
      {"llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 Mesa", "GL_ARB_vertex_buffer_object", nullptr},
      {"softpipe", "softpipe", "4.5 Mesa", "GL_ARB_vertex_buffer_object", nullptr},
  };
  // Each row runs the capability detection again under another version string, so the flag is kept
  // here and put back after the loop for the tests that follow.
  const bool version15 = OpenGLVersion1_5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingGL gl;
    // The three strings have to be in place before DetectGLCapabilities reads them; a row changed
    // after that call would be judged by the previous answers.
    gl.SetString(GL_RENDERER, c.Renderer);
    gl.SetString(GL_VERSION, c.Version);
    gl.SetString(GL_EXTENSIONS, c.Extensions);
    DetectGLCapabilities();
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer. It restarts at 7 in each row, which makes 7 the name of the first buffer
    // in the bind checks.
    static GLuint nextName;
    nextName = 7;
    const auto generate = [](GLsizei n, GLuint* names) {
      for (GLsizei i = 0; i < n; ++i) names[i] = nextName++;
    };
    GL.glGenBuffers = generate;
    GL.glGenBuffersARB = generate;
    TNullContext context;
    context.CreateOnDevice({});
    context.Activate();
    {
      // The inner block ends the life of the points while the context is still active, so the
      // check after it sees the handles once the points are gone.
      TNuvPoints points(nullptr);
      points.SetSize(4);
      // Five points exceed this limit of 2, yet the drawn count expected below is 5 in every row,
      // software renderers included.
      points.SetReduceAbove(2);
      for (int i = 0; i < 5; ++i) {
        points.Positions()->Add(TAffineVector{float(i), 0, 0});
        points.Colors()->Add(TVector{0.1f * i, 0.5f, 1, 1});
      }
      TRenderContextInfo rci{};
      points.EmitGeometry(rci);
      EXPECT_EQ(points.Buffered(), c.Bind != nullptr);
      EXPECT_EQ(points.DrawnCount(), 5);
      EXPECT_TRUE(gl.Contains("glDrawArrays(GL_POINTS, 0, 5)")) << gl.Dump();
      if (!c.Bind) {
        EXPECT_EQ(gl.Count("glBindBuffer") + gl.Count("glBindBufferARB"), 0) << gl.Dump();
        EXPECT_EQ(gl.Count("glGenBuffers") + gl.Count("glGenBuffersARB"), 0);
      } else {
        // Cuts the 12 characters of glBindBuffer off the entry name: glBindBufferARB leaves ARB
        // and so glBufferDataARB, while the core entry leaves nothing and gives glBufferData.
        const std::string suffix = std::string(c.Bind).substr(std::string_view("glBindBuffer").size());
        const std::string data = "glBufferData" + suffix, subData = "glBufferSubData" + suffix;
        // Bound, filled (positions, then colours), pointed into and unbound before the draw.
        ASSERT_EQ(gl.Count(c.Bind), 2) << gl.Dump();
        EXPECT_EQ(gl.Find(c.Bind, 0)->Args[1], 7);
        EXPECT_EQ(gl.Find(c.Bind, 1)->Args[1], 0);
        ASSERT_EQ(gl.Count(data), 1);
        // A position is three floats (12 bytes) and a colour four (16), so the store takes 60 + 80
        // = 140 bytes, with the colours starting at offset 60.
        EXPECT_EQ(gl.Find(data)->Args[1], 5 * 12 + 5 * 16);
        EXPECT_EQ(gl.Find(data)->Args[3], GL_STATIC_DRAW);
        ASSERT_EQ(gl.Count(subData), 2);
        EXPECT_EQ(gl.Find(subData, 0)->Args[1], 0);
        EXPECT_EQ(gl.Find(subData, 0)->Args[2], 5 * 12);
        EXPECT_EQ(gl.Find(subData, 1)->Args[1], 5 * 12);
        EXPECT_EQ(gl.Find(subData, 1)->Args[2], 5 * 16);
        const std::string bind = c.Bind;
        // The first colour pointer is set before the bind and so refers to client memory. With the
        // buffer bound, null means offset 0 for positions and the second colour pointer is an
        // offset. Unbinding before the draw is harmless, since OpenGL ties each pointer to the
        // buffer bound when it was set.
        EXPECT_EQ(gl.Texts({c.Bind, "glVertexPointer", "glColorPointer", "glDrawArrays"}),
                  (TStrings{"glColorPointer(4, GL_FLOAT, 0, ptr)", bind + "(0x8892, 7)",
                            "glVertexPointer(3, GL_FLOAT, 0, null)", "glColorPointer(4, GL_FLOAT, 0, ptr)",
                            bind + "(0x8892, 0)", "glDrawArrays(GL_POINTS, 0, 5)"}));
        EXPECT_EQ(gl.Count("glLockArraysEXT"), 0);
        // The next frame draws the buffer as it is; after GeometryChanged it is filled again.
        gl.Clear();
        points.EmitGeometry(rci);
        EXPECT_TRUE(points.Buffered());
        EXPECT_EQ(gl.Count(data), 0);
        EXPECT_EQ(gl.Count(subData), 0);
        EXPECT_EQ(gl.Find(c.Bind, 0)->Args[1], 7) << "the same buffer";
        points.GeometryChanged();
        gl.Clear();
        points.EmitGeometry(rci);
        EXPECT_EQ(gl.Count(data), 1);
        EXPECT_EQ(gl.Count(subData), 2);
        // The refill reused the first buffer; a second handle here would mean that each geometry
        // change creates another one.
        EXPECT_EQ(context.OwnedHandles().size(), 1u);
      }
    }
    EXPECT_TRUE(context.OwnedHandles().empty()) << "the buffer goes with its points";
    context.Deactivate();
  }
  OpenGLVersion1_5 = version15;
}
