// Viewers without a window: the off-screen viewer base and the memory viewer.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Nuv/NuvBuffer.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Viewers without a window

/// A viewer that renders into an off-screen context. Owns its buffer.
class TNuvNonVisualViewer : public TComponent {
public:
  explicit TNuvNonVisualViewer(TComponent* owner);
  ~TNuvNonVisualViewer() override;
  TNuvSceneBuffer* Buffer() const { return FBuffer.get(); }
  /// Assigns the settings of `value` into the owned buffer.
  void SetBuffer(const TNuvSceneBuffer* value) { FBuffer->Assign(const_cast<TNuvSceneBuffer*>(value)); }
  /// The buffer's frame events, published here.
  const TNotifyEvent& BeforeRender() const { return FBuffer->BeforeRender; }
  void SetBeforeRender(TNotifyEvent value) { FBuffer->BeforeRender = std::move(value); }
  const TNotifyEvent& PostRender() const { return FBuffer->PostRender; }
  void SetPostRender(TNotifyEvent value) { FBuffer->PostRender = std::move(value); }
  const TNotifyEvent& AfterRender() const { return FBuffer->AfterRender; }
  void SetAfterRender(TNotifyEvent value) { FBuffer->AfterRender = std::move(value); }
  TNuvCamera* Camera() const { return FBuffer->Camera(); }
  /// Follows the camera's lifetime: freeing it leaves the viewer without a camera. A
  /// camera in no scene is not taken (TNuvSceneBuffer::SetCamera).
  void SetCamera(TNuvCamera* camera);
  int Width() const { return FWidth; }
  void SetWidth(int value);
  int Height() const { return FHeight; }
  void SetHeight(int value);
  virtual void BufferChanged(TObject* /*sender*/) {}
  virtual void BufferStructuralChanged(TObject* sender);
  virtual void Render() = 0;
  /// Copies the picture's rectangle (whole picture for a negative width or height) into
  /// the texture at (xDest, yDest); a texture without an OpenGL object gets the whole
  /// picture as its image. Needs a rendered context: ENuvContext without any context
  /// (before the first Render, or after a structural change).
  virtual void CopyPictureToTexture(TNuvTexture* texture, int xSrc = 0, int ySrc = 0, int width = -1,
                                    int height = -1, int xDest = 0, int yDest = 0);
  virtual void PrepareContext() {}

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  std::unique_ptr<TNuvSceneBuffer> FBuffer;
  int FWidth = 256, FHeight = 256;
};

/// Renders into a GLX pbuffer of Width x Height; the picture can be read back.
class TNuvMemoryViewer : public TNuvNonVisualViewer {
public:
  using TNuvNonVisualViewer::TNuvNonVisualViewer;
  /// Creates the off-screen context when there is none (Width x Height, on the display of
  /// $DISPLAY), then renders one frame. Without a camera the frame is only cleared to the
  /// buffer's BackgroundColor: set a camera that is in the scene first (see SetCamera).
  void Render() override;
  /// Also forgets the rendered picture: the context is rebuilt at the next Render.
  void BufferStructuralChanged(TObject* sender) override;
  /// The rendered picture as RGBA bytes, top row first (Width * Height * 4 bytes).
  /// ENuvContext when the current context has not rendered yet (before the first Render,
  /// or after a change of Width, Height or another structural setting).
  std::vector<std::uint8_t> ReadPixelsRGBA();
  /// Writes the rendered picture as a PNG file (the same failure as ReadPixelsRGBA).
  void SavePictureToPNG(const std::string& fileName);

private:
  TNuvContext* FRenderedContext = nullptr;  // the context the last Render drew into
};

}  // namespace nuv
