// The cube-map reader on arbitrary bytes: it returns six pictures that the bytes can hold,
// or raises ETexture; nothing else (no crash, no over-read, no allocation beyond what the
// bytes describe). What it read writes back to a file that reads the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <Nuv/NuvPictures.h>
#include <Nuv/NuvTexture.h>

using namespace nuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::array<TNuvPicture, 6> faces = LoadCubeMapFromMemory(data, size, "fuzz.cub");
    // Each face may hold what its BMP bytes describe: 8 pixels a byte at 1 bit per pixel,
    // and for RLE data the picture layer's limit of pixels a byte; never more.
    const std::int64_t pixels =
        std::max<std::int64_t>(BMPRLEFreePixels, MaxBMPRLEPixelsPerByte * std::int64_t(size));
    std::int64_t total = 0;
    for (const TNuvPicture& face : faces) total += std::int64_t(face.ByteSize());
    if (total > 6 * 4 * pixels) __builtin_trap();
    const std::string bytes = SaveCubeMapToMemory(faces);
    const std::array<TNuvPicture, 6> back = LoadCubeMapFromMemory(bytes.data(), bytes.size(), "written.cub");
    for (int i = 0; i < 6; ++i)
      if (back[i].ByteSize() != faces[i].ByteSize() ||
          std::memcmp(back[i].Bits(), faces[i].Bits(), faces[i].ByteSize()) != 0)
        __builtin_trap();
  } catch (const ETexture&) {
  }
  return 0;
}
