// Where a texture's pixels come from: blank, in-memory, file-referencing and cube-map
// images, and the registry of image classes by name.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <array>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <Nuv/NuvGraphics.h>
#include <Nuv/NuvMisc.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/PersistentClasses.h>
#include <Nuv/XOpenGL.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Texture images

/// Texture failures: files that cannot be read, pictures a texture cannot hold. The
/// message names the file and what is wrong.
class ETexture : public Exception { using Exception::Exception; };

class TNuvTexture;
class TNuvLibMaterial;
class TNuvMaterial;
class TNuvMaterialLibrary;

/// Lets a handler replace the file name before an image opens the file.
using TTextureNeededEvent = std::function<void(TObject* Sender, std::string& textureFileName)>;

/// Where a texture's pixels come from. Owned by its texture, for the texture's whole life.
/// Delivers the pixels as a bitmap it owns until DiscardBitmap32 or Invalidate.
class TNuvTextureImage : public TNuvUpdateAbleObject {
public:
  explicit TNuvTextureImage(TNuvTexture* owner);
  TNuvTexture* OwnerTexture() const { return FOwnerTexture; }
  TTextureNeededEvent OnTextureNeeded;

  virtual int ImageHeight() const = 0;
  virtual int ImageWidth() const = 0;
  virtual std::string DisplayName() const = 0;
  virtual std::string DisplayDescription() const { return DisplayName(); }
  virtual unsigned TextureTarget() const { return GL_TEXTURE_2D; }
  /// The RGBA bitmap for `target` (owned by the image), or null when there is none.
  virtual TNuvBitmap32* AcquireBitmap32(unsigned target) = 0;
  virtual void DiscardBitmap32() {}
  virtual void SaveToFile(const std::string& fileName) = 0;
  /// Base: only runs OnTextureNeeded on a copy of the name.
  virtual void LoadFromFile(const std::string& fileName);
  /// Discards the bitmap, marks the texture's image changed and signals.
  virtual void Invalidate();
  /// Marks the owner texture's image changed and signals the texture.
  void SignalChange(TObject* sender) override;

protected:
  /// OnTextureNeeded on `name` (may change it).
  void DoTextureNeeded(std::string& name);
  TNuvTexture* FOwnerTexture;
};

/// An image of a given size whose pixels are not initialised (render targets).
class TNuvBlankImage : public TNuvTextureImage {
public:
  explicit TNuvBlankImage(TNuvTexture* owner);
  ~TNuvBlankImage() override;
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  /// Values of 0 or less are stored as 1.
  void SetWidth(int value);
  void SetHeight(int value);
  int ImageWidth() const override { return FWidth; }
  int ImageHeight() const override { return FHeight; }
  std::string DisplayName() const override { return "Blank Image"; }
  std::string DisplayDescription() const override;
  TNuvBitmap32* AcquireBitmap32(unsigned target) override;
  void DiscardBitmap32() override { FBitmap.reset(); }
  void Assign(TPersistent* source) override;
  /// "[BlankImage]\r\nWidth=<w>\r\nHeight=<h>", no final line break.
  void SaveToFile(const std::string& fileName) override;
  /// Reads the Width and Height values as stored (no minimum, no invalidation). Missing
  /// file, missing or malformed values: ETexture naming the file.
  void LoadFromFile(const std::string& fileName) override;

private:
  int FWidth = 256, FHeight = 256;
  std::unique_ptr<TNuvBitmap32> FBitmap;
};

/// Base of the images that hold a picture. Every change of the picture goes through the
/// image (SetPicture, LoadFromFile, PictureChanged) and invalidates it.
class TNuvPictureImage : public TNuvTextureImage {
public:
  explicit TNuvPictureImage(TNuvTexture* owner);
  ~TNuvPictureImage() override;
  const TNuvPicture& Picture() const { return FPicture; }
  int ImageWidth() const override { return FPicture.Width(); }
  int ImageHeight() const override { return FPicture.Height(); }
  TNuvBitmap32* AcquireBitmap32(unsigned target) override;
  void DiscardBitmap32() override { FBitmap.reset(); }
  /// From a persistent image or a picture: copies the picture; from a TNuvBitmap32: its
  /// 32-bit picture; else the base assignment.
  void Assign(TPersistent* source) override;

protected:
  /// Replaces the picture and invalidates.
  void ReplacePicture(TNuvPicture picture);
  TNuvPicture FPicture;
  std::unique_ptr<TNuvBitmap32> FBitmap;
};

/// An image whose picture is kept in memory (and archived with the library).
class TNuvPersistentImage : public TNuvPictureImage {
public:
  using TNuvPictureImage::TNuvPictureImage;
  void SetPicture(const TNuvPicture& picture) { ReplacePicture(picture); }
  std::string DisplayName() const override { return "Persistent Image"; }
  std::string DisplayDescription() const override {
    return "Image data is stored with the component, among its other resources.";
  }
  /// Decodes the file (chosen by extension). A missing or undecodable file empties the
  /// picture and raises ETexture naming the file.
  void LoadFromFile(const std::string& fileName) override;
  /// Writes the picture by its file name's extension (.bmp or .png).
  void SaveToFile(const std::string& fileName) override;
};

/// An image that reads its picture file at upload time and keeps only the bitmap.
class TNuvPicFileImage : public TNuvPictureImage {
public:
  using TNuvPictureImage::TNuvPictureImage;
  const std::string& PictureFileName() const { return FPictureFileName; }
  void SetPictureFileName(const std::string& value);
  std::string DisplayName() const override { return "PicFile Image"; }
  std::string DisplayDescription() const override { return "Image data is retrieved from a file."; }
  /// Reads the file now, failing as an upload would, and holds the picture until the next
  /// upload turns it into the bitmap; uploads after that read the file again. A program
  /// that uploads once (an off-screen frame) so learns of a bad file before it renders,
  /// without keeping the picture beside the driver's copy.
  void LoadPicture();
  /// LoadPicture's read on a worker thread, straight into the upload's RGBA bitmap where
  /// the file allows it (see LoadPictureFileAsRGBA): the caller goes on (an off-screen
  /// frame loads the driver meanwhile) and the next upload waits for the bitmap. The name
  /// (OnTextureNeeded) and a missing file are settled here, failing as LoadPicture; a file
  /// that cannot be decoded fails that upload, as an upload reading it would. No picture is
  /// held; uploads after that one read the file again.
  void ReadAheadInBackground();
  /// A missing or undecodable file clears PictureFileName and raises ETexture naming it.
  /// Without a picture read ahead, a JPEG file is decoded straight into the bitmap.
  TNuvBitmap32* AcquireBitmap32(unsigned target) override;
  void Assign(TPersistent* source) override;
  /// Writes PictureFileName as the whole file (a reference file).
  void SaveToFile(const std::string& fileName) override;
  /// A reference file (under 512 bytes, no zero byte) gives its content as the name;
  /// any other file gives its own name; a missing file an empty name.
  void LoadFromFile(const std::string& fileName) override;
  void Invalidate() override;

private:
  /// The file's name after OnTextureNeeded; a missing file clears PictureFileName and
  /// raises ETexture.
  std::string ExistingFileName();
  TNuvPicture ReadPicture();
  void DropReadAhead();
  std::string FPictureFileName;
  std::future<std::unique_ptr<TNuvBitmap32>> FAhead;  // ReadAheadInBackground's bitmap
};

/// Six square pictures, +X, -X, +Y, -Y, +Z, -Z, for a cube-map texture.
class TNuvCubeMapImage : public TNuvTextureImage {
public:
  explicit TNuvCubeMapImage(TNuvTexture* owner);
  ~TNuvCubeMapImage() override;
  /// Face 0 .. 5 in the order PX, NX, PY, NY, PZ, NZ.
  const TNuvPicture& Picture(int face) const { return FPictures.at(std::size_t(face)); }
  void SetPicture(int face, const TNuvPicture& picture);
  int ImageWidth() const override { return FPictures[0].Width(); }
  int ImageHeight() const override { return FPictures[0].Height(); }
  std::string DisplayName() const override { return "CubeMap Image"; }
  unsigned TextureTarget() const override { return GL_TEXTURE_CUBE_MAP_ARB; }
  /// The face of `target` (PX for targets that are no cube face), rows kept top-down.
  TNuvBitmap32* AcquireBitmap32(unsigned target) override;
  void DiscardBitmap32() override { FBitmap.reset(); }
  void Assign(TPersistent* source) override;
  /// Marker 256 (16 bits), then the six faces as BMP files.
  void SaveToFile(const std::string& fileName) override;
  /// All or nothing: a wrong marker or a missing or broken face raises ETexture naming the
  /// file and the face, and leaves the faces as they were.
  void LoadFromFile(const std::string& fileName) override;

private:
  std::array<TNuvPicture, 6> FPictures;
  std::unique_ptr<TNuvBitmap32> FBitmap;
};

/// The cube-map file in memory: six pictures, or ETexture naming `sourceName`.
std::array<TNuvPicture, 6> LoadCubeMapFromMemory(const void* data, std::size_t size,
                                                 const std::string& sourceName);
std::string SaveCubeMapToMemory(const std::array<TNuvPicture, 6>& faces);

/// A registered image class: its name and how to make one for a texture.
struct TNuvTextureImageClass {
  std::string Name;
  std::function<std::unique_ptr<TNuvTextureImage>(TNuvTexture* owner)> Create;
};
/// Adds an image class (a later registration of a name replaces the factory in place).
void RegisterTextureImageClass(const std::string& name,
                               std::function<std::unique_ptr<TNuvTextureImage>(TNuvTexture*)> create);
/// The registered classes in registration order: TNuvBlankImage, TNuvPersistentImage,
/// TNuvPicFileImage, TNuvCubeMapImage first.
const std::vector<TNuvTextureImageClass>& TextureImageClasses();
/// The class of exactly that (case-sensitive) name, or null.
const TNuvTextureImageClass* FindImageClass(const std::string& name);

/// The four built-in image classes are in the registry from its first use, whatever the
/// linker keeps; this only makes that use happen (harmless again, never needed).
void RegisterNuvTextureClasses();

}  // namespace nuv
