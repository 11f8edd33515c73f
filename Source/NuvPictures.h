// The engine's picture layer: decoded pictures with scan lines, read from BMP (own code),
// JPEG (libjpeg-turbo) and PNG (libpng) files chosen by extension, and written as BMP or
// PNG. No window system in it.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <Nuv/BaseClasses.h>

namespace NUV_EXPORT nuv {

/// A picture that cannot be read, written or held: the message names the file (or the
/// source the caller named) and what is wrong, with the byte offset where there is one.
class EPictureError : public Exception { using Exception::Exception; };

/// Largest width or height a picture or bitmap may have. 16384 x 16384 x 4 bytes still
/// fits a 32-bit size, and no OpenGL driver takes larger textures.
constexpr int MaxPictureSide = 16384;
/// Most pixels a picture read from a file may decode to: 64 Mi (8192 x 8192, or 16384 x
/// 4096). A picture and its texture upload take 3 to 4 bytes a pixel each, so a picture at
/// this limit stays well within a gigabyte; larger ones fail before their pixels are
/// allocated, with a message naming the limit.
constexpr std::int64_t MaxPicturePixels = std::int64_t(1) << 26;
/// Largest chunk other than image data a PNG file may hold (text, colour profiles, ...),
/// also after decompression: 8 MiB. libpng would otherwise allocate what a chunk's length
/// field claims (up to 2 GB) before reading it.
constexpr std::size_t MaxPNGChunkBytes = std::size_t(8) << 20;

enum TNuvPixelFormat { pf24bit, pf32bit };

/// File formats of the layer.
enum class TNuvPictureFormat { pfmtBMP, pfmtJPEG, pfmtPNG };

/// A decoded picture, laid out like a device-independent bitmap held top-down:
/// scan line 0 is the picture's top row; each scan line is Width pixels with no padding
/// (Stride = Width x BytesPerPixel); pixels are B, G, R (pf24bit) or B, G, R, A (pf32bit).
/// Loading is all or nothing: a failed load leaves the picture as it was.
class TNuvPicture : public TPersistent {
public:
  TNuvPicture() = default;
  TNuvPicture(int width, int height, TNuvPixelFormat format) { SetSize(width, height, format); }
  TNuvPicture(const TNuvPicture& other);
  TNuvPicture& operator=(const TNuvPicture& other);
  TNuvPicture(TNuvPicture&&) noexcept = default;
  TNuvPicture& operator=(TNuvPicture&&) noexcept = default;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  TNuvPixelFormat PixelFormat() const { return FPixelFormat; }
  int BytesPerPixel() const { return FPixelFormat == pf32bit ? 4 : 3; }
  std::size_t Stride() const { return std::size_t(FWidth) * BytesPerPixel(); }
  std::size_t ByteSize() const { return Stride() * std::size_t(FHeight); }
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }

  /// Row `row` counted from the top (0 .. Height-1).
  std::uint8_t* ScanLine(int row);
  const std::uint8_t* ScanLine(int row) const;
  std::uint8_t* Bits() { return FBits.get(); }
  const std::uint8_t* Bits() const { return FBits.get(); }

  /// Resizes and reformats; the pixels are not initialised. Sizes outside
  /// 0 .. MaxPictureSide raise EPictureError.
  void SetSize(int width, int height, TNuvPixelFormat format);
  void Clear() { SetSize(0, 0, FPixelFormat); }

  void Assign(TPersistent* source) override;

  /// Reads a file; the decoder is chosen by the extension (.bmp, .jpg, .jpeg, .png, any
  /// case). A file whose contents are of another known format is refused with a message
  /// that names both. Raises EPictureError.
  void LoadFromFile(const std::string& fileName);
  /// Decodes bytes in memory; `sourceName` names them in messages.
  void LoadFromMemory(const void* data, std::size_t size, TNuvPictureFormat format,
                      const std::string& sourceName);
  /// Writes by extension: .bmp (this picture's bit depth) or .png.
  void SaveToFile(const std::string& fileName) const;

private:
  int FWidth = 0, FHeight = 0;
  TNuvPixelFormat FPixelFormat = pf24bit;
  std::unique_ptr<std::uint8_t[]> FBits;  // owned, ByteSize() bytes
};

/// The format a file name's extension selects, or EPictureError for other extensions.
TNuvPictureFormat PictureFormatFromFileName(const std::string& fileName);
/// The format whose signature starts `data`, or false when none matches.
bool PictureFormatFromSignature(const void* data, std::size_t size, TNuvPictureFormat& format);
const char* PictureFormatName(TNuvPictureFormat format);

/// The escapes of RLE-compressed BMP data (delta, end of line, end of bitmap) let a few
/// bytes stand for any number of pixels. So that a small file cannot make the reader fill a
/// huge picture, an RLE picture of more than BMPRLEFreePixels pixels holds at most
/// MaxBMPRLEPixelsPerByte pixels for each byte of its data (runs of one colour reach 127).
constexpr std::int64_t BMPRLEFreePixels = std::int64_t(1) << 20;
constexpr std::int64_t MaxBMPRLEPixelsPerByte = 1024;

/// Most scans a progressive JPEG may have; more fail (real files have about ten).
constexpr int MaxJPEGScans = 1000;

// Decoders from memory; each raises EPictureError naming `sourceName`.
TNuvPicture LoadBMPFromMemory(const void* data, std::size_t size, const std::string& sourceName);
TNuvPicture LoadJPEGFromMemory(const void* data, std::size_t size, const std::string& sourceName);
TNuvPicture LoadPNGFromMemory(const void* data, std::size_t size, const std::string& sourceName);

/// The picture as a BMP file: BITMAPFILEHEADER + BITMAPINFOHEADER, bottom-up, 24-bit rows
/// padded to 4 bytes, 32-bit with the alpha in the fourth byte.
std::string SaveBMPToMemory(const TNuvPicture& picture);
void SaveBMPToStream(const TNuvPicture& picture, TStream& stream);
void SaveBMP(const std::string& fileName, const TNuvPicture& picture);
/// Reads a BMP at the stream's position (the file's own size field bounds what is read).
TNuvPicture LoadBMPFromStream(TStream& stream, const std::string& sourceName);
/// Decodes the picture at the stream's position, reading only as far as the format needs
/// (a JPEG up to its end marker, a PNG up to its end chunk, a BMP up to its pixel data).
TNuvPicture LoadPictureFromStream(TStream& stream, TNuvPictureFormat format, const std::string& sourceName);

/// Gives the buffer for a width x height picture of R, G, B, A bytes (rows without gaps).
using TRGBABuffer = std::function<std::uint8_t*(int width, int height)>;
/// A picture file's pixels decoded straight into R, G, B, 255 rows, bottom-up (the first
/// row is the picture's bottom row), without a picture on the way: done for a JPEG file
/// (as its name says and its bytes agree) of gray or YCbCr pixels whose width is a multiple
/// of 4; the pixels are those LoadFromFile gives. False, with nothing asked of `rgba`, for
/// any other file, which LoadFromFile reads. Errors as LoadFromFile's.
bool LoadPictureFileAsRGBA(const std::string& fileName, const TRGBABuffer& rgba);

/// Writes 8-bit RGBA pixels (rows of width x 4 bytes, no padding) as a PNG file.
/// `bottomUp`: the first row in memory is the picture's bottom row (OpenGL's read-back
/// order); it is written last.
void SavePNG(const std::string& fileName, int width, int height, const void* rgbaPixels,
             bool bottomUp);
/// The same pixels as an RGB PNG file: the alpha bytes are not written (an opaque picture,
/// a quarter less to compress and store).
void SaveOpaquePNG(const std::string& fileName, int width, int height, const void* rgbaPixels,
                   bool bottomUp);
/// The picture as PNG bytes (RGB for pf24bit, RGBA for pf32bit).
std::string SavePNGToMemory(const TNuvPicture& picture);

}  // namespace nuv
