/*
 * Drives a scene buffer that draws without a window and passes the finished picture on as a
 * texture image, as RGBA bytes or as a PNG. The base viewer owns the buffer and receives its
 * events. A size change or a structural signal destroys the context, and the memory viewer's
 * Render creates it again at the current size. Render therefore has to come before copying or
 * reading. The memory viewer remembers which context it last drew into, and reading compares that
 * with the buffer's current one.
 */
#include <Nuv/NuvMemoryViewer.h>

#include <Nuv/NuvPictures.h>
#include <Nuv/NuvScene.h>
#include "OpenGL12Calls.h"
#include <Nuv/XOpenGL.h>

namespace nuv {

// =======================================================================================
// Viewers without a window

TNuvNonVisualViewer::TNuvNonVisualViewer(TComponent* owner) : TComponent(owner) {
  // The handlers capture this viewer and call virtual methods, so an override in a derived viewer
  // receives the buffer's events.
  FBuffer = std::make_unique<TNuvSceneBuffer>(this);
  FBuffer->OnChange = [this](TObject* sender) { BufferChanged(sender); };
  FBuffer->OnStructuralChange = [this](TObject* sender) { BufferStructuralChanged(sender); };
  FBuffer->OnPrepareContext = [this](TNuvSceneBuffer*) { PrepareContext(); };
}

// Frees the buffer while the TComponent part still stands, since the buffer's handlers point back
// to this viewer.
TNuvNonVisualViewer::~TNuvNonVisualViewer() { FBuffer.reset(); }

void TNuvNonVisualViewer::SetWidth(int value) {
  // Zero and negative sizes become 1, so SetWidth(-5) stores 1 and the pixel arrays sized from it
  // are not empty. Setting the same width again still drops the context.
  FWidth = value <= 0 ? 1 : value;
  BufferStructuralChanged(this);
}

void TNuvNonVisualViewer::SetHeight(int value) {
  // Clamped like the width. The new size takes effect once the context is created again, which is
  // why the old one is dropped here.
  FHeight = value <= 0 ? 1 : value;
  BufferStructuralChanged(this);
}

void TNuvNonVisualViewer::SetCamera(TNuvCamera* camera) {
  if (TNuvCamera* old = FBuffer->Camera()) RemoveFreeNotification(old);
  FBuffer->SetCamera(camera);
  // The camera is read back from the buffer instead of using the argument, because the buffer may
  // not have taken it; a notification is then requested just for the camera in use.
  if (TNuvCamera* now = FBuffer->Camera()) FreeNotification(now);
}

void TNuvNonVisualViewer::BufferStructuralChanged(TObject* /*sender*/) { FBuffer->DestroyContext(); }

void TNuvNonVisualViewer::Notification(TComponent* component, TOperation operation) {
  // The camera is being freed, so the buffer must let go of its pointer now. The request made in
  // SetCamera is what brings this call.
  if (operation == TOperation::opRemove && component == FBuffer->Camera()) FBuffer->SetCamera(nullptr);
  TComponent::Notification(component, operation);
}

void TNuvNonVisualViewer::CopyPictureToTexture(TNuvTexture* texture, int xSrc, int ySrc, int width, int height,
                                               int xDest, int yDest) {
  TNuvContext* context = FBuffer->RenderingContext();
  // A null texture is a quiet no-op, even when there is no context; the exception below is raised
  // for a real texture.
  if (!texture) return;
  if (!context)
    throw ENuvContext("No picture to copy: the viewer has no rendering context; call Render() "
                      "first");
  // One negative value replaces both: width 100 with height -1 copies FWidth x FHeight.
  if (width < 0 || height < 0) width = FWidth, height = FHeight;
  context->Activate();
  // Deactivates the context on every way out, including an exception from the texture calls or the
  // pixel allocation.
  struct Deactivate {
    TNuvContext* c;
    ~Deactivate() { c->Deactivate(); }
  } deactivate{context};
  // A cube map is bound as a whole but written face by face, so the two targets differ; the
  // picture goes to the positive X face.
  const bool cube = texture->Image()->TextureTarget() == GL_TEXTURE_CUBE_MAP_ARB;
  const unsigned bindTarget = cube ? GL_TEXTURE_CUBE_MAP_ARB : GL_TEXTURE_2D;
  const unsigned target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB : GL_TEXTURE_2D;
  // A sub-image copy needs an existing image to write into. The first copy therefore creates one
  // from the whole picture and ignores the source rectangle and the destination.
  if (texture->Handle().Handle() == 0) {
    texture->Handle().Allocate();
    glBindTexture(bindTarget, texture->Handle().Handle());
    texture->SendParameters(bindTarget);
    // The picture whole, at its own size: RGBA rows are 4-byte aligned whatever the width.
    std::vector<std::uint8_t> pixels(std::size_t(FWidth) * std::size_t(FHeight) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const GLint format = texture->ChooseInternalFormat();
    const TNuvMinFilter filter = texture->MinFilter();
    // These two filters read level 0 alone. The others need a full set of mipmaps, without which
    // OpenGL treats the texture as incomplete.
    if (filter == miNearest || filter == miLinear) {
      glTexImage2D(target, 0, format, FWidth, FHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    } else if (GLExt.SGIS_generate_mipmap && target == GL_TEXTURE_2D) {
      // Must be set before the upload, because uploading level 0 is what triggers the generation.
      glTexParameteri(target, GL_GENERATE_MIPMAP_SGIS, 1);
      glTexImage2D(target, 0, format, FWidth, FHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    } else {
      gluBuild2DMipmaps(target, format, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    texture->ClearChangeFlags();  // the picture is the texture's image now
  } else {
    glBindTexture(bindTarget, texture->Handle().Handle());
    // Replaces part of level 0 straight from the framebuffer. The rectangle must fit inside the
    // existing image, or OpenGL records an error and copies nothing.
    glCopyTexSubImage2D(target, 0, xDest, yDest, xSrc, ySrc, width, height);
  }
  DrainGLErrors();
}

void TNuvMemoryViewer::Render() {
  if (!Buffer()->RenderingContext()) {
    // The viewport is set before CreateContext, which is given no size of its own.
    Buffer()->SetViewport(0, 0, Width(), Height());
    Buffer()->CreateContext(TNuvDevice{}, true);
  }
  Buffer()->Render();
  // Recorded after the frame, so a new context whose first frame threw still counts as not
  // rendered.
  FRenderedContext = Buffer()->RenderingContext();
}

void TNuvMemoryViewer::BufferStructuralChanged(TObject* sender) {
  // Cleared before the context is destroyed: a later context could be allocated at the same
  // address and would then pass the comparison in ReadPixelsRGBA without having drawn anything.
  FRenderedContext = nullptr;
  TNuvNonVisualViewer::BufferStructuralChanged(sender);
}

std::vector<std::uint8_t> TNuvMemoryViewer::ReadPixelsRGBA() {
  TNuvContext* context = Buffer()->RenderingContext();
  // A context that has not rendered holds no picture: reading it would hand out blank or
  // stale bytes that look like a rendering fault.
  if (!context || context != FRenderedContext)
    throw ENuvContext(Format("No picture to read: the memory viewer has not rendered since "
                             "its context was %s; call Render() first",
                             context ? "created" : "released (or it never had one)"));
  // The cast comes first so that the product is computed in size_t: 40000 x 40000 x 4 is 6.4
  // billion, too large for a 32-bit int.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(Width()) * Height() * 4);
  context->Activate();
  // Rows are packed without padding, which the row length of Width * 4 below relies on.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, Width(), Height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  context->Deactivate();
  // OpenGL reads bottom row first; callers get the picture top row first.
  const std::size_t row = static_cast<std::size_t>(Width()) * 4;
  // Swaps row y with its mirror in place. With height 5, rows 0 and 4, then 1 and 3 change places
  // and row 2 stays; with height 1 nothing moves.
  for (int y = 0; y < Height() / 2; ++y)
    std::swap_ranges(pixels.begin() + y * row, pixels.begin() + (y + 1) * row,
                     pixels.begin() + (Height() - 1 - y) * row);
  return pixels;
}

void TNuvMemoryViewer::SavePictureToPNG(const std::string& fileName) {
  // Reading comes first, so a missing picture throws before SavePNG is called.
  const std::vector<std::uint8_t> pixels = ReadPixelsRGBA();
  SavePNG(fileName, Width(), Height(), pixels.data(), false);
}

// =======================================================================================
// Start-up: the unit's streamable classes, so declarations can name them

namespace {

// The constructor of this object does its work during static initialisation. The base viewer has a
// pure virtual Render and cannot be created, so the concrete class is the one registered.
const struct TNuvMemoryViewerStartUp {
  TNuvMemoryViewerStartUp() {
    RegisterComponentClass<TNuvMemoryViewer>();
  }
} gMemoryViewerStartUp;

}  // namespace

// Named by the hub unit's start-up anchor, so that a program linking the library keeps
// this object, and with it the registrations above.
extern "C" void NuvMemoryViewerStartUpAnchor() {}

}  // namespace nuv
