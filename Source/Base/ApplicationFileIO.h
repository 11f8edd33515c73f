// The file-stream factory every engine file operation opens files through, so that an
// application can serve files from elsewhere (archives, resources).
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <Nuv/BaseClasses.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace NUV_EXPORT nuv {

/// File mode values: an access mode or fmCreate, combined with a sharing mode. Sharing
/// modes are accepted and ignored: POSIX files have no mandatory sharing locks.
constexpr std::uint16_t fmCreate = 0xFFFF;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

using TAFIOCreateFileStream =
    std::function<std::unique_ptr<TStream>(const std::string& fileName, std::uint16_t mode)>;

/// The globally installed factory; empty unless an application installs one.
extern TAFIOCreateFileStream vAFIOCreateFileStream;

/// The application-wide file-access component: when one exists and its OnFileStream event
/// is assigned, the event serves the streams the global factory does not. At most one
/// exists at a time; it unhooks itself when freed.
class TApplicationFileIO : public TComponent {
public:
  explicit TApplicationFileIO(TComponent* owner);
  ~TApplicationFileIO() override;
  TAFIOCreateFileStream OnFileStream;
};

/// The installed factory's stream, else the file-access component's, else a TFileStream
/// opened on the file with the mode (EInOutError naming the file on failure).
std::unique_ptr<TStream> CreateFileStream(const std::string& fileName,
                                          std::uint16_t mode = fmOpenRead | fmShareDenyNone);
/// True when a regular file of that name exists on disk.
bool FileStreamExists(const std::string& fileName);

}  // namespace nuv
