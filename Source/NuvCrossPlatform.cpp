/*
 * Passes dialogs and the screen depth query to installed hooks, with console output or a fixed
 * answer while a hook is empty, and wraps system error texts and the monotonic clock. Hooks are
 * looked up on each call, so one installed later takes effect at once.
 */
#include <Nuv/NuvCrossPlatform.h>

#include <cstring>
#include <ctime>
#include <iostream>

namespace nuv {

// Built on first call, so hooks can be installed even during another unit's static initialisation.
TNuvCrossPlatformHooks& CrossPlatformHooks() {
  static TNuvCrossPlatformHooks hooks;
  return hooks;
}

void ShowMessage(const std::string& message) {
  if (const auto& hook = CrossPlatformHooks().ShowMessage) return hook(message);
  std::cerr << message << '\n';
}

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue) {
  if (const auto& hook = CrossPlatformHooks().InputBox) return hook(caption, prompt, defaultValue);
  std::cerr << caption << ": " << prompt << " [no input possible, using \"" << defaultValue << "\"]\n";
  return defaultValue;
}

bool OpenPictureDialog(const std::string& title, std::string& fileName) {
  if (const auto& hook = CrossPlatformHooks().OpenPictureDialog) return hook(title, fileName);
  std::cerr << title << " [no file dialog available, nothing chosen]\n";
  return false;
}

int GetCurrentColorDepth() {
  if (const auto& hook = CrossPlatformHooks().ScreenColorDepth) return hook();
  return 24;
}

void RaiseLastOSError(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  throw EOSError(code, Format("System Error.  Code: %d.\n%s", code, text));
}

std::int64_t QueryPerformanceCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying so the product is computed in 64 bits: 3 s and 500 ns give
  // 3000000500.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool QueryPerformanceFrequency(std::int64_t& frequency) {
  frequency = 1000000000;
  return true;
}

}  // namespace nuv
