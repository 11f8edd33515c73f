// The cube-map reader on arbitrary bytes: it returns six pictures that the bytes can hold,
// or raises ETexture; nothing else (no crash, no over-read, no unbounded allocation). What
// it read writes back to a file that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "NuvTexture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::array<TNuvPicture, 6> faces = LoadCubeMapFromMemory(data, size, "fuzz.cub");
    std::size_t total = 0;
    for (const TNuvPicture& face : faces) total += face.ByteSize();
    if (total > size) __builtin_trap();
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
