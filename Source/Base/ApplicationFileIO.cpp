/*
 * Opens, reads and replaces files on disk, with two hooks that let an application supply streams
 * of its own. CreateFileStream asks the global factory, then the registered component's event, and
 * builds a TFileStream when neither returns a stream. A stream opened for reading records the size
 * and modification time it found, and later checks compare against them. A creating stream passes
 * its bytes to a TAtomicFileWriter, which fills a temporary file and renames it over the target on
 * Commit. ReadWholeFile and WriteFileAtomically go straight to the disk and ask neither hook.
 */
#include <Nuv/ApplicationFileIO.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nuv {

TAFIOCreateFileStream vAFIOCreateFileStream;
std::function<int(TFileWriteStep step, const std::string& fileName)> vAFIOWriteFault;

namespace {
// Not owned here: the component registers itself in its constructor and takes itself out in its
// destructor.
TApplicationFileIO* vAFIO = nullptr;

// Empty means regular. Every other text starts with "is ", which the opening code tests to choose
// the form of its error message.
std::string ModeReason(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is not a regular file";
}

// Seconds and nanoseconds in one integer, so that two times compare with a single test: 2 s and 5
// ns give 2000000005.
std::int64_t ModifiedNs(const struct stat& st) {
  return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

[[noreturn]] void ChangedWhileRead(const std::string& fileName) {
  throw EInOutError(fileName + ": changed while read");
}

// The folder part of a path ("." for a bare name) and the name part.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  // "dir/x" gives "dir" and "x"; "/x" gives "/" and "x", since cutting at slash 0 would leave an
  // empty folder.
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

TApplicationFileIO::TApplicationFileIO(TComponent* owner) : TComponent(owner) {
  NUV_ASSERT_MSG(vAFIO == nullptr, "Only one TApplicationFileIO can exist");
  vAFIO = this;
}

TApplicationFileIO::~TApplicationFileIO() {
  if (vAFIO == this) vAFIO = nullptr;
}

std::unique_ptr<TStream> CreateFileStream(const std::string& fileName, std::uint16_t mode) {
  // A null stream from either hook means it does not serve this name, and the search goes on.
  if (vAFIOCreateFileStream)
    if (auto s = vAFIOCreateFileStream(fileName, mode)) return s;
  if (vAFIO && vAFIO->OnFileStream)
    if (auto s = vAFIO->OnFileStream(fileName, mode)) return s;
  // fmCreate has to be compared whole and first: its low two bits are 3, which is no access mode.
  // For the others the mask drops the sharing bits, so fmOpenReadWrite | fmShareDenyNone, 0x0042,
  // leaves 2.
  TFileMode fm = TFileMode::fmOpenRead;
  if (mode == fmCreate)
    fm = TFileMode::fmCreate;
  else if ((mode & 3) == fmOpenWrite)
    fm = TFileMode::fmOpenWrite;
  else if ((mode & 3) == fmOpenReadWrite)
    fm = TFileMode::fmOpenReadWrite;
  return std::make_unique<TFileStream>(fileName, fm);
}

bool FileStreamExists(const std::string& fileName) {
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string NotRegularFileReason(const std::string& fileName) {
  struct stat st {};
  // A path that cannot be examined gives no reason here; the open that follows then reports the
  // system's error.
  if (::stat(fileName.c_str(), &st) != 0) return {};
  return ModeReason(st.st_mode);
}

int OpenFileForReading(const std::string& fileName, std::string& reason) {
  // A named pipe would block the open until a writer comes, a device may act on being
  // opened: the path is looked at first, and opened without blocking in case it changed.
  reason = NotRegularFileReason(fileName);
  if (!reason.empty()) return -1;
  // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps a terminal
  // from becoming the controlling one. O_NONBLOCK is needed for the open only and is taken off
  // once the file is known to be regular.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // Asked of the descriptor, which stays with one file, while the path may have been replaced
  // since the first look.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = S_ISREG(st.st_mode) ? std::string(std::strerror(errno)) : ModeReason(st.st_mode);
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// ---------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& fileName, int readHandle)
    : FFileName(fileName), FHandle(readHandle), FMode(TFileMode::fmOpenRead) {
  struct stat st {};
  // The stream owns the handle from the start. A constructor that throws gets no destructor call,
  // so the handle is closed here.
  if (::fstat(FHandle, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(FHandle);
    FHandle = -1;
    throw EInOutError(Format("%s: cannot open file: %s", fileName.c_str(), std::strerror(err)));
  }
  FSize = st.st_size;
  FModified = ModifiedNs(st);
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode)
    : FFileName(fileName), FMode(mode), FUncaught(std::uncaught_exceptions()) {
  // The handle is borrowed from the writer, which alone closes it.
  if (mode == TFileMode::fmCreate) {
    FWriter = std::make_unique<TAtomicFileWriter>(fileName);
    FHandle = FWriter->Handle();
    return;
  }
  std::string reason;
  int fd = -1;
  if (mode == TFileMode::fmOpenRead) {
    fd = OpenFileForReading(fileName, reason);
  } else {
    reason = NotRegularFileReason(fileName);
    if (reason.empty()) {
      // Without O_CREAT or O_TRUNC the file must exist and keeps its content. Both writing modes
      // open for reading too, so Read works on either.
      fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) reason = std::strerror(errno);
      else ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
      errno = 0;
    }
  }
  if (fd < 0) {
    // Gives "x: is a directory" for the wrong kind of file, but "x: cannot open file: ..." for a
    // system error.
    if (reason.rfind("is ", 0) == 0) throw EInOutError(fileName + ": " + reason);
    throw EInOutError(Format("%s: cannot open file: %s", fileName.c_str(), reason.c_str()));
  }
  FHandle = fd;
  struct stat st {};
  ::fstat(fd, &st);
  FSize = st.st_size;
  FModified = ModifiedNs(st);
}

TFileStream::~TFileStream() {
  if (FWriter) {
    // Committed here only when no exception is passing through: a half-written file
    // never replaces its target.
    if (std::uncaught_exceptions() <= FUncaught) {
      // A destructor must not throw, so an error is dropped here; a caller who has to know calls
      // Commit itself, after which this call returns at once.
      try {
        FWriter->Commit();
      } catch (const Exception&) {
      }
    }
    return;  // the writer closes (and, when not committed, removes) its file
  }
  if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Bytes appended after the opening are not served. With a size of 100 and position 90, a request
  // for 50 becomes 10; a position past the end makes it 0.
  if (FMode == TFileMode::fmOpenRead) count = std::min(count, std::max<std::int64_t>(0, FSize - FPos));
  std::int64_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    // pread takes the position as an argument and leaves the descriptor's own offset alone. It may
    // return less than asked, so the loop goes on until the count is met or the file ends.
    const ssize_t n = ::pread(FHandle, out + done, static_cast<std::size_t>(std::min<std::int64_t>(count - done, 1 << 30)),
                              FPos + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError(Format("%s: cannot read: %s", FFileName.c_str(), std::strerror(errno)));
    }
    if (n == 0) break;
    done += n;
  }
  FPos += done;
  // Fewer bytes than the size it had when opened: the file shrank while it was read.
  if (done < count && FMode == TFileMode::fmOpenRead) ChangedWhileRead(FFileName);
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (FWriter) {
    // The new file is written at the stream's position (a seek may have moved it).
    if (::lseek(FHandle, FPos, SEEK_SET) < 0)
      throw EWriteError(Format("%s: cannot write: %s", FFileName.c_str(), std::strerror(errno)));
    FWriter->Write(buffer, static_cast<std::size_t>(count));
    FPos += count;
    return count;
  }
  // Nothing is written to a read-only stream; WriteBuffer turns the 0 into an EWriteError.
  if (FMode == TFileMode::fmOpenRead) return 0;
  std::int64_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pwrite(FHandle, in + done, static_cast<std::size_t>(count - done), FPos + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError(Format("%s: cannot write: %s", FFileName.c_str(), std::strerror(errno)));
    }
    done += n;
  }
  FPos += done;
  return done;
}

std::int64_t TFileStream::Size() {
  // Fixed at the opening for a reader; in the other modes asked each time, since writes change it.
  if (FMode == TFileMode::fmOpenRead) return FSize;
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return -1;
  return st.st_size;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : Size();
  // A position before the start is refused and the old one stays. One past the end is accepted,
  // and no system call is made until the next read or write.
  if (base + offset < 0) return -1;
  FPos = base + offset;
  return FPos;
}

void TFileStream::Commit() {
  // Only a creating stream has something to commit; for the others this does nothing.
  if (!FWriter) return;
  FWriter->Commit();
  FHandle = -1;  // closed by the writer
}

void TFileStream::CheckUnchanged() const {
  struct stat st {};
  if (FMode != TFileMode::fmOpenRead || FHandle < 0) return;
  if (::fstat(FHandle, &st) != 0 || st.st_size != FSize || ModifiedNs(st) != FModified)
    ChangedWhileRead(FFileName);
}

std::string ReadWholeFile(const std::string& fileName, std::size_t padding) {
  std::string reason;
  const int fd = OpenFileForReading(fileName, reason);
  if (fd < 0) {
    if (reason.rfind("is ", 0) == 0) throw EInOutError(fileName + ": " + reason);
    throw EInOutError(Format("%s: cannot open file: %s", fileName.c_str(), reason.c_str()));
  }
  // The stream closes the descriptor on every way out. It lives until the return, so fd can still
  // be used below.
  TFileStream stream(fileName, fd);
  const std::int64_t size = stream.Size();
  // Written as a subtraction because size + padding could wrap around.
  if (size < 0 || std::uint64_t(size) > SIZE_MAX - padding)
    throw EInOutError(fileName + ": too large to read");
  // Zero-filled, so the padding is already in place: a size of 10 with padding 4 gives 14 bytes,
  // the last four zero.
  std::string bytes(static_cast<std::size_t>(size) + padding, '\0');
  stream.ReadBuffer(bytes.data(), size);
  // Nothing past the size it had when opened, and the same file still.
  char more;
  if (::pread(fd, &more, 1, size) > 0) ChangedWhileRead(fileName);
  // Finds a rewrite that kept the length, by its modification time.
  stream.CheckUnchanged();
  return bytes;
}

// ---------------------------------------------------------------------------------------
// TAtomicFileWriter

TAtomicFileWriter::TAtomicFileWriter(const std::string& fileName) : FFileName(fileName), FTarget(fileName) {
  struct stat st {};
  mode_t keepMode = 0;
  bool exists = ::stat(fileName.c_str(), &st) == 0;
  if (exists) {
    const std::string reason = ModeReason(st.st_mode);
    if (!reason.empty()) throw EWriteError(fileName + ": " + reason);
    // The permission bits with set-user-ID, set-group-ID and sticky; the file type is masked off.
    keepMode = st.st_mode & 07777;
    // A symbolic link stays one: its target gets the new file.
    struct stat link {};
    if (::lstat(fileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      if (char* real = ::realpath(fileName.c_str(), nullptr)) {
        FTarget = real;
        // realpath allocates its result with malloc when given no buffer.
        std::free(real);
      }
  }
  // The new file goes into the target's own folder because rename cannot cross file systems.
  auto [folder, name] = SplitPath(FTarget);
  if (name.size() > 200) name.resize(200);  // room for the rest of the new file's name
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    // The process id separates processes and the counter separates writers in one: "dir/a.txt" in
    // process 42 starts with "dir/.a.txt.42-0.tmp".
    FTemporary = Format("%s/.%s.%d-%u.tmp", folder.c_str(), name.c_str(), int(::getpid()), counter++);
    if (const int err = Step(TFileWriteStep::fwsCreate)) {
      errno = err;
    } else {
      // 0666 less the umask, as for any new file; an old file's permissions are kept.
      FHandle = ::open(FTemporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (FHandle >= 0) break;
    }
    // O_EXCL refuses a name already taken, such as one left by a process that died. The next
    // number is then tried, 101 names at most; another error ends the search at once.
    if (errno == EEXIST && attempt < 100) continue;
    const int err = errno;
    FTemporary.clear();
    throw EWriteError(Format("%s: cannot open file: %s", fileName.c_str(), std::strerror(err)));
  }
  // fchmod is not reduced by the umask, as the mode given to open is.
  if (exists) ::fchmod(FHandle, keepMode);
}

TAtomicFileWriter::~TAtomicFileWriter() {
  if (FHandle >= 0) ::close(FHandle);
  // After Fail the handle and the name are both cleared, so nothing is left to do here.
  if (!FCommitted && !FTemporary.empty()) ::unlink(FTemporary.c_str());
}

int TAtomicFileWriter::Step(TFileWriteStep step) const {
  return vAFIOWriteFault ? vAFIOWriteFault(step, FFileName) : 0;
}

// Takes the error by value, since close and unlink may change errno. The writer stays closed
// afterwards: a later Write or Commit throws.
void TAtomicFileWriter::Fail(int err) {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
  FTemporary.clear();
  throw EWriteError(Format("%s: cannot write: %s", FFileName.c_str(), std::strerror(err)));
}

void TAtomicFileWriter::Write(const void* data, std::size_t size) {
  if (FHandle < 0) throw EWriteError(FFileName + ": cannot write: the file is closed");
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // Asked before each system call, so a block written in several parts asks several times.
    if (const int err = Step(TFileWriteStep::fwsWrite)) Fail(err);
    const ssize_t n = ::write(FHandle, p, std::min<std::size_t>(size, 1 << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    // No progress without an error would loop for ever, so it is reported as a full disk.
    if (n == 0) Fail(ENOSPC);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void TAtomicFileWriter::Commit() {
  if (FCommitted) return;
  if (FHandle < 0) throw EWriteError(FFileName + ": cannot write: the file is closed");
  // On the disk before it replaces the old file, so that a crash leaves one or the other.
  if (int err = Step(TFileWriteStep::fwsSync); err || ::fsync(FHandle) != 0) Fail(err ? err : errno);
  {
    // The handle is closed even when the hook asks for a failure, and forgotten before Fail runs.
    // A second close could hit a descriptor opened by another thread in between.
    int err = Step(TFileWriteStep::fwsClose);
    const int closed = ::close(FHandle);
    FHandle = -1;
    if (err || closed != 0) Fail(err ? err : errno);
  }
  if (int err = Step(TFileWriteStep::fwsRename); err || ::rename(FTemporary.c_str(), FTarget.c_str()) != 0)
    Fail(err ? err : errno);
  // From here the temporary name no longer exists, and the destructor must not unlink it.
  FCommitted = true;
}

void WriteFileAtomically(const std::string& fileName, std::string_view bytes) {
  TAtomicFileWriter writer(fileName);
  // Empty content writes nothing, yet Commit still puts an empty file in place.
  writer.Write(bytes.data(), bytes.size());
  writer.Commit();
}

}  // namespace nuv
