// Thin platform wrappers. The dialogs are hooks: until a window layer installs its own
// (Source/Platform/NuvQtCrossPlatform), each reports on stderr and gives the default answer.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include <Nuv/BaseClasses.h>

namespace NUV_EXPORT nuv {

/// A failure of an operating-system call; the message carries the code and its text.
class EOSError : public Exception {
public:
  EOSError(int code, const std::string& message) : Exception(message), FErrorCode(code) {}
  int ErrorCode() const { return FErrorCode; }

private:
  int FErrorCode;
};

/// The parts of a window-system colour value 0x00BBGGRR.
constexpr std::uint8_t GetRValue(std::uint32_t color) { return static_cast<std::uint8_t>(color); }
constexpr std::uint8_t GetGValue(std::uint32_t color) { return static_cast<std::uint8_t>(color >> 8); }
constexpr std::uint8_t GetBValue(std::uint32_t color) { return static_cast<std::uint8_t>(color >> 16); }

/// What a window layer provides. An empty member keeps the console default.
struct TNuvCrossPlatformHooks {
  std::function<void(const std::string& message)> ShowMessage;
  /// Returns the entered text, or `defaultValue` when the user cancels.
  std::function<std::string(const std::string& caption, const std::string& prompt, const std::string& defaultValue)>
      InputBox;
  /// Lets the user choose an existing picture file; `fileName` is the starting choice and
  /// receives the chosen one. False when cancelled (fileName unchanged).
  std::function<bool(const std::string& title, std::string& fileName)> OpenPictureDialog;
  /// Bits per pixel of the screen.
  std::function<int()> ScreenColorDepth;
};

/// The installed hooks (process-wide; set them from the window thread).
TNuvCrossPlatformHooks& CrossPlatformHooks();

void ShowMessage(const std::string& message);
std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue);
bool OpenPictureDialog(const std::string& title, std::string& fileName);
/// Bits per pixel times planes of the screen; 24 without a window layer.
int GetCurrentColorDepth();

/// Raises EOSError for `errno` ("System Error.  Code: %d.\n%s").
[[noreturn]] void RaiseLastOSError(int code = errno);

/// Clears the reference, then frees the object.
template <class T> void FreeAndNil(T*& object) {
  T* doomed = object;
  object = nullptr;
  delete doomed;
}

/// The monotonic clock in nanoseconds, and its frequency (1e9; true: a counter exists).
std::int64_t QueryPerformanceCounter();
bool QueryPerformanceFrequency(std::int64_t& frequency);

}  // namespace nuv
