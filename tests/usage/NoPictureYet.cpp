// Reading, saving or copying a memory viewer's picture before it rendered is an error,
// not a transparent picture. Needs no X server: nothing is rendered.
#include <Nuv/NuvScene.h>
#include <Nuv/NuvTexture.h>

#include "UsageCheck.h"

#include <filesystem>

using namespace nuv;

int main() {
  TNuvMemoryViewer viewer(nullptr);
  const std::string expected =
      "No picture to read: the memory viewer has not rendered since its context was "
      "released (or it never had one); call Render() first";
  CheckMessage([&] { viewer.ReadPixelsRGBA(); }, expected);
  const auto file = (std::filesystem::temp_directory_path() / "nuv-usage-none.png").string();
  std::filesystem::remove(file);
  CheckMessage([&] { viewer.SavePictureToPNG(file); }, expected);
  Check(!std::filesystem::exists(file), "no file is written");
  TNuvTexture texture(nullptr);
  CheckMessage([&] { viewer.CopyPictureToTexture(&texture); },
               "No picture to copy: the viewer has no rendering context; call Render() first");
  Check(texture.Handle().Handle() == 0, "the texture stays without an object");
  return UsageFailures ? 1 : 0;
}
