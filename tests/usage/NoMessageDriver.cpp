// A program without the Qt platform library whose cadencer is enabled in its default mode:
// nothing can drive it, and it says so once (checked on the output by the test) rather than
// never stepping in silence.
#include <Nuv/NuvCadencer.h>
#include <Nuv/NuvScene.h>

using namespace nuv;

int main() {
  TNuvScene scene(nullptr);
  TNuvCadencer first(nullptr), second(nullptr);
  first.SetScene(&scene);
  second.SetScene(&scene);
  return 0;
}
