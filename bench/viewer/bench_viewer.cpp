// One lit sphere per frame: the engine (TNuvMemoryViewer) against a minimal hand-written
// GLX program that keeps its context current and issues the same OpenGL calls into a
// pbuffer of the same size. Both go through the same dlopen'ed libGL. Each frame ends with
// glFinish so the rasteriser's work is inside the measurement. The two alternate in rounds;
// the medians of the per-frame wall and main-thread CPU times are compared, with the
// context bound per frame on both sides and kept current on both sides.
#include "BenchGoals.h"
#include "BenchTiming.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvScene.h>
#include "OpenGL12Calls.h"

#include <GL/glxtokens.h>
#include <X11/Xlib.h>

using namespace nuv;

namespace {

// The goals this run checks (BenchGoals.h): a missed one fails the run.
TBenchGoals Goals;

constexpr int Slices = 48, Stacks = 24;
constexpr float Radius = 1.5f;
constexpr float CameraZ = 6;

// The sphere both sides compile into a display list.
void EmitSphere() {
  for (int j = 0; j < Stacks; ++j) {
    const float a0 = static_cast<float>(M_PI) * j / Stacks, a1 = static_cast<float>(M_PI) * (j + 1) / Stacks;
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i <= Slices; ++i) {
      const float b = 2 * static_cast<float>(M_PI) * i / Slices;
      for (float a : {a0, a1}) {
        const float x = std::sin(a) * std::cos(b), y = std::cos(a), z = -std::sin(a) * std::sin(b);
        glNormal3f(x, y, z);
        glVertex3f(Radius * x, Radius * y, Radius * z);
      }
    }
    glEnd();
  }
}

class TBenchSphere : public TNuvSceneObject {
public:
  using TNuvSceneObject::TNuvSceneObject;
  void EmitGeometry(TRenderContextInfo&) override { EmitSphere(); }
};



const float Diffuse[4] = {0.9f, 0.3f, 0.2f, 1};
const float LightDirection[4] = {0.3f, 0.5f, 1, 0};

struct TEngine {
  TNuvScene scene{nullptr};
  TNuvMemoryViewer viewer{nullptr};
  TEngine(int width, int height) {
    auto* camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, CameraZ);
    auto* sphere = scene.ObjectRoot()->CreateChild<TBenchSphere>();
    sphere->Material()->FrontProperties()->Diffuse()->SetColor({Diffuse[0], Diffuse[1], Diffuse[2], Diffuse[3]});
    auto* light = scene.ObjectRoot()->CreateChild<TNuvLightSource>();
    light->SetLightStyle(lsParallel);
    light->SpotDirection()->SetDirection(LightDirection[0], LightDirection[1], LightDirection[2]);
    viewer.SetWidth(width);
    viewer.SetHeight(height);
    viewer.SetCamera(camera);
    viewer.Buffer()->SetBackgroundColor(0x00302010);
    viewer.Buffer()->PostRender = [](TObject*) { glFinish(); };
  }
  void Frame() { viewer.Render(); }
  std::vector<std::uint8_t> Pixels() { return viewer.ReadPixelsRGBA(); }
  int DoubleBuffered() {
    return static_cast<TNuvGLXContext*>(viewer.Buffer()->RenderingContext())->FBConfigAttrib(GLX_DOUBLEBUFFER);
  }
};

// The hand-written program: its own FBConfig, pbuffer and context, current all along.
struct TReference {
  Display* display;
  GLXPbuffer pbuffer = 0;
  GLXContext context = nullptr;
  GLuint list = 0;
  int width, height;
  bool doubleBuffered;
  TReference(int w, int h, bool doubleBuffer) : display(DefaultNuvDisplay()), width(w), height(h) {
    const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                              GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24,
                              GLX_DOUBLEBUFFER, doubleBuffer ? True : False, 0};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (!configs || count == 0) {
      std::fprintf(stderr, "no pbuffer FBConfig\n");
      std::exit(1);
    }
    const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, w, GLX_PBUFFER_HEIGHT, h, GLX_PRESERVED_CONTENTS, True, 0};
    pbuffer = glXCreatePbuffer(display, configs[0], pbufferAttributes);
    context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    XFree(configs);
    doubleBuffered = doubleBuffer;
    Current();
    glViewport(0, 0, w, h);
    list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    EmitSphere();
    glEndList();
  }
  ~TReference() {
    Current();
    glDeleteLists(list, 1);
    glXMakeContextCurrent(display, 0, 0, nullptr);
    glXDestroyContext(display, context);
    glXDestroyPbuffer(display, pbuffer);
  }
  void Current() { glXMakeContextCurrent(display, pbuffer, pbuffer, context); }
  void Frame() {
    static const float ambient[4] = {0.2f, 0.2f, 0.2f, 1}, black[4] = {0, 0, 0, 1},
                       lightAmbient[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1}, materialAmbient[4] = {0.2f, 0.2f, 0.2f, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glEnable(GL_NORMALIZE);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    glDisable(GL_FOG);
    GLint redBits = 8;
    glGetIntegerv(GL_RED_BITS, &redBits);
    glDisable(GL_DITHER);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glShadeModel(GL_SMOOTH);
    glClearColor(0x10 / 255.f, 0x20 / 255.f, 0x30 / 255.f, 1);
    glGetError();
    glClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
    glGetError();
    // The camera's lens: 50 mm at 96 dpi, the frustum spread over the larger side.
    const double w = width, h = height, maxDim = std::max(w, h);
    const double nearPlane = 50 * 2.0 * 96 / (25.4 * maxDim);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-w / (2 * maxDim), w / (2 * maxDim), -h / (2 * maxDim), h / (2 * maxDim), nearPlane, nearPlane + 100);
    float matrix[16];
    glGetFloatv(GL_PROJECTION_MATRIX, matrix);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 0, CameraZ, 0, 0, CameraZ - 1, 0, 1, 0);
    glGetFloatv(GL_MODELVIEW_MATRIX, matrix);
    glPushMatrix();
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_POSITION, LightDirection);
    glLightfv(GL_LIGHT0, GL_AMBIENT, lightAmbient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 180);
    glPopMatrix();
    glDisable(GL_FOG);
    glPushMatrix();
    glMaterialfv(GL_FRONT, GL_AMBIENT, materialAmbient);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, Diffuse);
    glMaterialfv(GL_FRONT, GL_SPECULAR, black);
    glMaterialfv(GL_FRONT, GL_EMISSION, black);
    glMateriali(GL_FRONT, GL_SHININESS, 0);
    glCallList(list);
    glPopMatrix();
    glFinish();
    glGetError();
    glFlush();
    if (doubleBuffered) glXSwapBuffers(display, pbuffer);
  }
  std::vector<std::uint8_t> Pixels() {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    // Top row first, as the memory viewer gives it.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height / 2; ++y)
      std::swap_ranges(p.begin() + y * row, p.begin() + (y + 1) * row, p.begin() + (height - 1 - y) * row);
    return p;
  }
};

// Same picture from both, or the timing means nothing: the share of pixels that differ by
// more than 2 in any channel must stay tiny, and the sphere must be there.
bool SamePicture(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width, int height) {
  if (a.size() != b.size()) return false;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (std::abs(a[i + c] - b[i + c]) > 2) {
        ++differing;
        break;
      }
  const std::size_t centre = (static_cast<std::size_t>(height / 2) * width + width / 2) * 4;
  const bool sphereDrawn = a[centre] > 100 && a[0] == 0x10 && a[2] == 0x30;
  std::printf("  check: %zu of %d pixels differ, centre %d,%d,%d, corner %d,%d,%d\n", differing, width * height,
              a[centre], a[centre + 1], a[centre + 2], a[0], a[1], a[2]);
  return sphereDrawn && differing * 1000 <= static_cast<std::size_t>(width) * height;
}

template <class F> void Time(F&& frame, int frames, std::vector<double>& wall, std::vector<double>& cpu) {
  for (int i = 0; i < frames; ++i) {
    const double w0 = ClockSeconds(CLOCK_MONOTONIC), c0 = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
    frame();
    wall.push_back(ClockSeconds(CLOCK_MONOTONIC) - w0);
    cpu.push_back(ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - c0);
  }
}

// One kind of frame: every frame's wall and main-thread CPU time, and the medians of each round.
struct TSeries {
  std::vector<double> wall, cpu, roundWall, roundCpu;
  template <class F> void Round(F&& frame, int frames) {
    std::vector<double> w, c;
    Time(frame, frames, w, c);
    roundWall.push_back(Median(w));
    roundCpu.push_back(Median(c));
    wall.insert(wall.end(), w.begin(), w.end());
    cpu.insert(cpu.end(), c.begin(), c.end());
  }
};

// The median over the rounds of each round's ratio: both sides of a round saw the same
// machine, so a slow stretch of the shared machine moves both and leaves their ratio.
double RoundRatio(const std::vector<double>& engine, const std::vector<double>& reference) {
  std::vector<double> ratios;
  for (std::size_t r = 0; r < engine.size() && r < reference.size(); ++r) ratios.push_back(engine[r] / reference[r]);
  return Median(ratios);
}

void PrintRatio(const std::string& size, const char* what, const TSeries& engine, const TSeries& reference) {
  std::printf("  %s\n", what);
  const double wall = RoundRatio(engine.roundWall, reference.roundWall);
  const double cpu = RoundRatio(engine.roundCpu, reference.roundCpu);
  std::printf("    frame time                engine %.3f ms  hand-written %.3f ms  ratio %.3f (goal <= 1.05)\n",
              Median(engine.wall) * 1e3, Median(reference.wall) * 1e3, wall);
  std::printf("    main-thread CPU per frame engine %.3f ms  hand-written %.3f ms  ratio %.3f (goal <= 1.05)\n",
              Median(engine.cpu) * 1e3, Median(reference.cpu) * 1e3, cpu);
  Goals.AtMost(size + ", " + what + " frame time: engine / hand-written", wall, 1.05);
  Goals.AtMost(size + ", " + what + " main-thread CPU: engine / hand-written", cpu, 1.05);
}

// Two ways to drive a frame, each side by side with the hand-written program doing the same:
// the engine's buffer binds its context for the frame and releases it afterwards (it shares
// the thread with other contexts), which costs two glXMakeContextCurrent a frame; an
// application that draws frame after frame can keep the context current around them
// (Activate nests, so the buffer's own binding then reaches no platform call). The four
// kinds alternate in every round, each round starting with the next kind, so that none
// always runs first or after the same other. The times printed are the medians of all
// frames; the ratios the medians of the rounds' ratios.
bool Run(int width, int height, int rounds, int frames) {
  std::printf("%d x %d: %d rounds of %d frames each, alternating\n", width, height, rounds, frames);
  TEngine engine(width, height);
  engine.Frame();
  TReference reference(width, height, engine.DoubleBuffered() != 0);
  reference.Frame();
  if (!SamePicture(engine.Pixels(), reference.Pixels(), width, height)) {
    std::printf("  FAILED: the two pictures differ\n");
    return false;
  }
  glXMakeContextCurrent(reference.display, 0, 0, nullptr);
  TNuvContext& context = *engine.viewer.Buffer()->RenderingContext();
  TSeries engineBinding, engineCurrent, refBinding, refCurrent;
  const auto kind = [&](int k) {
    switch (k) {
      case 0: engineBinding.Round([&] { engine.Frame(); }, frames); break;
      case 1:
        context.Activate();
        engineCurrent.Round([&] { engine.Frame(); }, frames);
        context.Deactivate();
        break;
      case 2:
        refBinding.Round(
            [&] {
              reference.Current();
              reference.Frame();
              glXMakeContextCurrent(reference.display, 0, 0, nullptr);
            },
            frames);
        break;
      default:
        reference.Current();
        refCurrent.Round([&] { reference.Frame(); }, frames);
        glXMakeContextCurrent(reference.display, 0, 0, nullptr);
        break;
    }
  };
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < 4; ++k) kind((r + k) % 4);
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  PrintRatio(size, "context bound and released around every frame (the engine's own way):", engineBinding, refBinding);
  PrintRatio(size, "context kept current by the application:", engineCurrent, refCurrent);
  std::printf("  engine binding per frame against hand-written kept current: CPU ratio %.3f\n",
              RoundRatio(engineBinding.roundCpu, refCurrent.roundCpu));
  return true;
}

}  // namespace

int main() {
  if (!LoadOpenGL()) {
    std::fprintf(stderr, "OpenGL libraries not found\n");
    return 1;
  }
  RegisterNuvGLXContextClass();
  bool ok = Run(483, 462, 40, 25);
  ok = Run(1920, 1080, 40, 12) && ok;
  return Goals.Exit() == 0 && ok ? 0 : 1;
}
