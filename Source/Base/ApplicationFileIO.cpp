#include <Nuv/ApplicationFileIO.h>

#include <sys/stat.h>

namespace nuv {

TAFIOCreateFileStream vAFIOCreateFileStream;

namespace {
TApplicationFileIO* vAFIO = nullptr;
}

TApplicationFileIO::TApplicationFileIO(TComponent* owner) : TComponent(owner) {
  NUV_ASSERT_MSG(vAFIO == nullptr, "Only one TApplicationFileIO can exist");
  vAFIO = this;
}

TApplicationFileIO::~TApplicationFileIO() {
  if (vAFIO == this) vAFIO = nullptr;
}

std::unique_ptr<TStream> CreateFileStream(const std::string& fileName, std::uint16_t mode) {
  if (vAFIOCreateFileStream)
    if (auto s = vAFIOCreateFileStream(fileName, mode)) return s;
  if (vAFIO && vAFIO->OnFileStream)
    if (auto s = vAFIO->OnFileStream(fileName, mode)) return s;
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

}  // namespace nuv
