// A misspelt texture image class: the message lists the names that are registered.
#include <Nuv/NuvTexture.h>

#include "UsageCheck.h"

using namespace nuv;

int main() {
  TNuvTexture texture(nullptr);
  CheckMessage([&] { texture.SetImageClassName("TNuvPicfileImage"); },
               "Unknown texture image class: TNuvPicfileImage (registered: TNuvBlankImage, "
               "TNuvPersistentImage, TNuvPicFileImage, TNuvCubeMapImage; "
               "RegisterTextureImageClass adds one)");
  Check(texture.ImageClassName() == "TNuvPersistentImage", "the image stays as it was");
  return UsageFailures ? 1 : 0;
}
