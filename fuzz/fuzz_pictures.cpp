// The JPEG and PNG decoders on arbitrary bytes (PNG when the bytes start with its signature,
// JPEG otherwise): each returns a picture or raises EPictureError through its own error
// handlers, and never allocates a picture its bytes cannot code: deflate expands at most
// 1032 times, a Huffman-coded JPEG needs a bit per 8x8 block of each component.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <Nuv/NuvGraphics.h>
#include <Nuv/NuvPictures.h>

using namespace nuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TNuvPictureFormat format = TNuvPictureFormat::pfmtJPEG;
  if (!PictureFormatFromSignature(data, size, format) || format != TNuvPictureFormat::pfmtPNG)
    format = TNuvPictureFormat::pfmtJPEG;
  try {
    TNuvPicture picture;
    std::string fromMemory;
    try {
      picture.LoadFromMemory(data, size, format, "fuzz");
    } catch (const EPictureError& e) {
      fromMemory = e.what();
    }
    // Read from a stream (as files are), the same picture or the same error.
    TMemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
    try {
      const TNuvPicture streamed = LoadPictureFromStream(stream, format, "fuzz");
      if (!fromMemory.empty() || streamed.ByteSize() != picture.ByteSize() ||
          std::memcmp(streamed.Bits(), picture.Bits(), picture.ByteSize()) != 0)
        __builtin_trap();
    } catch (const EPictureError& e) {
      if (e.what() != fromMemory) __builtin_trap();
    }
    if (!fromMemory.empty()) return 0;
    if (picture.IsEmpty()) __builtin_trap();
    // PNG: 1032 x 8 bits per byte, 4 bytes a pixel from one bit. JPEG: 64 pixels of 3 bytes
    // per block, 16 (the largest sampling) x 8 blocks per byte.
    const std::size_t most = format == TNuvPictureFormat::pfmtPNG ? 1032 * 8 * 4 : 64 * 3 * 16 * 8;
    if (picture.ByteSize() > most * size) __builtin_trap();
    // What was decoded converts and writes out as PNG, which reads back the same.
    TNuvBitmap32 bitmap;
    bitmap.Assign(&picture);
    const std::string png = SavePNGToMemory(picture);
    const TNuvPicture back = LoadPNGFromMemory(png.data(), png.size(), "written.png");
    if (back.ByteSize() != picture.ByteSize() || std::memcmp(back.Bits(), picture.Bits(), picture.ByteSize()) != 0)
      __builtin_trap();
  } catch (const EPictureError&) {
  }
  return 0;
}
