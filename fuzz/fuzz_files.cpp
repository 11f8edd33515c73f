// The file layer on arbitrary file contents: the input is written to a file, then read
// back whole (with padding), as markers of each format (the text and CSV formats a block
// at a time, GeoJSON in place with the parser's padding after it) and as a picture of
// each format, each failing only with the engine's errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <Nuv/ApplicationFileIO.h>
#include <Nuv/BaseClasses.h>
#include <Nuv/NuvPictures.h>
#include "PlanetData.h"

using namespace nuv;

namespace {

// The target's own folder, made once and removed at exit (kept alive until then).
const std::string& Folder() {
  static const std::string* folder = [] {
    // On a memory file system where there is one: every write is synced to its disk.
    char pattern[] = "/dev/shm/nuv-fuzz-files-XXXXXX";
    if (::access("/dev/shm", W_OK) != 0) std::memcpy(pattern, "/tmp/nuv-fuzz-files-XXXXXX", sizeof "/tmp/nuv-fuzz-files-XXXXXX");
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    auto* name = new std::string(made);
    std::atexit([] { (void)!std::system(("rm -rf '" + *folder + "'").c_str()); });
    return name;
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string base = Folder() + "/input";
  for (const char* ext : {".txt", ".csv", ".geojson", ".png", ".jpg", ".bmp"}) {
    const std::string file = base + ext;
    WriteFileAtomically(file, bytes);
    const std::string back = ReadWholeFile(file, 64);
    if (back.size() != size + 64 || back.compare(0, size, bytes) != 0 || back.find_first_not_of('\0', size) != std::string::npos)
      __builtin_trap();
    try {
      if (ext[1] == 'p' || ext[1] == 'j' || ext[1] == 'b') {
        TNuvPicture picture;
        picture.LoadFromFile(file);
        if (picture.IsEmpty()) __builtin_trap();
      } else {
        TMarkerList markers;
        LoadMarkers(markers, file);
      }
    } catch (const EInOutError&) {
    } catch (const EPictureError&) {
    }
  }
  return 0;
}
