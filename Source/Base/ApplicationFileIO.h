// The file-stream factory every engine file operation opens files through, so that an
// application can serve files from elsewhere (archives, resources).
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <Nuv/BaseClasses.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

// ---------------------------------------------------------------------------------------
// Reading and writing files whole, on disk

/// "is a directory", "is a named pipe", "is a device" or "is a socket" for a path that
/// exists and is not a regular file (symbolic links followed); empty otherwise.
std::string NotRegularFileReason(const std::string& fileName);

/// Opens a regular file for reading without blocking on what is not one: the descriptor,
/// or -1 with `reason` set to NotRegularFileReason's text or the system's error text.
int OpenFileForReading(const std::string& fileName, std::string& reason);

/// The whole content of a regular file, followed by `padding` zero bytes (counted in the
/// size of the result). Read through TFileStream: a path that is not a regular file is
/// refused without blocking, and a file that changes while it is read (shrinks, grows, is
/// rewritten) raises EInOutError "FILE: changed while read".
std::string ReadWholeFile(const std::string& fileName, std::size_t padding = 0);

/// The steps of writing a file, for tests that make one of them fail.
enum class TFileWriteStep { fwsCreate, fwsWrite, fwsSync, fwsClose, fwsRename };
/// When set, asked before each step of every file written through TAtomicFileWriter; a
/// non-zero errno value it returns makes that step fail with that error. Empty by default.
extern std::function<int(TFileWriteStep step, const std::string& fileName)> vAFIOWriteFault;

/// Writes a file so that it is never seen half written: the bytes go to a new file beside
/// the target (same folder, a name starting with "." and ending in ".tmp"), which Commit
/// flushes to the disk, closes and renames over the target, every step checked. The target
/// is either the old file or the whole new one; a failure raises EWriteError "FILE: cannot
/// write: REASON" (the system's text, "No space left on device" for a full disk) and
/// removes the new file. Two writers of one target each put a whole file in place. A
/// target that exists keeps its permissions; a symbolic link is written through; a target
/// that is not a regular file is refused ("FILE: is a named pipe", ...).
class TAtomicFileWriter {
public:
  explicit TAtomicFileWriter(const std::string& fileName);
  ~TAtomicFileWriter();  ///< removes the new file unless committed
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  void Write(const void* data, std::size_t size);
  void Commit();
  /// The new file's descriptor (open for reading and writing) until Commit.
  int Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }

private:
  [[noreturn]] void Fail(int err);
  int Step(TFileWriteStep step) const;
  std::string FFileName;  // as the caller named it, for messages
  std::string FTarget;    // the file renamed over (a symbolic link's target)
  std::string FTemporary;
  int FHandle = -1;
  bool FCommitted = false;
};

/// `bytes` as the whole new content of `fileName`, through TAtomicFileWriter.
void WriteFileAtomically(const std::string& fileName, std::string_view bytes);

}  // namespace nuv
