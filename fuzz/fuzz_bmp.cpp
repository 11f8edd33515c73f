// The BMP reader on arbitrary bytes: it either returns a picture whose size its own
// header allows or raises EPictureError; nothing else (no crash, no over-read, no
// allocation beyond what the bytes describe).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <Nuv/NuvGraphics.h>
#include <Nuv/NuvPictures.h>

using namespace nuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const TNuvPicture picture = LoadBMPFromMemory(data, size, "fuzz.bmp");
    // What the bytes describe: 8 pixels a byte at 1 bit per pixel, and for RLE data the
    // layer's limit of pixels a byte (which is larger).
    const std::int64_t pixels =
        std::max<std::int64_t>(BMPRLEFreePixels, MaxBMPRLEPixelsPerByte * std::int64_t(size));
    if (picture.IsEmpty() || std::int64_t(picture.ByteSize()) > 4 * pixels) __builtin_trap();
    // The stream reader must agree with the memory reader.
    TMemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
    const TNuvPicture again = LoadBMPFromStream(stream, "fuzz.bmp");
    if (again.ByteSize() != picture.ByteSize() ||
        std::memcmp(again.Bits(), picture.Bits(), picture.ByteSize()) != 0)
      __builtin_trap();
    // And what it read converts and writes back.
    TNuvBitmap32 bitmap;
    bitmap.Assign(const_cast<TNuvPicture*>(&picture));
    const std::string bytes = SaveBMPToMemory(picture);
    const TNuvPicture back = LoadBMPFromMemory(bytes.data(), bytes.size(), "written.bmp");
    if (std::memcmp(back.Bits(), picture.Bits(), picture.ByteSize()) != 0) __builtin_trap();
  } catch (const EPictureError&) {
  }
  return 0;
}
