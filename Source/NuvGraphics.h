// The engine's 32-bit RGBA bitmap: conversions from pictures, row order, alpha operations,
// power-of-two scaling and the mipmap chain the texture upload uses.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <Nuv/BaseClasses.h>
#include <Nuv/NuvMisc.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/OpenGL12.h>

namespace NUV_EXPORT nuv {

/// B, G, R (3 bytes) -> R, G, B, 255. Reads exactly pixelCount x 3 bytes; <= 0 does nothing.
void ConvertBGRToRGBA(const void* source, void* destination, int pixelCount);
/// B, G, R, A -> R, G, B, A. A count of 0 or less does nothing.
void ConvertBGRAToRGBA(const void* source, void* destination, int pixelCount);

/// Process-wide table: entry i is the integer nearest to sqrt(i / 255) x 255.
const std::uint8_t* SqrtTable();

/// Smallest power of two >= v; 1 for v <= 1. The bitmap's name for RoundUpToPowerOfTwo
/// (NuvMisc), with its limit: above 2^30 is an assertion failure.
inline int RoundUpToPowerOf2(int v) { return RoundUpToPowerOfTwo(v); }

/// Resamples 8-bit RGBA pixels (rows without gaps) from width x height to
/// newWidth x newHeight by area averaging: each target pixel is the mean of the source area
/// it covers, weighted by coverage. Stands in for gluScaleImage.
void ScaleImageRGBA(const std::uint8_t* source, int width, int height, std::uint8_t* destination,
                    int newWidth, int newHeight);

/// One level of a mipmap chain: RGBA pixels, rows without gaps.
struct TNuvMipmapLevel {
  int Width, Height;
  const std::uint8_t* Pixels;
};

/// All levels of a power-of-two picture down to 1 x 1, each a 2 x 2 box filter of the one
/// before (rounded to nearest). Level 0 refers to the caller's pixels, which must outlive
/// the chain; the chain owns the others.
class TNuvMipmapChain {
public:
  TNuvMipmapChain(const std::uint8_t* level0, int width, int height);
  int LevelCount() const { return int(FLevels.size()); }
  const TNuvMipmapLevel& Level(int index) const { return FLevels.at(std::size_t(index)); }

private:
  std::vector<TNuvMipmapLevel> FLevels;
  std::unique_ptr<std::uint8_t[]> FStorage;  // levels 1 .. n, one after the other
};

/// One 2 x 2 box-filter step from a w x h RGBA level (powers of two, not both 1).
/// `destination` may be `source`: each write lands where nothing is read afterwards.
void HalveImageRGBA(const std::uint8_t* source, int width, int height, std::uint8_t* destination);

/// The texture's image-alpha modes; ApplyImageAlpha gives each its pixel operations.
enum TNuvTextureImageAlpha {
  tiaDefault,
  tiaAlphaFromIntensity,
  tiaSuperBlackTransparent,
  tiaLuminance,
  tiaLuminanceSqrt,
  tiaOpaque,
  tiaTopLeftPointColorTransparent,
  tiaInverseLuminance,
  tiaInverseLuminanceSqrt,
};

/// Where UploadToOpenGL takes the mipmaps of a mipmap filter from. msCPUChain (the default)
/// sends every level of TNuvMipmapChain; msDriver lets OpenGL build them
/// (GL_SGIS_generate_mipmap for 2-D targets, else gluBuild2DMipmaps). bench/textures times
/// both on the 2048 x 1024 map, each in a fresh process: on Mesa's llvmpipe the chain takes
/// 0.09 to 0.15 of the driver's first generation (about 15 ms against 100 to 190 ms) and
/// the same time warm (0.7 to 1.1).
enum TNuvMipmapSource { msCPUChain, msDriver };
extern TNuvMipmapSource Bitmap32MipmapSource;

/// How a picture is brought to power-of-two sides for upload. ssAreaAverage (the default)
/// is ScaleImageRGBA; ssGLU is gluScaleImage, which needs a current context. The results
/// agree (mean difference 0.14 of 255 on the map); the area average takes 0.35 of the time.
enum TNuvScaleSource { ssGLU, ssAreaAverage };
extern TNuvScaleSource Bitmap32ScaleSource;

/// The in-memory RGBA image every texture image delivers. Pixels are R, G, B, A; rows of
/// Width pixels without gaps; bottom-up (the first row is the picture's bottom row,
/// OpenGL's order) unless KeepTopDown. Owns its pixel buffer.
class TNuvBitmap32 : public TPersistent {
public:
  TNuvBitmap32() = default;
  ~TNuvBitmap32() override;
  TNuvBitmap32(const TNuvBitmap32&) = delete;
  TNuvBitmap32& operator=(const TNuvBitmap32&) = delete;

  /// none: empties; a TNuvBitmap32: copies; a TNuvPicture: converts (a width that is not a
  /// multiple of 4 is first stretched to the next multiple of 4); others: the base error.
  void Assign(TPersistent* source) override;

  /// Preconditions (assertions): the picture has that pixel format and a width that is a
  /// multiple of 4. Scan line 0 becomes the last row, or the first with KeepTopDown.
  void CopyFrom24BitBitmap(const TNuvPicture& bitmap);
  void CopyFrom32BitBitmap(const TNuvPicture& bitmap);
  /// A new 32-bit picture of the same size (B, G, R, A, scan line 0 = the top row).
  std::unique_ptr<TNuvPicture> MakePlatformBitmap() const;

  std::uint8_t* Data() { return FData; }
  const std::uint8_t* Data() const { return FData; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int DataSize() const { return FDataSize; }
  bool KeepTopDown() const { return FKeepTopDown; }
  void SetKeepTopDown(bool value) { FKeepTopDown = value; }
  /// Rounds up to a multiple of 4; keeps existing bytes as a prefix, new bytes are not
  /// initialised. Negative values are assertion failures; more than MaxPictureSide raises
  /// EPictureError.
  void SetWidth(int value);
  void SetHeight(int value);
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }

  void AlphaFromIntensity();
  /// A := 0 where R, G, B equal the colour's low three bytes (red lowest), else 255.
  void AlphaZeroForColor(std::uint32_t color);
  void AlphaFill(std::uint8_t value);
  void AlphaInvert();
  void AlphaSqrtCurve();

  /// The first half of the upload: the size to send (each side rounded up to a power of
  /// two and limited to maxTextureSize) and the pixels to send: Data itself when no scaling
  /// is needed, else `scratch`, filled as Bitmap32ScaleSource says. Null when DataSize is 0.
  const std::uint8_t* PowerOfTwoPixels(int maxTextureSize, int& uploadWidth, int& uploadHeight,
                                       std::unique_ptr<std::uint8_t[]>& scratch) const;
  /// Sends the pixels to the texture bound to `target` (a 2-D target or a cube-map face),
  /// at power-of-two sizes limited by GL_MAX_TEXTURE_SIZE, with mipmaps for mipmap filters
  /// (see Bitmap32MipmapSource). Needs a current context. Nothing happens, and the out
  /// values are not written, when DataSize is 0. OpenGL errors are left to the caller.
  void UploadToOpenGL(GLenum target, TNuvMinFilter minFilter, int& uploadedWidth,
                      int& uploadedHeight, GLint internalFormat) const;
  /// The same upload for a bitmap that is not needed afterwards: the CPU chain's levels are
  /// built in the bitmap's own buffer, each over the one just sent, so no second copy of
  /// the picture is made; a scaled picture frees the original before the first level is
  /// sent. Leaves the bitmap empty.
  void UploadToOpenGLAndRelease(GLenum target, TNuvMinFilter minFilter, int& uploadedWidth,
                                int& uploadedHeight, GLint internalFormat);

private:
  void Resize();
  template <bool HasAlpha> void CopyFromPicture(const TNuvPicture& bitmap);

  std::uint8_t* FData = nullptr;  // owned (malloc), FDataSize bytes
  int FWidth = 0, FHeight = 0;
  int FDataSize = 0;
  bool FKeepTopDown = false;
};

/// The alpha operations of an image-alpha mode, on the bitmap just before upload.
/// tiaInverseLuminanceSqrt is the inverse of the square-root curve:
/// A := 255 - SqrtTable[(R + G + B) div 3].
void ApplyImageAlpha(TNuvBitmap32& bitmap, TNuvTextureImageAlpha mode);

}  // namespace nuv
