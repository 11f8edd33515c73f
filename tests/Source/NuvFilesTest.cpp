// The file layer under the engine's readers and writers: files written whole or not at
// all, paths that are not regular files refused without blocking, files that change while
// read, and pictures read only as far as their format needs, within their limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Nuv/ApplicationFileIO.h>
#include <Nuv/NuvMisc.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/NuvTexture.h>
#include "MessageOf.h"
#include "TempFiles.h"

using namespace nuv;

namespace {

namespace fs = std::filesystem;

// Files in `dir` besides `keep`: a failed write must leave no temporary behind.
std::vector<std::string> OtherFiles(const fs::path& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
  return names;
}

fs::path FreshDir(const std::string& name) {
  const fs::path dir = TempDir() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string PNGOf(int width, int height) {
  TNuvPicture p(width, height, pf24bit);
  for (std::size_t i = 0; i < p.ByteSize(); ++i) p.Bits()[i] = std::uint8_t(i * 7);
  return SavePNGToMemory(p);
}

// ---------------------------------------------------------------------------------------
// Writing

// Every step of a write that fails leaves the old file as it was, no temporary file, and
// a message with the system's reason; the writers of pictures, archives and string files
// all go this way.
TEST(NuvFiles, AFailingStepOfAWriteLeavesTheOldFileAndSaysWhy) {
  const TNuvPicture picture(4, 4, pf24bit);
  struct TWriter {
    const char* name;
    const char* file;
    std::function<void(const std::string&)> write;
  };
  const TWriter writers[] = {
      {"picture", "p.png", [&](const std::string& f) { picture.SaveToFile(f); }},
      {"snapshot pixels", "s.png",
       [&](const std::string& f) {
         const std::vector<std::uint8_t> rgba(16 * 4, 200);
         SavePNG(f, 4, 4, rgba.data(), false);
       }},
      {"string file", "t.txt", [](const std::string& f) { SaveStringToFile(f, "new text"); }},
      {"file stream", "a.bin",
       [](const std::string& f) {
         auto s = CreateFileStream(f, fmCreate);
         s->WriteBuffer("archive", 7);
         s->Commit();
       }},
  };
  const struct {
    TFileWriteStep step;
    int error;
    const char* reason;
  } faults[] = {
      {TFileWriteStep::fwsCreate, EACCES, "cannot open file: Permission denied"},
      {TFileWriteStep::fwsWrite, ENOSPC, "cannot write: No space left on device"},
      {TFileWriteStep::fwsSync, EIO, "cannot write: Input/output error"},
      {TFileWriteStep::fwsClose, EDQUOT, "cannot write: Disk quota exceeded"},
      {TFileWriteStep::fwsRename, EXDEV, "cannot write: Invalid cross-device link"},
  };
  for (const auto& w : writers)
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(w.name) + ", step " + std::to_string(int(f.step)));
      const fs::path dir = FreshDir("faults");
      const std::string target = (dir / w.file).string();
      WriteTemp("faults/" + std::string(w.file), "old content");
      vAFIOWriteFault = [&](TFileWriteStep step, const std::string&) { return step == f.step ? f.error : 0; };
      const std::string message = MessageOf([&] { w.write(target); });
      vAFIOWriteFault = nullptr;
      EXPECT_EQ(message, target + ": " + f.reason);
      EXPECT_EQ(ReadFile(target), "old content");
      EXPECT_EQ(OtherFiles(dir, w.file), std::vector<std::string>{});
    }
}

// A real full-disk write (the file size limit stands in for the disk: no root needed): the
// picture is refused with the reason, the old one stays whole.
TEST(NuvFiles, APictureThatDoesNotFitLeavesTheOldOne) {
  const fs::path dir = FreshDir("full");
  const std::string target = (dir / "big.bmp").string();
  const std::string old = PNGOf(2, 2);
  WriteTemp("full/big.bmp", old);
  const TNuvPicture picture(300, 300, pf24bit);  // 270 KB as BMP
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit small{64 * 1024, limit.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string message = MessageOf([&] { picture.SaveToFile(target); });
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(message, target + ": cannot write: File too large");
  EXPECT_EQ(ReadFile(target), old);
  EXPECT_EQ(OtherFiles(dir, "big.bmp"), std::vector<std::string>{});
}

// Writers racing for one file: whoever renames last wins, and a reader between them sees
// one whole file or the other, never a mixture or a truncated one.
TEST(NuvFiles, TwoWritersOfOneFileEachLeaveAWholeFile) {
  const fs::path dir = FreshDir("race");
  const std::string target = (dir / "same.png").string();
  const std::string a = PNGOf(64, 64), b = PNGOf(80, 48);
  WriteFileAtomically(target, a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string seen = ReadFile(target);
      if (seen != a && seen != b) ++torn;
    }
  });
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 60; ++i) WriteFileAtomically(target, bytes);
  };
  std::thread one(writer, a), two(writer, b);
  one.join();
  two.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  const std::string last = ReadFile(target);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(OtherFiles(dir, "same.png"), std::vector<std::string>{});
}

// A symbolic link is written through, and a file keeps its permissions.
TEST(NuvFiles, AWriteKeepsLinksAndPermissions) {
  const fs::path dir = FreshDir("links");
  const std::string real = (dir / "real.txt").string(), link = (dir / "link.txt").string();
  WriteFileAtomically(real, "one");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, link);
  WriteFileAtomically(link, "two");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "two");
  struct stat st {};
  ::stat(real.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// ---------------------------------------------------------------------------------------
// Reading

// Runs `f` on a thread and gives up waiting after a few seconds (opening a named pipe the
// blocking way waits for a writer; one is then opened to let it go).
std::string MessageWithin(const std::string& fifo, std::function<void()> f) {
  auto result = std::async(std::launch::async, [f] { return MessageOf(f); });
  if (result.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    result.wait();
    if (fd >= 0) ::close(fd);
    return "blocked";
  }
  return result.get();
}

TEST(NuvFiles, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
  const fs::path dir = FreshDir("kinds");
  const std::string fifo = (dir / "pipe.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir / "folder.png").string();
  fs::create_directories(folder);
  const struct {
    const char* name;
    std::string path;
    const char* what;
  } paths[] = {
      {"named pipe", fifo, "is a named pipe"},
      {"directory", folder, "is a directory"},
      {"device", "/dev/zero", "is a device"},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.name);
    const std::string expected = p.path + ": " + p.what;
    EXPECT_EQ(MessageWithin(fifo, [&] { ReadWholeFile(p.path); }), expected);
    EXPECT_EQ(MessageWithin(fifo, [&] { TFileStream(p.path, TFileMode::fmOpenRead); }), expected);
    EXPECT_EQ(MessageWithin(fifo, [&] { CreateFileStream(p.path); }), expected);
    EXPECT_EQ(MessageWithin(fifo, [&] { TNuvPicture().LoadFromFile(p.path); }),
              p.path == "/dev/zero" ? p.path + ": no picture file extension (.bmp, .jpg, .jpeg, .png)" : expected);
    // A texture names what the path is.
    EXPECT_EQ(MessageWithin(fifo, [&] {
                TNuvTexture texture(nullptr);
                texture.SetImageClassName("TNuvPersistentImage");
                texture.Image()->LoadFromFile(p.path);
              }),
              "Could not open file: " + p.path + " (" + p.what + ")");
    // Nothing is written into or over them either.
    EXPECT_EQ(MessageWithin(fifo, [&] { WriteFileAtomically(p.path, "x"); }), expected);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// A file that shrinks, grows or is rewritten after it was opened is reported as changed,
// not read as a shorter file (and, not being mapped, cannot crash its reader).
TEST(NuvFiles, AFileThatChangesWhileReadIsReported) {
  const std::string path = WriteTemp("changing.bin", std::string(100000, 'a'));
  {
    TFileStream stream(path, TFileMode::fmOpenRead);
    std::string head(1000, '\0');
    stream.ReadBuffer(head.data(), 1000);
    ::truncate(path.c_str(), 5000);
    std::string rest(99000, '\0');
    EXPECT_EQ(MessageOf([&] { stream.ReadBuffer(rest.data(), 99000); }), path + ": changed while read");
  }
  {
    WriteTemp("changing.bin", std::string(1000, 'a'));
    TFileStream stream(path, TFileMode::fmOpenRead);
    std::string all(1000, '\0');
    stream.ReadBuffer(all.data(), 1000);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    std::fputs("more", f);
    std::fclose(f);
    EXPECT_EQ(MessageOf([&] { stream.CheckUnchanged(); }), path + ": changed while read");
  }
  // A picture whose file is cut while it is decoded.
  WriteTemp("cut.png", PNGOf(200, 200));
  const std::string png = (TempDir() / "cut.png").string();
  std::string reason;
  const int fd = OpenFileForReading(png, reason);
  ASSERT_GE(fd, 0) << reason;
  TFileStream stream(png, fd);
  ::truncate(png.c_str(), 100);
  EXPECT_EQ(MessageOf([&] { LoadPictureFromStream(stream, TNuvPictureFormat::pfmtPNG, png); }),
            png + ": changed while read");
  EXPECT_EQ(ReadWholeFile(png, 3), std::string(ReadFile(png)) + std::string(3, '\0'));
}

// ---------------------------------------------------------------------------------------
// Pictures: only as far as the format needs, within the limits

// Counts what is read from it.
class TCountingStream : public TMemoryStream {
public:
  using TMemoryStream::TMemoryStream;
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = TMemoryStream::Read(buffer, count);
    Taken += n;
    return n;
  }
  std::int64_t Taken = 0;
};

std::string JPEGFile() { return ReadFile(fs::path(NUV_TEST_SOURCE_DIR) / "planet" / "Earth.jpg"); }

TEST(NuvFiles, APictureIsReadUpToItsEndAndNoFurther) {
  const std::string tail(32 << 20, '\x55');
  const struct {
    const char* name;
    TNuvPictureFormat format;
    std::string bytes;
  } cases[] = {
      {"JPEG", TNuvPictureFormat::pfmtJPEG, JPEGFile()},
      {"PNG", TNuvPictureFormat::pfmtPNG, PNGOf(300, 200)},
      {"BMP", TNuvPictureFormat::pfmtBMP, SaveBMPToMemory(TNuvPicture(300, 200, pf24bit))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCountingStream stream(c.bytes + tail);
    const TNuvPicture picture = LoadPictureFromStream(stream, c.format, c.name);
    EXPECT_FALSE(picture.IsEmpty());
    EXPECT_LE(stream.Taken, std::int64_t(c.bytes.size()) + (64 << 10));
  }
}

std::uint32_t Crc(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BE32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Chunk(const std::string& type, const std::string& data, std::uint32_t claimed) {
  return BE32(claimed) + type + data + BE32(Crc(type + data));
}

// A PNG of `width` x `height` 1-bit grey pixels, all 0: tiny however large it claims to be.
std::string LargeGreyPNG(std::uint32_t width, std::uint32_t height) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, [](png_structp p, png_bytep d, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
  }, nullptr);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, 0, 0, 0);
  png_write_info(png, info);
  std::vector<png_byte> row((width + 7) / 8, 0);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A palette PNG of 4 x 2 whose third pixel of each row uses index 5 of a 2-colour palette.
std::string PNGWithIndexPastThePalette() {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, [](png_structp p, png_bytep d, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
  }, nullptr);
  png_set_IHDR(png, info, 4, 2, 8, PNG_COLOR_TYPE_PALETTE, 0, 0, 0);
  png_color colors[2] = {{255, 0, 0}, {0, 255, 0}};
  png_set_PLTE(png, info, colors, 2);
  png_set_check_for_invalid_index(png, 0);
  png_write_info(png, info);
  png_byte row[4] = {0, 1, 5, 1};
  png_write_row(png, row);
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Headers that claim more than is allowed fail before anything of that size is allocated,
// with the limit in the message; the decoded-pixel limit counts pixels, not file bytes.
TEST(NuvFiles, OversizedPicturesFailWithTheirLimit) {
  const std::string ihdr = Chunk("IHDR", BE32(1) + BE32(1) + std::string("\x08\x02\x00\x00\x00", 5), 13);
  // A text chunk that says it holds 2 GB, in a file of 57 bytes.
  const std::string hugeText = std::string("\x89PNG\r\n\x1a\n", 8) + ihdr + BE32(0x7FFFFFF0) + "tEXt" +
                               std::string("Comment\0abcdefgh", 16);
  ASSERT_EQ(hugeText.size(), 57u);
  // The JPEG's header says 8200 x 8200; the bytes after its end make it large enough to
  // pass the check of what its bytes can code.
  std::string jpeg = JPEGFile();
  const std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = char(8200 >> 8), jpeg[sof + 6] = char(8200 & 0xFF);
  jpeg[sof + 7] = char(8200 >> 8), jpeg[sof + 8] = char(8200 & 0xFF);
  jpeg += std::string(8 << 20, '\0');
  const struct {
    const char* name;
    const char* file;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"PNG text chunk of 2 GB", "text.png", hugeText,
       "PNG error: the tEXt chunk at byte offset 33 is 2147483632 bytes long, more than the limit of 8388608 bytes a "
       "chunk"},
      {"PNG of 16384 x 16384 pixels", "grey.png", LargeGreyPNG(16384, 16384),
       "picture size 16384 x 16384 exceeds the limit of 67108864 pixels a picture (8192 x 8192)"},
      {"JPEG of 8200 x 8200 pixels", "large.jpg", jpeg,
       "picture size 8200 x 8200 exceeds the limit of 67108864 pixels a picture (8192 x 8192)"},
      {"BMP of 16384 x 4097 pixels", "large.bmp", [] {
         std::string bmp = SaveBMPToMemory(TNuvPicture(1, 1, pf24bit));
         bmp[18] = 0, bmp[19] = 0x40, bmp[22] = 0x01, bmp[23] = 0x10;  // 16384 x 4097
         return bmp;
       }(),
       "picture size 16384 x 4097 exceeds the limit of 67108864 pixels a picture (8192 x 8192)"},
      {"PNG colour index past its palette", "index.png", PNGWithIndexPastThePalette(),
       "PNG error: colour index 5 at row 0, column 2 lies past the end of the palette (2 colours)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTemp(c.file, c.bytes);
    EXPECT_EQ(MessageOf([&] { TNuvPicture().LoadFromFile(path); }), path + ": " + c.message);
  }
  // At the limit a picture still reads.
  const std::string path = WriteTemp("limit.png", LargeGreyPNG(16384, 4096));
  TNuvPicture picture;
  picture.LoadFromFile(path);
  EXPECT_EQ(picture.Width(), 16384);
}

}  // namespace
