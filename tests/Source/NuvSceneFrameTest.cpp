// The scene buffer's frame, cameras and fog through the recording GL: exact calls and the
// numbers they carry, computed here from the formulas rather than read back from the engine.
#include "NuvScene.h"

#include <cmath>
#include <gtest/gtest.h>

#include "MessageOf.h"
#include "NullContext.h"
#include "RecordingGL.h"
#include "XOpenGL.h"

namespace {

// A buffer with a null context and a camera at (0, 0, 10) looking down -Z.
struct FrameFixture : ::testing::Test {
  FrameFixture() {
    OpenGLVersion1_1 = true;
    RegisterNullContextClass();
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, 10);
    buffer.SetViewport(0, 0, 483, 462);
    buffer.CreateContext(TNuvDevice{}, true);
    buffer.SetCamera(camera);
  }
  ~FrameFixture() override {
    TNuvSceneBuffer::PerformanceCounter = FSavedCounter;
    TNuvSceneBuffer::PerformanceFrequency = FSavedFrequency;
  }
  TRecordingGL gl;
  TNuvScene scene{nullptr};
  TNuvSceneBuffer buffer{nullptr};
  TNuvCamera* camera = nullptr;

private:
  std::function<std::int64_t()> FSavedCounter = TNuvSceneBuffer::PerformanceCounter;
  std::int64_t FSavedFrequency = TNuvSceneBuffer::PerformanceFrequency;
};

// ---------------------------------------------------------------------------------------
// Frame statistics

TEST_F(FrameFixture, FramesPerSecondAtAnyCounterFrequencyAndLength) {
  struct Case {
    const char* name;
    std::int64_t frequency, ticksPerFrame;
    int frames;
    float fps;
  };
  const Case cases[] = {
      {"1 MHz, two frames", 1000000, 1000, 2, 1000},
      // 100 ms frames of a nanosecond counter: the total passes 2^32 ticks after 43 frames.
      {"1 GHz, 6 seconds", 1000000000, 100000000, 60, 10},
      {"1 GHz, one frame of 5 seconds", 1000000000, 5000000000, 2, 0.2f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t now = 123456789;
    TNuvSceneBuffer::PerformanceCounter = [&] { return now; };
    TNuvSceneBuffer::PerformanceFrequency = c.frequency;
    buffer.ResetFrameStatistics();
    for (int i = 0; i < c.frames; ++i, now += c.ticksPerFrame) buffer.Render();
    EXPECT_EQ(buffer.FrameCount(), c.frames);
    EXPECT_FLOAT_EQ(buffer.FramesPerSecond(), c.fps);
  }
}

// ---------------------------------------------------------------------------------------
// Frame start

TEST_F(FrameFixture, EveryFrameReReadsTheSingleUnitTexCoordEntries) {
  buffer.Render();
  ASSERT_EQ(TexCoordMapping(), mtcmMain);
  // A table loaded again since the last frame: the entries must follow it.
  static int calls = 0;
  GL.glTexCoord2f = [](GLfloat, GLfloat) { ++calls; };
  buffer.Render();
  EXPECT_EQ(TexCoordMapping(), mtcmMain);
  calls = 0;
  MtTexCoord2f(0.25f, 0.5f);
  EXPECT_EQ(calls, 1);
}

}  // namespace
