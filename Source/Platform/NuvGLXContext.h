// The X11/GLX rendering context: the requested layout becomes an FBConfig (the extended
// search with its fall-back chain, then the classic glXChooseVisual search), window
// contexts render to an X window, off-screen contexts to a GLX pbuffer. No Xlib header
// here: displays are Display*, windows unsigned long.
//
// Sharing: GLX shares objects only when a context is created. Every context on a display
// is therefore created sharing with the oldest live context of that display (no hidden
// context is made for it), so the contexts of one display that live at the same time are
// one group and ShareListsWith always succeeds between them; which context owns which
// handle is still kept by TNuvContext.
//
// Window life: a window context must be released while its window still exists. The
// viewer calls ReleaseContext() (or ReleaseContextsOfWindow) when its native surface, or
// that of an ancestor, is about to be destroyed, and in its destructor.
#pragma once

#include <Nuv/NuvGLXStartUp.h>

#include <Nuv/NuvContext.h>

#include <string>
#include <vector>

namespace NUV_EXPORT nuv {

/// Failures of the window system (the counterpart of the platform's OS error).
class EGLXError : public Exception { using Exception::Exception; };

class TNuvGLXContext : public TNuvContext {
public:
  TNuvGLXContext();
  ~TNuvGLXContext() override;

  bool IsValid() const override { return FRenderContext != nullptr; }
  /// Presents the back buffer of a double-buffered window context.
  void SwapBuffers() override;
  /// The display and the drawable rendered to (the pbuffer for an off-screen context).
  TNuvDevice OutputDevice() const override;

  GLXContext RenderContextHandle() const { return FRenderContext; }
  Display* DisplayHandle() const { return FDisplay; }
  GLXDrawable DrawableHandle() const { return FDrawable; }
  GLXPbuffer PbufferHandle() const { return FPbuffer; }
  GLXFBConfig FBConfig() const { return FConfig; }
  /// The value of an attribute of the context's FBConfig (GLX_DEPTH_SIZE ...), or -1.
  int FBConfigAttrib(int attribute) const;

  /// The X visual id a window needs for this layout on `screen`: create the window with it
  /// before CreateOnDevice. Raises EGLXError when nothing matches.
  unsigned long ChooseVisualID(Display* display, int screen);

  // Attribute list of the FBConfig search (attribute, value pairs, then 0).
  const std::vector<int>& IntAttribs() const { return FIntAttribs; }
  void ClearIntAttribs() { FIntAttribs = {0}; }
  void AddIntAttrib(int attribute, int value);
  void ChangeIntAttrib(int attribute, int value);
  void DropIntAttrib(int attribute);
  /// Adds the layout to IntAttribs (after the caller's drawable attributes) and searches
  /// with the fall-back chain; up to `maxCount` configs, best first.
  std::vector<GLXFBConfig> ChooseARBFormat(Display* display, int screen, int maxCount = 32);

protected:
  void PlatformActivate() override;
  void PlatformDeactivate() override;
  void PlatformCreate(const TNuvDevice& device) override;
  void PlatformCreateOffscreen(const TNuvDevice& device, int width, int height) override;
  void PlatformShareLists(TNuvContext* other) override;
  void PlatformRelease() override;

private:
  GLXFBConfig ChooseConfig(Display* display, int screen, unsigned long windowVisual);
  GLXFBConfig ClassicSearch(Display* display, int screen, unsigned long windowVisual);
  void CreateRenderContext(Display* display, int screen, GLXFBConfig config);

  Display* FDisplay = nullptr;
  int FScreen = 0;
  GLXDrawable FDrawable = 0;
  GLXPbuffer FPbuffer = 0;
  GLXFBConfig FConfig = nullptr;
  int FConfigID = -1;  // GLX_FBCONFIG_ID of FConfig, read once: Mesa looks the config up by a scan
  GLXContext FRenderContext = nullptr;
  std::vector<int> FIntAttribs{0};
};

/// Registers TNuvGLXContext with the context manager (harmless again). Runs at start-up of
/// every program linked with NuvPlatform (its link options keep the object that does it);
/// call it yourself when linking otherwise, or after TNuvContextManager::ShutDown.
void RegisterNuvGLXContextClass();

/// Releases every GLX context that renders to `window` on `display`.
void ReleaseContextsOfWindow(Display* display, unsigned long window);

/// The display off-screen contexts use when their device names none ($DISPLAY, opened on
/// first use and kept for the process).
Display* DefaultNuvDisplay();

/// Opens an X display (null: $DISPLAY); raises EGLXError naming the display tried, or
/// saying that DISPLAY is not set.
Display* OpenNuvDisplay(const char* name = nullptr);

}  // namespace nuv
