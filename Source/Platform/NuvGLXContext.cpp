/*
 * Renders through GLX: it picks a framebuffer config for the requested layout, creates a context
 * for an existing window or for a pbuffer of its own, makes it current, swaps it and releases it.
 * Both creation paths load OpenGL, collect configs with ChooseARBFormat (a window can fall back to
 * ClassicSearch) and end in CreateRenderContext, which joins the display's sharing group.
 * Activation comes after creation and refreshes entry points and capability flags when the config
 * or vendor has changed. The sharing groups, the last config and vendor and the trapped X error
 * are process-wide, so one context's creation or activation affects the next one's.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/glxtokens.h>

#include <Nuv/NuvGLXContext.h>
#include "OpenGL12Calls.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

namespace nuv {

#ifndef GLX_SAMPLE_BUFFERS
#define GLX_SAMPLE_BUFFERS 100000
#define GLX_SAMPLES 100001
#endif

namespace {

// The FBConfig and vendor seen at the last activation: a new config re-reads the GLX
// extensions, a new vendor also the GL entry points and flags.
int LastFBConfigID = 0;
std::string LastVendor;

// The engine's live contexts of each display, in creation order: a new context shares with
// the first of them, so all that live at the same time form one sharing group (the objects
// live as long as one member does). No hidden context is made for the group: a process
// with one context (a snapshot) creates and initialises one, not two.
std::map<Display*, std::vector<GLXContext>> SharingGroups;

// The HQ variants ask for the same number of samples as the plain ones; they differ only in the
// filter hint that PlatformActivate sets.
int SampleCount(TNuvAntiAliasing aa) {
  switch (aa) {
    case aa2x: case aa2xHQ: return 2;
    case aa4x: case aa4xHQ: return 4;
    default: return 1;
  }
}

// Catches the X errors of a group of requests instead of letting the default handler end
// the process.
int TrappedXError = 0;
// Keeps the first code only, since later errors are often consequences of it. Xlib ignores the
// returned value.
int TrapXError(Display*, XErrorEvent* event) {
  if (!TrappedXError) TrappedXError = event->error_code;
  return 0;
}
// Xlib's error handler belongs to the process, not to a display, so while a trap is set it also
// receives errors of other connections.
class TXErrorTrap {
public:
  explicit TXErrorTrap(Display* display) : FDisplay(display) {
    // Errors of requests sent earlier are delivered here, to the handler they belong to, and not
    // counted against the trapped group.
    XSync(FDisplay, False);
    TrappedXError = 0;
    FPrevious = XSetErrorHandler(TrapXError);
  }
  ~TXErrorTrap() { Finish(); }
  /// The first X error code since the trap was set (0 = none).
  int Finish() {
    // FPrevious doubles as the "still set" flag: a second call, such as the destructor's after an
    // explicit Finish, just returns the stored code.
    if (FPrevious) {
      // X errors arrive asynchronously. Without this round trip an error could turn up after the
      // old handler is back, and the default one ends the process.
      XSync(FDisplay, False);
      XSetErrorHandler(FPrevious);
      FPrevious = nullptr;
      FError = TrappedXError;
    }
    return FError;
  }

private:
  Display* FDisplay;
  int (*FPrevious)(Display*, XErrorEvent*) = nullptr;
  int FError = 0;
};

// Code 0 gives an empty text, so callers can append the result to a message without a test.
std::string XErrorText(Display* display, int code) {
  char text[256] = "";
  if (code) XGetErrorText(display, code, text, sizeof text);
  return text;
}

std::string DisplayName(Display* display) {
  const char* name = display ? DisplayString(display) : nullptr;
  return name ? name : "";
}

// The layout a context asks for, as the failure messages show it.
std::string LayoutText(const TNuvContext& c) {
  return Format("colour %d, alpha %d, depth %d, stencil %d, accum %d, aux %d%s%s",
                c.ColorBitCount(), c.AlphaBitCount(), c.DepthBitCount(), c.StencilBitCount(),
                c.AccumBitCount(), c.AuxBufferCount(),
                (c.ContextFlags() & cfDoubleBuffered) ? ", double-buffered" : "",
                (c.ContextFlags() & cfStereo) ? ", stereo" : "");
}

// Window creation, off-screen creation and ChooseVisualID each call this before their first GLX
// call.
void LoadOrFail() {
  if (!LoadOpenGL())
    throw EGLXError("Cannot load the OpenGL libraries libGL.so.1 and libGLU.so.1");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Attribute lists

void TNuvGLXContext::AddIntAttrib(int attribute, int value) {
  // The list is pairs followed by one terminator, and the new pair goes in before that last
  // element: {a, 1, 0} becomes {a, 1, b, 2, 0}. The list must therefore already hold its
  // terminator.
  FIntAttribs.insert(FIntAttribs.end() - 1, {attribute, value});
}

void TNuvGLXContext::ChangeIntAttrib(int attribute, int value) {
  // Steps over whole pairs, so a value is never mistaken for an attribute, and stops before the
  // terminator: with 5 elements i takes 0 and 2.
  for (std::size_t i = 0; i + 1 < FIntAttribs.size(); i += 2)
    if (FIntAttribs[i] == attribute) {
      FIntAttribs[i + 1] = value;
      return;
    }
  AddIntAttrib(attribute, value);
}

// Removes the attribute together with its value, which keeps the pairs aligned. An attribute that
// is not in the list is ignored.
void TNuvGLXContext::DropIntAttrib(int attribute) {
  for (std::size_t i = 0; i + 1 < FIntAttribs.size(); i += 2)
    if (FIntAttribs[i] == attribute) {
      FIntAttribs.erase(FIntAttribs.begin() + i, FIntAttribs.begin() + i + 2);
      return;
    }
}

// ---------------------------------------------------------------------------------------

TNuvGLXContext::TNuvGLXContext() = default;

// The release is asked for here because virtual calls made from the base destructor would no
// longer reach this class's overrides.
TNuvGLXContext::~TNuvGLXContext() { ReleaseBeforeDestruction(); }

// Gives -1 without a config or display and when the query fails; glXGetFBConfigAttrib returns 0 on
// success.
int TNuvGLXContext::FBConfigAttrib(int attribute) const {
  int value = -1;
  if (!FConfig || !FDisplay || glXGetFBConfigAttrib(FDisplay, FConfig, attribute, &value) != 0)
    return -1;
  return value;
}

// Appends the layout to the attributes the caller has already put in FIntAttribs, then relaxes it
// step by step until something matches. The result keeps the order of glXChooseFBConfig, holds at
// most maxCount configs and is empty when even the last try fails.
std::vector<GLXFBConfig> TNuvGLXContext::ChooseARBFormat(Display* display, int screen,
                                                         int maxCount) {
  const bool multisample = AntiAliasing() != aaDefault && GLXExt.ARB_multisample;
  // Excludes slow and non-conformant configs; the last try below lifts this limit.
  AddIntAttrib(GLX_CONFIG_CAVEAT, GLX_NONE);
  AddIntAttrib(GLX_BUFFER_SIZE, ColorBitCount());
  if (AlphaBitCount() > 0) AddIntAttrib(GLX_ALPHA_SIZE, AlphaBitCount());
  AddIntAttrib(GLX_DEPTH_SIZE, DepthBitCount());
  if (StencilBitCount() > 0) AddIntAttrib(GLX_STENCIL_SIZE, StencilBitCount());
  if (AccumBitCount() > 0) {
    // The accumulation size is shared by the four channels.
    const int channel = std::max(1, AccumBitCount() / 4);
    // 64 bits ask for 16 in each channel, and a request of 1 to 3 bits still asks for 1 instead of
    // rounding down to none.
    for (int a : {GLX_ACCUM_RED_SIZE, GLX_ACCUM_GREEN_SIZE, GLX_ACCUM_BLUE_SIZE})
      AddIntAttrib(a, channel);
    if (AlphaBitCount() > 0) AddIntAttrib(GLX_ACCUM_ALPHA_SIZE, channel);
  }
  if (AuxBufferCount() > 0) AddIntAttrib(GLX_AUX_BUFFERS, AuxBufferCount());
  if (multisample) {
    // The value is a minimum, so 0 does not keep multisampled configs out; ChooseConfig looks for
    // a single-sampled one among the results.
    if (AntiAliasing() == aaNone) {
      AddIntAttrib(GLX_SAMPLE_BUFFERS, 0);
    } else {
      AddIntAttrib(GLX_SAMPLE_BUFFERS, 1);
      AddIntAttrib(GLX_SAMPLES, SampleCount(AntiAliasing()));
    }
  }

  std::vector<GLXFBConfig> result;
  // XFree releases only the returned array; the config handles copied from it stay valid.
  auto choose = [&] {
    result.clear();
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, FIntAttribs.data(), &count);
    for (int i = 0; configs && i < count && i < maxCount; ++i) result.push_back(configs[i]);
    if (configs) XFree(configs);
    return !result.empty();
  };
  if (choose()) return result;
  // Multisampling is given up for all the tries that follow.
  if (AntiAliasing() != aaDefault) {
    DropIntAttrib(GLX_SAMPLE_BUFFERS);
    DropIntAttrib(GLX_SAMPLES);
  }
  // The reductions add up. For colour 32 and depth 24 the tries are 32/24, 32/16, 16/16 and
  // finally 32/24 without the caveat limit; a depth of 32 adds a try at 32/24 after the first.
  if (DepthBitCount() >= 32) {
    ChangeIntAttrib(GLX_DEPTH_SIZE, 24);
    if (choose()) return result;
  }
  if (DepthBitCount() >= 24) {
    ChangeIntAttrib(GLX_DEPTH_SIZE, 16);
    if (choose()) return result;
  }
  if (ColorBitCount() >= 24) {
    ChangeIntAttrib(GLX_BUFFER_SIZE, 16);
    if (choose()) return result;
  }
  // The reduced sizes are put back to the requested ones before the caveat limit goes, so the last
  // try relaxes the caveat and not the sizes.
  ChangeIntAttrib(GLX_BUFFER_SIZE, ColorBitCount());
  ChangeIntAttrib(GLX_DEPTH_SIZE, DepthBitCount());
  DropIntAttrib(GLX_CONFIG_CAVEAT);
  choose();
  return result;
}

// A windowVisual of 0 means that no window exists yet and a config of any visual will do. The
// result is never null: ClassicSearch finds a config or throws.
GLXFBConfig TNuvGLXContext::ChooseConfig(Display* display, int screen,
                                         unsigned long windowVisual) {
  // Has to come first, because the version and extension flags tested below must describe this
  // display and screen.
  DetectGLXCapabilities(display, screen);
  if (GLXVersion1_3) {
    ClearIntAttribs();
    AddIntAttrib(GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT);
    AddIntAttrib(GLX_RENDER_TYPE, GLX_RGBA_BIT);
    // Restricts the search to configs that have an X visual, which a window needs.
    AddIntAttrib(GLX_X_RENDERABLE, True);
    AddIntAttrib(GLX_STEREO, (ContextFlags() & cfStereo) ? True : False);
    // Stated even when False: left out, GLX_DOUBLEBUFFER means "don't care" and a double-buffered
    // config could be returned.
    AddIntAttrib(GLX_DOUBLEBUFFER, (ContextFlags() & cfDoubleBuffered) ? True : False);
    std::vector<GLXFBConfig> configs = ChooseARBFormat(display, screen);
    // A window's visual is fixed: only the configs of that visual can render to it.
    if (windowVisual) {
      // A config whose visual cannot be read is dropped too. If none remains, ClassicSearch gets
      // its turn.
      std::erase_if(configs, [&](GLXFBConfig c) {
        int visual = 0;
        return glXGetFBConfigAttrib(display, c, GLX_VISUAL_ID, &visual) != 0 ||
               static_cast<unsigned long>(visual) != windowVisual;
      });
    }
    if (!configs.empty()) {
      // The comparison relies on the enum's order, with aaDefault and aaNone before aa2x.
      if (!GLXExt.ARB_multisample || AntiAliasing() >= aa2x) return configs.front();
      // aaDefault or aaNone: the first single-sampled config, else the last one.
      for (GLXFBConfig c : configs) {
        int buffers = 0;
        glXGetFBConfigAttrib(display, c, GLX_SAMPLE_BUFFERS, &buffers);
        if (buffers == 0) return c;
      }
      return configs.back();
    }
  }
  return ClassicSearch(display, screen, windowVisual);
}

// Lets glXChooseVisual pick a visual, then looks up the FBConfig with the same visual ID, since
// CreateRenderContext works from an FBConfig.
GLXFBConfig TNuvGLXContext::ClassicSearch(Display* display, int screen,
                                          unsigned long windowVisual) {
  int colour = ColorBitCount(), depth = DepthBitCount();
  auto choose = [&]() -> unsigned long {
    // Unlike the pair list of FIntAttribs, this one names its boolean attributes alone: GLX_RGBA,
    // GLX_DOUBLEBUFFER and GLX_STEREO take no value, and adding one would shift everything after
    // it.
    std::vector<int> a = {GLX_RGBA, GLX_BUFFER_SIZE, colour, GLX_DEPTH_SIZE, depth};
    if (ContextFlags() & cfDoubleBuffered) a.push_back(GLX_DOUBLEBUFFER);
    if (ContextFlags() & cfStereo) a.push_back(GLX_STEREO);
    if (AlphaBitCount() > 0) a.insert(a.end(), {GLX_ALPHA_SIZE, AlphaBitCount()});
    if (StencilBitCount() > 0) a.insert(a.end(), {GLX_STENCIL_SIZE, StencilBitCount()});
    if (AccumBitCount() > 0)
      a.insert(a.end(), {GLX_ACCUM_RED_SIZE, std::max(1, AccumBitCount() / 4)});
    if (AuxBufferCount() > 0) a.insert(a.end(), {GLX_AUX_BUFFERS, AuxBufferCount()});
    a.push_back(None);
    auto* info = static_cast<XVisualInfo*>(glXChooseVisual(display, screen, a.data()));
    if (!info) return 0;
    const unsigned long id = info->visualid;
    XFree(info);
    // glXChooseVisual offers a single visual. One that is not the window's counts as no match, so
    // the reduced layouts below are tried as well.
    return windowVisual && id != windowVisual ? 0 : id;
  };
  unsigned long visual = choose();
  if (!visual && depth > 16) {
    depth = 16;
    visual = choose();
  }
  if (!visual && colour > 16) {
    colour = 16;
    visual = choose();
  }
  // The entry point is tested because a library with an older GLX may not provide it.
  if (visual && GL.glXGetFBConfigs) {
    int count = 0;
    GLXFBConfig* configs = glXGetFBConfigs(display, screen, &count);
    GLXFBConfig found = nullptr;
    for (int i = 0; configs && i < count && !found; ++i) {
      int id = 0;
      if (glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id) == 0 &&
          static_cast<unsigned long>(id) == visual)
        found = configs[i];
    }
    if (configs) XFree(configs);
    if (found) return found;
  }
  throw EGLXError(Format("No FBConfig matches the requested layout (%s) on display \"%s\"",
                         LayoutText(*this).c_str(), DisplayName(display).c_str()));
}

// Tells which visual a window should be created with to suit this context's layout; no context is
// made. A window of that visual can then pass the visual filter in ChooseConfig.
unsigned long TNuvGLXContext::ChooseVisualID(Display* display, int screen) {
  LoadOrFail();
  if (!display) throw EGLXError("No X display: pass the Display* the window will live on");
  int visual = 0;
  glXGetFBConfigAttrib(display, ChooseConfig(display, screen, 0), GLX_VISUAL_ID, &visual);
  return static_cast<unsigned long>(visual);
}

// The members are set only after success, so a failure leaves the object as it was and the caller
// has just its own resources to undo.
void TNuvGLXContext::CreateRenderContext(Display* display, int screen, GLXFBConfig config) {
  const auto group = SharingGroups.find(display);
  GLXContext share = group != SharingGroups.end() && !group->second.empty() ? group->second.front() : nullptr;
  TXErrorTrap trap(display);
  GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, share, True);
  const int error = trap.Finish();
  // Both signs are needed: the call can return a handle although the server has reported an error,
  // and that handle must be destroyed.
  if (!context || error) {
    if (context) glXDestroyContext(display, context);
    throw EGLXError(Format("glXCreateNewContext failed on display \"%s\"%s%s",
                           DisplayName(display).c_str(), error ? ": " : "",
                           XErrorText(display, error).c_str()));
  }
  // Only a context that was really created joins the group, so a later one never tries to share
  // with a failed one.
  SharingGroups[display].push_back(context);
  FDisplay = display;
  FScreen = screen;
  FConfig = config;
  // FBConfigAttrib reads FDisplay and FConfig, so both must be set by now.
  FConfigID = FBConfigAttrib(GLX_FBCONFIG_ID);
  FRenderContext = context;
  LastFBConfigID = 0;  // the next activation examines the implementation again
}

// The window must already exist on the device's display. Its visual cannot change, so it decides
// which configs are possible.
void TNuvGLXContext::PlatformCreate(const TNuvDevice& device) {
  LoadOrFail();
  auto* display = static_cast<Display*>(device.Display);
  if (!display)
    throw EGLXError("No X display: a window context needs the device's Display* and window");
  XWindowAttributes attributes;
  int status;
  {
    // A stale window ID raises an X error, which untrapped would end the process; here it becomes
    // a zero status and an exception naming the window.
    TXErrorTrap trap(display);
    status = XGetWindowAttributes(display, device.Drawable, &attributes);
    if (trap.Finish()) status = 0;
  }
  if (!status)
    throw EGLXError(Format("Window 0x%lx does not exist on display \"%s\"", device.Drawable,
                           DisplayName(display).c_str()));
  const int screen = XScreenNumberOfScreen(attributes.screen);
  GLXFBConfig config = ChooseConfig(display, screen, XVisualIDFromVisual(attributes.visual));
  CreateRenderContext(display, screen, config);
  FDrawable = device.Drawable;
}

// Creates the pbuffer first and the context second, both from the first matching config. The
// object takes the pbuffer over only when both exist.
void TNuvGLXContext::PlatformCreateOffscreen(const TNuvDevice& device, int width, int height) {
  LoadOrFail();
  auto* display = static_cast<Display*>(device.Display);
  // Off-screen rendering needs no window: without a device, the process's default display.
  if (!display) display = DefaultNuvDisplay();
  const int screen = DefaultScreen(display);
  DetectGLXCapabilities(display, screen);
  // Pbuffers are part of GLX from 1.3 on. The version is queried only for the message, which shows
  // 0.0 when the query function is missing.
  if (!GLXVersion1_3) {
    int major = 0, minor = 0;
    if (GL.glXQueryVersion) glXQueryVersion(display, &major, &minor);
    throw EGLXError(Format("GLX 1.3 pbuffer support required. Display \"%s\" offers GLX %d.%d.",
                           DisplayName(display).c_str(), major, minor));
  }
  ClearIntAttribs();
  AddIntAttrib(GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT);
  AddIntAttrib(GLX_RENDER_TYPE, GLX_RGBA_BIT);
  const std::vector<GLXFBConfig> configs = ChooseARBFormat(display, screen);
  if (configs.empty())
    throw EGLXError(Format("Format not supported for pbuffer operation. No pbuffer FBConfig "
                           "matches the requested layout (%s) on display \"%s\".",
                           LayoutText(*this).c_str(), DisplayName(display).c_str()));
  // Preserved contents keep the picture from being discarded when the server runs short of buffer
  // memory. GLX_LARGEST_PBUFFER is not given, so a size that is too big fails instead of yielding
  // a smaller pbuffer.
  const int attribs[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height,
                         GLX_PRESERVED_CONTENTS, True, None};
  GLXPbuffer pbuffer;
  int error = 0;
  {
    TXErrorTrap trap(display);
    pbuffer = glXCreatePbuffer(display, configs.front(), attribs);
    error = trap.Finish();
    // X resource IDs are assigned on the client side, so a non-zero ID alone does not prove that
    // the server accepted the request.
    if (error) pbuffer = 0;
  }
  if (!pbuffer) {
    int maxWidth = 0, maxHeight = 0;
    glXGetFBConfigAttrib(display, configs.front(), GLX_MAX_PBUFFER_WIDTH, &maxWidth);
    glXGetFBConfigAttrib(display, configs.front(), GLX_MAX_PBUFFER_HEIGHT, &maxHeight);
    throw EGLXError(Format("Unabled to create pbuffer. glXCreatePbuffer of %d x %d failed on "
                           "display \"%s\"%s%s (largest pbuffer of the config: %d x %d).",
                           width, height, DisplayName(display).c_str(), error ? ": " : "",
                           XErrorText(display, error).c_str(), maxWidth, maxHeight));
  }
  try {
    CreateRenderContext(display, screen, configs.front());
  } catch (const EGLXError& e) {
    // FPbuffer is not set yet, so PlatformRelease would not find this pbuffer; it has to be
    // destroyed here.
    glXDestroyPbuffer(display, pbuffer);
    throw EGLXError(std::string("Unabled to create pbuffer's RC. ") + e.what());
  }
  FPbuffer = pbuffer;
  FDrawable = pbuffer;
}

// Nothing is left to share at this point, since CreateRenderContext has already joined the group;
// this only rejects a partner that cannot be in it. A GLX context without a display yet is
// accepted.
void TNuvGLXContext::PlatformShareLists(TNuvContext* other) {
  auto* glx = dynamic_cast<TNuvGLXContext*>(other);
  // Contexts of one display share through its root; other displays cannot share.
  if (!glx || (glx->FDisplay && glx->FDisplay != FDisplay))
    throw EGLXError("Incompatible contexts");
}

void TNuvGLXContext::PlatformActivate() {
  int error = 0;
  bool done;
  if (FPbuffer) {
    // Our own pbuffer cannot vanish under us: no X error to catch, so no round trips.
    done = glXMakeContextCurrent(FDisplay, FDrawable, FDrawable, FRenderContext);
  } else {
    // A window may have been destroyed by its toolkit: trap the X error instead of dying.
    TXErrorTrap trap(FDisplay);
    done = glXMakeContextCurrent(FDisplay, FDrawable, FDrawable, FRenderContext);
    error = trap.Finish();
  }
  if (!done || error)
    throw ENuvContext(Format("Context activation failed: %X, %s", error,
                             error ? XErrorText(FDisplay, error).c_str()
                                   : "glXMakeContextCurrent failed"));
  const int configID = FConfigID;
  // One ID is remembered for the whole process: activating the same config again skips this block,
  // while alternating between two configs runs it each time.
  if (configID != LastFBConfigID) {
    // glGetString needs a current context, so this cannot move above glXMakeContextCurrent.
    const GLubyte* vendorText = glGetString(GL_VENDOR);
    const std::string vendor = vendorText ? reinterpret_cast<const char*>(vendorText) : "";
    if (vendor != LastVendor) {
      ResolveExtensionEntryPoints();
      DetectGLCapabilities(FScreen);
      LastVendor = vendor;
    } else {
      ResolveGLXExtensionEntryPoints();
      DetectGLXCapabilities(FDisplay, FScreen);
    }
    LastFBConfigID = configID;
  }
  // The hint's token exists only with the NV extension; without it glHint would raise a GL error.
  if ((AntiAliasing() == aa2xHQ || AntiAliasing() == aa4xHQ) && GLExt.ARB_multisample &&
      GLExt.NV_multisample_filter_hint)
    glHint(GL_MULTISAMPLE_FILTER_HINT_NV, GL_NICEST);
}

void TNuvGLXContext::PlatformDeactivate() {
  if (!glXMakeContextCurrent(FDisplay, None, None, nullptr))
    throw EGLXError("Context deactivation failed");
}

// The error is thrown only after the group, the handles and the pbuffer have been dealt with, so a
// repeated call does not destroy anything twice.
void TNuvGLXContext::PlatformRelease() {
  if (FRenderContext) {
    int error;
    {
      TXErrorTrap trap(FDisplay);
      glXDestroyContext(FDisplay, FRenderContext);
      error = trap.Finish();
    }
    const auto group = SharingGroups.find(FDisplay);
    if (group != SharingGroups.end()) {
      // A destroyed context must not stay at the front, where the next creation would share with
      // it. With A, B and C in the group, releasing A makes B the partner of the next context.
      std::erase(group->second, FRenderContext);
      if (group->second.empty()) SharingGroups.erase(group);
    }
    FRenderContext = nullptr;
    if (FPbuffer) glXDestroyPbuffer(FDisplay, FPbuffer);
    FPbuffer = 0;
    FDrawable = 0;
    FConfig = nullptr;
    // The same value FBConfigAttrib gives when there is no config.
    FConfigID = -1;
    if (error) throw ENuvContext("Delete context failed");
  }
  FPbuffer = 0;
  FDrawable = 0;
}

// Does nothing for a pbuffer, a single-buffered layout or a released context.
void TNuvGLXContext::SwapBuffers() {
  if (!FPbuffer && FDrawable && FRenderContext && (ContextFlags() & cfDoubleBuffered))
    glXSwapBuffers(FDisplay, FDrawable);
}

// The drawable is the window or, off-screen, the pbuffer. After a release it is 0 while the
// display is kept.
TNuvDevice TNuvGLXContext::OutputDevice() const { return {FDisplay, FDrawable}; }

// ---------------------------------------------------------------------------------------

void RegisterNuvGLXContextClass() {
  // The static object below calls this before main, so ContextManager() must already work during
  // static initialisation. The full-screen viewer's constructor calls it too, hence the test for
  // an earlier registration.
  TNuvContextManager* manager = ContextManager();
  const std::string name = ClassNameOf(typeid(TNuvGLXContext));
  if (manager->IsContextClassRegistered(name)) return;
  manager->RegisterContextClass(name, [] { return std::unique_ptr<TNuvContext>(new TNuvGLXContext()); });
}

namespace {
struct TNuvGLXContextStartUp {
  TNuvGLXContextStartUp() { RegisterNuvGLXContextClass(); }
} GLXContextStartUp;
}  // namespace

// NuvPlatform's link option (--undefined of this name) makes every program that links the
// library keep this object, and with it the registration above, even when nothing else of
// it is referenced.
extern "C" void NuvGLXContextStartUpAnchor() {}

// Collects the matching contexts under the manager's lock and releases them after unlocking, so
// that a release cannot disturb the list being walked. Pbuffer contexts are passed over, as they
// do not depend on a window.
void ReleaseContextsOfWindow(Display* display, unsigned long window) {
  std::vector<TNuvGLXContext*> found;
  std::vector<TNuvContext*>& contexts = ContextManager()->LockContexts();
  for (TNuvContext* c : contexts)
    if (auto* glx = dynamic_cast<TNuvGLXContext*>(c))
      if (glx->IsValid() && glx->DisplayHandle() == display && !glx->PbufferHandle() &&
          glx->DrawableHandle() == window)
        found.push_back(glx);
  ContextManager()->UnlockContexts();
  for (TNuvGLXContext* c : found) c->ReleaseContext();
}

// If opening throws, the static stays uninitialised and the next call tries again.
Display* DefaultNuvDisplay() {
  // Opened once and kept: closing it would unload the driver under live contexts.
  static Display* display = OpenNuvDisplay(nullptr);
  return display;
}

// Each call opens a new connection, and failure is reported by an exception, never by null. A null
// name makes Xlib use DISPLAY, so only then do the messages refer to that variable.
Display* OpenNuvDisplay(const char* name) {
  Display* display = XOpenDisplay(name);
  if (!display) {
    if (name) throw EGLXError(Format("Cannot open X display \"%s\"", name));
    const char* variable = std::getenv("DISPLAY");
    if (!variable || !*variable)
      throw EGLXError("Cannot open X display: DISPLAY is not set (off-screen rendering needs "
                      "an X server too, for example Xvfb)");
    throw EGLXError(Format("Cannot open X display \"%s\" (from DISPLAY)", variable));
  }
  return display;
}

}  // namespace nuv
