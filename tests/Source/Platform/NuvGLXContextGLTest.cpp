// Real contexts on the X server of $DISPLAY (Xvfb with Mesa in CI). A missing display is a
// failure, not a skip.
#include <gtest/gtest.h>
#include "MessageOf.h"
#include "OpenGL12Calls.h"

#include <Nuv/NuvGLXContext.h>

// Xlib last: its macros (None, Bool, Status) collide with names in other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/glxtokens.h>

#include <cstdlib>
#include <memory>

using namespace nuv;

namespace {

// Holds the X connection and the windows a test has made. Contexts are locals of the test body, so
// they are destroyed before TearDown removes the windows they draw on.
class NuvGLXContextTest : public ::testing::Test {
protected:
  // One connection for the whole run: closing it unloads the driver, whose own
  // allocations would then show up as leaks of an unknown module.
  void SetUp() override {
    ASSERT_NO_THROW(display = DefaultNuvDisplay()) << "these tests need an X display";
    // The GL functions are loaded at run time, so this comes before the first gl or glX call of a
    // test.
    ASSERT_TRUE(LoadOpenGL());
  }
  // The final XSync makes the server handle the requests now, so an X error from the clean-up
  // shows here and not in the next test.
  void TearDown() override {
    for (Window w : windows) XDestroyWindow(display, w);
    XSync(display, False);
  }

  // The manager returns the base type, so ownership is moved by hand to a pointer of the GLX
  // class, whose own methods the tests call. The layout can still be changed until the context is
  // created.
  std::unique_ptr<TNuvGLXContext> NewContext(int depth = 24) {
    auto context = ContextManager()->NewContext();
    auto* glx = dynamic_cast<TNuvGLXContext*>(context.get());
    EXPECT_NE(glx, nullptr) << "the GLX class is registered at start-up";
    // The first owner has to let go before the new pointer takes over, or both would delete the
    // context.
    context.release();
    glx->SetDepthBitCount(depth);
    return std::unique_ptr<TNuvGLXContext>(glx);
  }

  // X fixes a window's visual when the window is made, so the visual is chosen from the context's
  // layout. Set the depth, stencil and flags on the context before calling this.
  Window NewWindow(TNuvGLXContext& context) {
    const int screen = DefaultScreen(display);
    XVisualInfo pattern{};
    pattern.visualid = context.ChooseVisualID(display, screen);
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &pattern, &count);
    EXPECT_NE(info, nullptr);
    XSetWindowAttributes attributes{};
    // A window whose visual differs from its parent's needs its own colormap and a border pixel.
    // With the inherited defaults the server would refuse it with BadMatch.
    attributes.colormap =
        XCreateColormap(display, RootWindow(display, screen), info->visual, AllocNone);
    attributes.border_pixel = 0;
    Window w = XCreateWindow(display, RootWindow(display, screen), 0, 0, 64, 64, 0,
                             info->depth, InputOutput, info->visual,
                             CWColormap | CWBorderPixel, &attributes);
    XFree(info);
    XMapWindow(display, w);
    XSync(display, False);
    windows.push_back(w);
    return w;
  }

  // Renders `list` into a 16x16 pbuffer context and reads the centre pixel.
  static std::array<GLubyte, 4> CentrePixelDrawing(GLuint list) {
    // The caller must have a 16x16 context current. The clear is opaque black, so a list that
    // draws nothing gives 0, 0, 0, 255, and (8, 8) lies at the centre.
    glViewport(0, 0, 16, 16);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glCallList(list);
    glFinish();
    std::array<GLubyte, 4> pixel{};
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
  }

  Display* display = nullptr;
  std::vector<Window> windows;
};

TEST_F(NuvGLXContextTest, WindowContextHasTheRequestedLayoutAndReadsTheFlags) {
  auto context = NewContext(24);
  context->SetStencilBitCount(8);
  context->SetContextFlags(cfDoubleBuffered);
  const Window w = NewWindow(*context);
  // Clears what earlier tests found out, so the flags checked further down can only come from this
  // context's activation.
  ClearGLCapabilities();
  context->CreateOnDevice({display, w});
  EXPECT_TRUE(context->IsValid());
  // A context counts as a member of its own sharing group, so one that is alone lists just itself.
  EXPECT_EQ(context->SharedContexts(), (std::vector<TNuvContext*>{context.get()}));
  // GLX takes the depth as a minimum and may give more, hence the comparison with "at least".
  EXPECT_GE(context->FBConfigAttrib(GLX_DEPTH_SIZE), 24);
  EXPECT_EQ(context->FBConfigAttrib(GLX_DOUBLEBUFFER), True);
  context->Activate();
  GLint stencil = 0;
  // GL state can only be queried while a context is current, so this has to follow Activate().
  glGetIntegerv(GL_STENCIL_BITS, &stencil);
  EXPECT_EQ(stencil, 8);
  // The first activation read the implementation.
  EXPECT_TRUE(OpenGLVersion1_1);
  EXPECT_TRUE(GLExt.ARB_multitexture);
  EXPECT_NE(GL.glActiveTextureARB, nullptr);
  EXPECT_TRUE(GLXVersion1_3);
  context->SwapBuffers();
  context->Deactivate();
  EXPECT_EQ(CurrentContext(), nullptr);
  context->ReleaseContext();
  EXPECT_FALSE(context->IsValid());
}

// Activations nest: after two calls to Activate() the first Deactivate() leaves the context
// current, and only the second one clears it.
TEST_F(NuvGLXContextTest, NestedActivationMakesCurrentOnce) {
  auto context = NewContext();
  // An offscreen context draws to its own pbuffer, so the device carries a display but 0 for the
  // window.
  context->CreateOffscreen({display, 0}, 8, 8);
  context->Activate();
  context->Activate();
  EXPECT_EQ(glXGetCurrentContext(), context->RenderContextHandle());
  context->Deactivate();
  EXPECT_EQ(glXGetCurrentContext(), context->RenderContextHandle());
  context->Deactivate();
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

TEST_F(NuvGLXContextTest, OffscreenContextHasTheRequestedSize) {
  auto context = NewContext(16);
  context->SetAlphaBitCount(8);
  // Width and height differ, so swapping them would show when the size is read back from GLX.
  context->CreateOffscreen({display, 0}, 32, 16);
  ASSERT_NE(context->PbufferHandle(), 0u);
  unsigned width = 0, height = 0;
  glXQueryDrawable(display, context->PbufferHandle(), GLX_WIDTH, &width);
  glXQueryDrawable(display, context->PbufferHandle(), GLX_HEIGHT, &height);
  EXPECT_EQ(width, 32u);
  EXPECT_EQ(height, 16u);
  EXPECT_GE(context->FBConfigAttrib(GLX_ALPHA_SIZE), 8);
  EXPECT_GE(context->FBConfigAttrib(GLX_DEPTH_SIZE), 16);
}

TEST_F(NuvGLXContextTest, LayoutsThePlatformCannotGiveAreRejected) {
  auto window = NewContext();
  // 64 auxiliary buffers are more than any configuration here offers. The message has to list the
  // whole requested layout, so the test covers its other values too.
  window->SetAuxBufferCount(64);
  EXPECT_EQ(MessageOf([&] { window->ChooseVisualID(display, DefaultScreen(display)); }),
            "No FBConfig matches the requested layout (colour 32, alpha 0, depth 24, stencil 0, "
            "accum 0, aux 64) on display \"" +
                std::string(DisplayString(display)) + "\"");
  auto offscreen = NewContext();
  offscreen->SetAuxBufferCount(64);
  EXPECT_EQ(MessageOf([&] { offscreen->CreateOffscreen({display, 0}, 8, 8); }),
            "Format not supported for pbuffer operation. No pbuffer FBConfig matches the "
            "requested layout (colour 32, alpha 0, depth 24, stencil 0, accum 0, aux 64) on "
            "display \"" + std::string(DisplayString(display)) + "\".");
  EXPECT_FALSE(offscreen->IsValid());
  // A window whose visual cannot carry the layout.
  auto plain = NewContext(0);
  const Window w = NewWindow(*plain);
  auto deep = NewContext(24);
  deep->SetAuxBufferCount(64);
  EXPECT_NE(MessageOf([&] { deep->CreateOnDevice({display, w}); }).find("No FBConfig"),
            std::string::npos);
  // Xlib's default error handler ends the process on a bad window id, so the missing window has to
  // be reported as an exception.
  EXPECT_EQ(MessageOf([&] { deep->CreateOnDevice({display, 0x7fffff}); }),
            "Window 0x7fffff does not exist on display \"" +
                std::string(DisplayString(display)) + "\"");
}

TEST_F(NuvGLXContextTest, SharingGroupSeesListsAndTexturesOfEachOther) {
  auto a = NewContext(), b = NewContext();
  a->CreateOffscreen({display, 0}, 16, 16);
  b->CreateOffscreen({display, 0}, 16, 16);
  a->ShareListsWith(b.get());
  TNuvListHandle list;
  TNuvTextureHandle texture;
  a->Activate();
  // Both handles are allocated while a is current, which makes a their owner until it is released.
  list.Allocate();
  texture.Allocate();
  const GLubyte green[4] = {0, 255, 0, 255};
  glBindTexture(GL_TEXTURE_2D, texture.Handle());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
  // GL_COMPILE records the calls without drawing. The list stores the texture's name, not its
  // image, so drawing it in b works only if lists and textures are both shared.
  glNewList(list.Handle(), GL_COMPILE);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture.Handle());
  glColor3f(1, 1, 1);
  glBegin(GL_QUADS);
  // With the matrices untouched, corners at -1 and 1 fill the whole viewport, so the centre pixel
  // is certain to be covered.
  glTexCoord2f(0, 0); glVertex2f(-1, -1);
  glTexCoord2f(1, 0); glVertex2f(1, -1);
  glTexCoord2f(1, 1); glVertex2f(1, 1);
  glTexCoord2f(0, 1); glVertex2f(-1, 1);
  glEnd();
  glEndList();
  a->Deactivate();

  b->Activate();
  EXPECT_TRUE(glIsList(list.Handle()));
  EXPECT_TRUE(glIsTexture(texture.Handle()));
  // White times the green texel gives green. This shows that the contents are shared, beyond the
  // names checked above.
  EXPECT_EQ(CentrePixelDrawing(list.Handle()), (std::array<GLubyte, 4>{0, 255, 0, 255}));
  b->Deactivate();

  // Releasing one moves the handles to the partner; the objects live on there.
  a->ReleaseContext();
  EXPECT_EQ(list.OwnerContext(), b.get());
  EXPECT_EQ(texture.OwnerContext(), b.get());
  b->Activate();
  EXPECT_TRUE(glIsList(list.Handle()));
  // The name is kept because the handle reads 0 once its object is gone, and GL is asked about it
  // again below.
  const GLuint name = list.Handle();
  b->Deactivate();

  // Releasing the last deletes them.
  auto witness = NewContext();
  // The witness is made while b is alive, so it shares the same GL objects and can be asked about
  // them later. It is not joined through ShareListsWith, so b is still the last owner the handles
  // can move to.
  witness->CreateOffscreen({display, 0}, 8, 8);
  b->ReleaseContext();
  EXPECT_EQ(list.Handle(), 0u);
  EXPECT_EQ(texture.OwnerContext(), nullptr);
  witness->Activate();  // shares the display's objects: the list is gone
  EXPECT_FALSE(glIsList(name));
  witness->Deactivate();
}

// The group has no context of its own: a context made after the oldest member went joins
// the members still alive, and one made after all went starts afresh.
TEST_F(NuvGLXContextTest, ContextsMadeAfterTheOldestWentJoinTheSurvivors) {
  auto first = NewContext(), second = NewContext();
  first->CreateOffscreen({display, 0}, 8, 8);
  second->CreateOffscreen({display, 0}, 8, 8);
  first->ReleaseContext();
  auto late = NewContext();
  // With the first context gone, this one has to share with the second. The list made in one and
  // found in the other proves it.
  ASSERT_NO_THROW(late->CreateOffscreen({display, 0}, 8, 8));
  TNuvListHandle list;
  second->Activate();
  list.Allocate();
  glNewList(list.Handle(), GL_COMPILE);
  glEndList();
  second->Deactivate();
  late->Activate();
  EXPECT_TRUE(glIsList(list.Handle()));
  late->Deactivate();
  // Released while both contexts are alive, so nothing is left for the later releases to move or
  // delete.
  list.Release();

  second->ReleaseContext();
  late->ReleaseContext();
  auto fresh = NewContext();
  ASSERT_NO_THROW(fresh->CreateOffscreen({display, 0}, 8, 8));
  fresh->Activate();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  fresh->Deactivate();
}

// The list belongs to one context while another is current. Release() has to switch to the owner,
// delete, and switch back, and the test checks the result both in the library's record and in GLX
// itself.
TEST_F(NuvGLXContextTest, ReleaseActivatesTheOwnerAndRestoresTheCurrentContext) {
  auto owner = NewContext(), other = NewContext();
  owner->CreateOffscreen({display, 0}, 8, 8);
  other->CreateOffscreen({display, 0}, 8, 8);
  TNuvListHandle list;
  owner->Activate();
  list.Allocate();
  owner->Deactivate();
  other->Activate();
  list.Release();
  EXPECT_EQ(list.Handle(), 0u);
  EXPECT_EQ(CurrentContext(), other.get());
  EXPECT_EQ(glXGetCurrentContext(), other->RenderContextHandle());
  other->Deactivate();
}

TEST_F(NuvGLXContextTest, ReleasingTheWindowsContextsBeforeTheWindowGoes) {
  auto context = NewContext();
  const Window w = NewWindow(*context);
  context->CreateOnDevice({display, w});
  // The window still exists at this point and is destroyed only in TearDown, which is the order
  // this call is meant for.
  ReleaseContextsOfWindow(display, w);
  EXPECT_FALSE(context->IsValid());
}

// Needs no X server, so it does without the fixture and its connection.
TEST(NuvGLXContextFailures, NoDisplayNamesTheDisplay) {
  EXPECT_EQ(MessageOf([] { OpenNuvDisplay(":4711"); }), "Cannot open X display \":4711\"");
  TNuvGLXContext context;
  // An empty device has a null display, which must be refused before any X call is made with it.
  EXPECT_EQ(MessageOf([&] { context.CreateOnDevice({}); }),
            "No X display: a window context needs the device's Display* and window");
}

}  // namespace
