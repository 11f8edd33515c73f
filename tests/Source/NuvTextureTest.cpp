// Texture images, textures, materials, shaders and the material library: exact OpenGL calls
// through the recording GL, file formats, and every bad-input path.
#include <Nuv/NuvTexture.h>
#include "MessageOf.h"
#include "NullContext.h"
#include "RecordingGL.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <utility>
#include <filesystem>
#include <fstream>

using namespace nuv;

namespace {

namespace fs = std::filesystem;

// A context that does nothing, created at once, so that handles can be allocated.
class TFakeContext : public TNullContext {
public:
  TFakeContext() { CreateOffscreen({}, 1, 1); }
};

// The process id in the name keeps test programs that run at the same time apart. Tests within one
// process share the directory, so writing a name again replaces the earlier file. The result ends
// in a slash and callers simply append a file name.
std::string TempDir() {
  const fs::path dir = fs::temp_directory_path() / ("nuvtexture-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir.string() + "/";
}

// Binary mode keeps carriage returns and zero bytes as given. The stream is a temporary that dies
// at the end of the statement, so the file is flushed and closed before the caller's next line
// reads it.
void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

// A missing file gives an empty string and no failure, because the iterator over a stream that did
// not open equals the end at once. Tests that cut pieces from the result should check its size
// first.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string EarthFile() { return std::string(NUV_TEST_SOURCE_DIR) + "/planet/Earth.jpg"; }

// A 24-bit picture whose pixel (x, y) is (B, G, R) = (x, y, seed): every component matters.
TNuvPicture MakePicture(int w, int h, std::uint8_t seed = 7) {
  TNuvPicture p(w, h, pf24bit);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Three bytes per pixel: pixel (3, 1) starts at byte 9 of row 1 and holds 3, 1, seed. The
      // row comes from ScanLine for every pixel, so the loop assumes nothing about how rows follow
      // each other in memory. Coordinates from 256 on wrap in the byte cast.
      std::uint8_t* px = p.ScanLine(y) + 3 * x;
      px[0] = std::uint8_t(x), px[1] = std::uint8_t(y), px[2] = seed;
    }
  return p;
}

// Owner that counts the geometry changes its material reports.
class TGeometryOwner : public TPersistent, public INuvGeometryOwner {
public:
  void OwnedGeometryChanged() override { ++Changes; }
  int Changes = 0;
};

// The recording GL with a current context and clean state caches.
class TextureGL : public ::testing::Test {
protected:
  // The binding cache and the coordinate mapping belong to free functions, not to the fixture, so
  // they outlive a test. Without the reset, a name bound by an earlier test would suppress a
  // glBindTexture that the next test expects. The mapping starts at mtcmNull so that a test can
  // see Apply change it.
  void SetUp() override {
    context.Activate();
    ResetTextureBindingCache();
    SetTexCoordMapping(mtcmNull);
  }
  void TearDown() override { context.Deactivate(); }
  // Declared before the context, so it is constructed first and destroyed last: GL calls made
  // while the context goes away still reach the recorder.
  TRecordingGL gl;
  TFakeContext context;
  TRenderContextInfo rci{};
};

// ---------------------------------------------------------------------------------------
// Images

TEST(NuvTextureImage, BlankSizesFileAndMinimum) {
  TNuvTexture texture(nullptr);
  texture.SetImageClassName("TNuvBlankImage");
  // The static_cast is not checked, so the class name must be set before the image is fetched.
  // Setting a class name gives the texture another image, and pointers taken before that call must
  // not be used after it.
  auto* blank = static_cast<TNuvBlankImage*>(texture.Image());
  // The width is rounded up to a multiple of 4 and the height is kept: 300 stays 300, 301 becomes
  // 304, while heights 200 and 2 come back unchanged.
  struct Case { int w, h, bw, bh; } cases[] = {{300, 200, 300, 200}, {301, 2, 304, 2}};
  for (const auto& c : cases) {
    blank->SetWidth(c.w);
    blank->SetHeight(c.h);
    TNuvBitmap32* b = blank->AcquireBitmap32(GL_TEXTURE_2D);
    EXPECT_EQ(b->Width(), c.bw);
    EXPECT_EQ(b->Height(), c.bh);
    // Drops this case's bitmap, so that the next case acquires one made for its own size.
    blank->DiscardBitmap32();
  }
  // The setter raises 0 to 1, whereas LoadFromFile further down stores a 0 as it stands. The
  // height in the description is the 2 left by the last case of the table.
  blank->SetWidth(0);
  EXPECT_EQ(blank->Width(), 1);
  EXPECT_EQ(blank->DisplayDescription(), "Blank Image (1 x 2)");

  const std::string file = TempDir() + "blank.txt";
  blank->SetWidth(256);
  blank->SetHeight(128);
  blank->SaveToFile(file);
  // Compares whole bytes: a section line, CR LF between lines and no line break after the last
  // value.
  EXPECT_EQ(ReadFile(file), "[BlankImage]\r\nWidth=256\r\nHeight=128");
  WriteFile(file, "[BlankImage]\r\nWidth=0\r\nHeight=77\r\n");
  blank->LoadFromFile(file);
  EXPECT_EQ(blank->Width(), 0);  // stored as read
  EXPECT_EQ(blank->Height(), 77);
}

TEST(NuvTextureImage, PicFileReferenceFiles) {
  TNuvTexture texture(nullptr);
  texture.SetImageClassName("TNuvPicFileImage");
  auto* image = static_cast<TNuvPicFileImage*>(texture.Image());
  const std::string dir = TempDir();
  // The full path has 42 characters, so the cut at 40 leaves a name ending in ".j". Such a short
  // text file is taken as a reference, its content becoming the picture's file name; nothing
  // checks at this point that the name exists or has a usable extension.
  WriteFile(dir + "ref.txt", std::string("/some/where/maps/earth-map-of-40-bytes.jpg").substr(0, 40));
  image->LoadFromFile(dir + "ref.txt");
  EXPECT_EQ(image->PictureFileName(), std::string("/some/where/maps/earth-map-of-40-bytes.jpg").substr(0, 40));
  // 600 bytes are too many for a reference, so the file itself is taken as the picture and its own
  // path is stored. The content is no real BMP and still nothing fails, because loading here does
  // not decode.
  WriteFile(dir + "big.bmp", std::string(600, 'x'));
  image->LoadFromFile(dir + "big.bmp");
  EXPECT_EQ(image->PictureFileName(), dir + "big.bmp");
  // The explicit length 5 keeps the zero byte, which would otherwise end the string after "ab". A
  // zero byte marks the content as something other than a path, so even a file this short is named
  // as the picture itself.
  WriteFile(dir + "small.bin", std::string("ab\0cd", 5));
  image->LoadFromFile(dir + "small.bin");
  EXPECT_EQ(image->PictureFileName(), dir + "small.bin");
  // For this class a missing file gives an empty name and no exception, unlike the classes in
  // BadInputTable, which throw.
  image->LoadFromFile(dir + "missing.txt");
  EXPECT_EQ(image->PictureFileName(), "");

  image->SetPictureFileName("/x/y.jpg");
  image->SaveToFile(dir + "out.ref");
  EXPECT_EQ(ReadFile(dir + "out.ref"), "/x/y.jpg");
}

TEST(NuvTextureImage, PicFileMissingAtUploadClearsName) {
  TNuvTexture texture(nullptr);
  texture.SetImageClassName("TNuvPicFileImage");
  auto* image = static_cast<TNuvPicFileImage*>(texture.Image());
  const std::string missing = TempDir() + "gone.jpg";
  // Setting a name touches no file. The missing file is noticed when the bitmap is acquired, and
  // by the time the exception reaches the caller the name has been cleared.
  image->SetPictureFileName(missing);
  EXPECT_EQ(MessageOf([&] { image->AcquireBitmap32(GL_TEXTURE_2D); }), "Could not open file: " + missing);
  EXPECT_EQ(image->PictureFileName(), "");
  // The next upload finds nothing to send instead of failing again.
  EXPECT_TRUE(image->AcquireBitmap32(GL_TEXTURE_2D)->IsEmpty());
}

TEST(NuvTextureImage, PicFileLoadsThroughTheHandlerAndKeepsOnlyTheBitmap) {
  TNuvTexture texture(nullptr);
  texture.SetImageClassName("TNuvPicFileImage");
  auto* image = static_cast<TNuvPicFileImage*>(texture.Image());
  const std::string dir = TempDir();
  SaveBMP(dir + "real.bmp", MakePicture(8, 2));
  image->SetPictureFileName("alias.bmp");
  // The handler may rewrite the name it gets. It compares before it replaces, so a name that is
  // already resolved passes through unchanged.
  texture.OnTextureNeeded = [&](TObject* sender, std::string& name) {
    EXPECT_EQ(sender, image);
    if (name == "alias.bmp") name = dir + "real.bmp";
  };
  TNuvBitmap32* b = image->AcquireBitmap32(GL_TEXTURE_2D);
  // The bitmap has four bytes per pixel, so pixel 3 of the first row starts at 3 x 4 = 12. The
  // picture stores that pixel as B 3, G 1, R 7 and the bitmap as R, G, B, so both the channel
  // order and the row order are checked here.
  ASSERT_EQ(b->Width(), 8);
  // Bottom-up: the first row is the picture's bottom row (y = 1), pixel (3, 1) = R 7, G 1, B 3.
  EXPECT_EQ(b->Data()[12], 7);
  EXPECT_EQ(b->Data()[13], 1);
  EXPECT_EQ(b->Data()[14], 3);
  EXPECT_EQ(image->Picture().Width(), 0);
  // The resolved path serves just the read. The image keeps the name it was given, so a later read
  // asks the handler again.
  EXPECT_EQ(image->PictureFileName(), "alias.bmp");
}

TEST(NuvTextureImage, CubeMapFacesByTargetAndFileRoundTrip) {
  TNuvTexture texture(nullptr);
  texture.SetImageClassName("TNuvCubeMapImage");
  auto* cube = static_cast<TNuvCubeMapImage*>(texture.Image());
  // The seed is the red component, so face i carries 10 + i in the first byte of each of its
  // bitmap's pixels, and a mixed-up face shows at once.
  for (int i = 0; i < 6; ++i) cube->SetPicture(i, MakePicture(4, 4, std::uint8_t(10 + i)));
  // GL_TEXTURE_2D is no cube-map target and gets face 0. The others follow OpenGL's order of
  // positive before negative for X, Y and Z, which is also the order in the file.
  struct Case { unsigned target; int face; } cases[] = {
      {GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB, 0}, {GL_TEXTURE_2D, 0},
      {GL_TEXTURE_CUBE_MAP_NEGATIVE_X_ARB, 1}, {GL_TEXTURE_CUBE_MAP_POSITIVE_Y_ARB, 2},
      {GL_TEXTURE_CUBE_MAP_NEGATIVE_Y_ARB, 3}, {GL_TEXTURE_CUBE_MAP_POSITIVE_Z_ARB, 4},
      {GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB, 5}};
  for (const auto& c : cases) {
    TNuvBitmap32* b = cube->AcquireBitmap32(c.target);
    EXPECT_TRUE(b->KeepTopDown());
    EXPECT_EQ(b->Data()[0], 10 + c.face) << std::hex << c.target;
  }
  const std::string file = TempDir() + "cube.cub";
  cube->SaveToFile(file);
  const std::string bytes = ReadFile(file);
  ASSERT_GE(bytes.size(), 2u);
  // The marker is the 16-bit value 256 with its low byte first, hence 0 and then 1. The six
  // pictures follow it directly.
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 1);
  TNuvTexture other(nullptr);
  other.SetImageClassName("TNuvCubeMapImage");
  auto* loaded = static_cast<TNuvCubeMapImage*>(other.Image());
  loaded->LoadFromFile(file);
  // Red byte of pixel (2, 3): three bytes per pixel, plus 2 for red in B, G, R order. Each face
  // must come back in its own place with its seed.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(loaded->Picture(i).ScanLine(3)[2 * 3 + 2], 10 + i);
}

TEST(NuvTextureImage, RegistryOrderAndExactNames) {
  const auto& classes = TextureImageClasses();
  // At least four, because RegisterTextureImageClass may add more. The message below lists the
  // whole registry, however, so it matches only while exactly these four are registered when this
  // test runs.
  ASSERT_GE(classes.size(), 4u);
  EXPECT_EQ(classes[0].Name, "TNuvBlankImage");
  EXPECT_EQ(classes[1].Name, "TNuvPersistentImage");
  EXPECT_EQ(classes[2].Name, "TNuvPicFileImage");
  EXPECT_EQ(classes[3].Name, "TNuvCubeMapImage");
  EXPECT_EQ(FindImageClass("tnuvblankimage"), nullptr);
  TNuvTexture texture(nullptr);
  EXPECT_EQ(texture.ImageClassName(), "TNuvPersistentImage");
  EXPECT_EQ(MessageOf([&] { texture.SetImageClassName("TNuvNoSuchImage"); }),
            "Unknown texture image class: TNuvNoSuchImage (registered: TNuvBlankImage, "
            "TNuvPersistentImage, TNuvPicFileImage, TNuvCubeMapImage; RegisterTextureImageClass "
            "adds one)");
  // A refused name leaves the class as it was, so a caller may catch the exception and carry on
  // with the texture.
  EXPECT_EQ(texture.ImageClassName(), "TNuvPersistentImage");
}

// Every bad file ends in ETexture naming the file and what is wrong, and leaves no
// half-loaded image behind.
TEST(NuvTextureImage, BadInputTable) {
  const std::string dir = TempDir();
  const std::string earth = ReadFile(EarthFile());
  // Stops the test if the picture cannot be read. Otherwise the cut file would be an empty one and
  // the truncated JPEG case would test something else.
  ASSERT_GT(earth.size(), 10000u);
  const std::string bmp = SaveBMPToMemory(MakePicture(4, 4));
  // The length is given because the first byte is zero and would end a plain C string. Three of
  // the six faces follow, so the first one lacking is the fourth, NY.
  std::string threeFaces("\x00\x01", 2);
  for (int i = 0; i < 3; ++i) threeFaces += bmp;
  // Five whole faces and 30 of the 102 bytes of the sixth. The first five must decode, so the
  // failure has to name the last face, NZ, and the image must still take none of them.
  std::string truncatedFace = threeFaces + bmp + bmp + bmp.substr(0, 30);
  WriteFile(dir + "earth-cut.jpg", earth.substr(0, earth.size() / 3));
  // The eight signature bytes are those of a real PNG, so the content begins as its extension
  // promises and it is what follows that cannot be decoded.
  WriteFile(dir + "garbage.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x5a'));
  WriteFile(dir + "earth-as.png", earth);
  WriteFile(dir + "notes.txt", "hello");
  WriteFile(dir + "wrong-marker.cub", std::string("\x01\x02", 2) + bmp);
  WriteFile(dir + "three.cub", threeFaces);
  WriteFile(dir + "cutface.cub", truncatedFace);
  WriteFile(dir + "noheight.txt", "[BlankImage]\r\nWidth=12");
  WriteFile(dir + "badwidth.txt", "[BlankImage]\r\nWidth=12a\r\nHeight=3");

  struct Case {
    const char* name;
    const char* imageClass;
    std::string file;
    // An empty text is found in every message, so cases that leave it empty check just that the
    // file is named and do not depend on a decoder's wording.
    std::string expected;  // a part of the message besides the file name
  };
  const Case cases[] = {
      {"missing picture", "TNuvPersistentImage", dir + "none.jpg", "Could not open file: "},
      {"wrong extension", "TNuvPersistentImage", dir + "notes.txt", "txt"},
      {"truncated JPEG", "TNuvPersistentImage", dir + "earth-cut.jpg", ""},
      {"corrupt PNG", "TNuvPersistentImage", dir + "garbage.png", ""},
      {"JPEG named .png", "TNuvPersistentImage", dir + "earth-as.png", "JPEG"},
      {"missing cube map", "TNuvCubeMapImage", dir + "none.cub", "Could not open file: "},
      {"cube-map marker", "TNuvCubeMapImage", dir + "wrong-marker.cub", "marker 513, expected 256"},
      {"three faces", "TNuvCubeMapImage", dir + "three.cub", "face NY is missing"},
      {"truncated face", "TNuvCubeMapImage", dir + "cutface.cub", "face NZ"},
      {"missing blank file", "TNuvBlankImage", dir + "none.txt", "Could not open file: "},
      {"blank without Height", "TNuvBlankImage", dir + "noheight.txt", "no Height value"},
      {"blank malformed Width", "TNuvBlankImage", dir + "badwidth.txt", "Width value '12a' is not a valid integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvTexture texture(nullptr);
    texture.SetImageClassName(c.imageClass);
    // Gives the cube map something to lose: a face of another size than those in the files. If a
    // failed load had replaced faces one by one, Picture(2) would no longer be 8 wide, since
    // three.cub and cutface.cub both hold a readable third face of 4 x 4.
    if (auto* cube = dynamic_cast<TNuvCubeMapImage*>(texture.Image())) cube->SetPicture(2, MakePicture(8, 8));
    const int widthBefore = texture.Image()->ImageWidth();
    try {
      texture.Image()->LoadFromFile(c.file);
      ADD_FAILURE() << "no exception";
    } catch (const ETexture& e) {
      EXPECT_NE(e.Message().find(c.file), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.expected), std::string::npos) << e.Message();
    }
    // A picture image ends up empty after a failed load, while a cube map keeps its old faces. The
    // difference is intended, so the checks are separate for each class.
    if (std::string(c.imageClass) == "TNuvPersistentImage") { EXPECT_EQ(texture.Image()->ImageWidth(), 0); }
    if (std::string(c.imageClass) == "TNuvCubeMapImage") {
      EXPECT_EQ(texture.Image()->ImageWidth(), widthBefore);  // all or nothing
      EXPECT_EQ(static_cast<TNuvCubeMapImage*>(texture.Image())->Picture(2).Width(), 8);
    }
    // 256 is the width a new blank image starts with. The file without a height has a valid
    // Width=12, and that must not be stored when the other value fails: both are read before
    // either is applied.
    if (std::string(c.imageClass) == "TNuvBlankImage") { EXPECT_EQ(texture.Image()->ImageWidth(), 256); }
  }

  // Sizes a texture cannot hold, from a blank-image file.
  WriteFile(dir + "huge.txt", "Width=20000\nHeight=20000");
  TNuvTexture texture(nullptr);
  texture.SetImageClassName("TNuvBlankImage");
  // Loading accepts any integer; the limit is enforced when the bitmap is acquired. The file also
  // has bare line feeds and no section line, and is read all the same.
  texture.Image()->LoadFromFile(dir + "huge.txt");
  EXPECT_EQ(MessageOf([&] { texture.Image()->AcquireBitmap32(GL_TEXTURE_2D); }),
            "Blank image of 20000 x 20000 exceeds what a texture can hold (at most 16384 x 16384)");

  // A picture-file image whose file is corrupt fails at upload, naming it, and forgets it.
  texture.SetImageClassName("TNuvPicFileImage");
  // Fetched again, because the change of class has replaced the blank image used above.
  auto* picFile = static_cast<TNuvPicFileImage*>(texture.Image());
  picFile->SetPictureFileName(dir + "earth-cut.jpg");
  const std::string message = MessageOf([&] { picFile->AcquireBitmap32(GL_TEXTURE_2D); });
  EXPECT_NE(message.find(dir + "earth-cut.jpg"), std::string::npos) << message;
  EXPECT_EQ(picFile->PictureFileName(), "");
}

TEST(NuvTextureImage, CubeMapFromMemoryBounds) {
  const std::string bmp = SaveBMPToMemory(MakePicture(4, 4));
  EXPECT_EQ(MessageOf([] { LoadCubeMapFromMemory("", 0, "mem"); }), "mem: not a cube-map file (0 bytes, no marker)");
  std::string six = std::string("\x00\x01", 2);
  for (int i = 0; i < 6; ++i) six += bmp;
  // The loader returns all six faces from a buffer and its length alone. The name passed in serves
  // the messages, which begin with it.
  EXPECT_EQ(LoadCubeMapFromMemory(six.data(), six.size(), "mem")[5].Width(), 4);
  // After two faces the third, PY, is missing. The offset reported is where the data ends: a 4 x 4
  // picture takes 54 header bytes and 4 rows of 12, so 2 + 2 x 102 = 206.
  const std::string two = std::string("\x00\x01", 2) + bmp + bmp;
  EXPECT_EQ(MessageOf([&] { LoadCubeMapFromMemory(two.data(), two.size(), "mem"); }),
            Format("mem: face PY is missing (only 2 of 6 faces, file ends at byte offset %zu)", two.size()));
}

// ---------------------------------------------------------------------------------------
// Texture: exact calls

TEST_F(TextureGL, NewTextureOnlyDisablesTexturing) {
  TNuvTexture texture(nullptr);
  // Marks texturing as on, so that the disabled texture has something to switch off. Calls are
  // sent by comparing with these bits, not by asking OpenGL; with the bit clear no glDisable would
  // be expected.
  rci.EnabledCaps = 1u << gcTexture2D;
  texture.Apply(rci);
  EXPECT_EQ(gl.Texts(), (TStrings{"glDisable(GL_TEXTURE_2D)"}));
  // The mapping has left the mtcmNull of SetUp although the texture is disabled: Apply sets it
  // either way.
  EXPECT_EQ(TexCoordMapping(), mtcmMain);
}

// A picture read ahead serves the next upload only and is gone with it; a later upload
// (the texture changed, or its context was lost) reads the file again.
TEST_F(TextureGL, PicFileReadAheadServesOneUploadThenTheFileIsReadAgain) {
  const std::string file = TempDir() + "ahead.bmp";
  SaveBMP(file, MakePicture(8, 2, 1));
  TNuvTexture texture(nullptr);
  texture.SetImageClassName("TNuvPicFileImage");
  auto* image = static_cast<TNuvPicFileImage*>(texture.Image());
  image->SetPictureFileName(file);
  image->LoadPicture();
  EXPECT_EQ(image->ImageWidth(), 8);
  // Replaces the file after it has been read. The first upload must still be 8 wide, which proves
  // that it used the picture held and did not open the file again.
  SaveBMP(file, MakePicture(4, 2, 2));  // the upload sends what was read, not the new file
  // A mipmap filter makes the first upload send a whole chain. Sides halve down to 1 separately: 8
  // x 2, 4 x 1, 2 x 1, 1 x 1.
  texture.SetMinFilter(miLinearMipmapLinear);
  texture.PreparedHandle();
  EXPECT_EQ(image->ImageWidth(), 0);
  // Another filter marks the texture as changed, so the next PreparedHandle uploads again. The
  // picture read ahead is gone by then, so the new 4 x 2 file is read, and miLinear needs just its
  // level 0.
  texture.SetMinFilter(miLinear);
  texture.PreparedHandle();
  EXPECT_EQ(gl.Texts({"glTexImage2D"}),
            (TStrings{"glTexImage2D(GL_TEXTURE_2D, 0, 32856, 8, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)",
                      "glTexImage2D(GL_TEXTURE_2D, 1, 32856, 4, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)",
                      "glTexImage2D(GL_TEXTURE_2D, 2, 32856, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)",
                      "glTexImage2D(GL_TEXTURE_2D, 3, 32856, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)",
                      "glTexImage2D(GL_TEXTURE_2D, 0, 32856, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}));

  // A file that is not there fails the read-ahead as it would fail the upload.
  const std::string missing = TempDir() + "gone.bmp";
  // A new name after a successful read-ahead: the failure must clear that name and leave no
  // picture, so that later uploads have nothing to try.
  image->SetPictureFileName(missing);
  EXPECT_EQ(MessageOf([&] { image->LoadPicture(); }), "Could not open file: " + missing);
  EXPECT_EQ(image->PictureFileName(), "");
  EXPECT_EQ(image->ImageWidth(), 0);
}

// Read ahead on a worker thread, the bitmap serves the next upload only and no picture is
// held; a later upload (the texture changed, or its context was lost and it is made again)
// reads the file again. A missing file fails at once; one that does not decode fails the
// upload, naming it, and is forgotten.
TEST_F(TextureGL, PicFileBackgroundReadServesOneUploadThenTheFileIsReadAgain) {
  const std::string earth = ReadFile(EarthFile());
  const std::string file = TempDir() + "ahead.jpg";
  WriteFile(file, earth);
  TNuvTexture texture(nullptr);
  texture.SetImageClassName("TNuvPicFileImage");
  auto* image = static_cast<TNuvPicFileImage*>(texture.Image());
  image->SetPictureFileName(file);
  // Starts the read and returns. The width stays 0 afterwards because this way of reading ahead
  // keeps a bitmap for the upload and no picture, unlike LoadPicture in the test above.
  image->ReadAheadInBackground();
  EXPECT_EQ(image->ImageWidth(), 0);
  SaveBMP(TempDir() + "ahead-small.bmp", MakePicture(4, 2, 2));
  texture.SetMinFilter(miLinear);
  texture.PreparedHandle();
  // Another name marks the image as changed and nothing has been read ahead for it, so this upload
  // opens the small file itself: 4 x 2 after 2048 x 1024.
  image->SetPictureFileName(TempDir() + "ahead-small.bmp");  // the next upload reads the file
  texture.PreparedHandle();
  EXPECT_EQ(gl.Texts({"glTexImage2D"}),
            (TStrings{"glTexImage2D(GL_TEXTURE_2D, 0, 32856, 2048, 1024, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)",
                      "glTexImage2D(GL_TEXTURE_2D, 0, 32856, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}));
  gl.Clear();
  texture.SetMinFilter(miNearest);  // the same file sent again: read again, not kept
  texture.PreparedHandle();
  EXPECT_EQ(gl.Texts({"glTexImage2D"}),
            (TStrings{"glTexImage2D(GL_TEXTURE_2D, 0, 32856, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}));

  const std::string missing = TempDir() + "ahead-gone.jpg";
  image->SetPictureFileName(missing);
  // Whether the file exists is checked in the calling thread, so this failure comes out of the
  // call itself and the caller can handle it at once.
  EXPECT_EQ(MessageOf([&] { image->ReadAheadInBackground(); }), "Could not open file: " + missing);
  EXPECT_EQ(image->PictureFileName(), "");

  const std::string cut = TempDir() + "ahead-cut.jpg";
  WriteFile(cut, earth.substr(0, earth.size() / 3));
  image->SetPictureFileName(cut);
  // The file exists, so the start succeeds. The decoding failure is held back until the bitmap is
  // acquired, where it can be thrown in the thread that wants the result.
  EXPECT_NO_THROW(image->ReadAheadInBackground());
  const std::string message = MessageOf([&] { image->AcquireBitmap32(GL_TEXTURE_2D); });
  EXPECT_NE(message.find(cut), std::string::npos) << message;
  EXPECT_EQ(image->PictureFileName(), "");
  // Read ahead and then replaced: the file read ahead is dropped, its failure with it.
  image->SetPictureFileName(cut);
  image->ReadAheadInBackground();
  // Changing the name must discard both the result and the stored exception of the earlier read.
  // If the exception were kept, the valid file set here would fail with the message of the cut
  // one.
  image->SetPictureFileName(file);
  EXPECT_NE(image->AcquireBitmap32(GL_TEXTURE_2D), nullptr);
  EXPECT_EQ(image->AcquireBitmap32(GL_TEXTURE_2D)->Width(), 2048);
  image->DiscardBitmap32();
}

TEST_F(TextureGL, FirstApplyUploadsThenBindsFromCache) {
  TNuvTexture texture(nullptr);
  texture.SetMinFilter(miLinear);
  TNuvPicture picture = MakePicture(4, 2);
  // Assigning a picture is not enough to see it: a new texture is disabled, so the next call has
  // to enable it before Apply uploads anything.
  texture.Image()->Assign(&picture);
  texture.SetDisabled(false);
  texture.Apply(rci);
  // The full sequence fixes the order: the name is generated and bound before parameters and
  // pixels go to it. The second glBindTexture shows that the bind made for the upload does not
  // count in the binding cache; the later one does, which is why the next Apply sends the
  // environment alone.
  EXPECT_EQ(gl.Texts(), (TStrings{
                            "glEnable(GL_TEXTURE_2D)",
                            "glGenTextures(1, ptr)",
                            "glBindTexture(GL_TEXTURE_2D, 1)",
                            "glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST)",
                            "glPixelStorei(GL_UNPACK_ALIGNMENT, 4)",
                            "glPixelStorei(GL_UNPACK_ROW_LENGTH, 0)",
                            "glPixelStorei(0x0CF3, 0)",  // GL_UNPACK_SKIP_ROWS
                            "glPixelStorei(0x0CF4, 0)",  // GL_UNPACK_SKIP_PIXELS
                            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT)",
                            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT)",
                            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR)",
                            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR)",
                            "glGetError()",
                            "glGetIntegerv(GL_MAX_TEXTURE_SIZE, ptr)",
                            "glTexImage2D(GL_TEXTURE_2D, 0, 32856, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)",  // GL_RGBA8
                            "glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, 0x86A0, ptr)",  // compressed size
                            "glGetError()",
                            "glGetError()",
                            "glBindTexture(GL_TEXTURE_2D, 1)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL)",
                        }))
      << gl.Dump();
  gl.Clear();
  texture.Apply(rci);
  EXPECT_EQ(gl.Texts(), (TStrings{"glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL)"}));
  // A mipmap filter re-sends the parameters and every level of the chain.
  gl.Clear();
  // Changing the filter needs new levels but no new object: the same name is filled again, hence
  // no glGenTextures. The chain for 4 x 2 is 4 x 2, 2 x 1, 1 x 1.
  texture.SetMinFilter(miLinearMipmapLinear);
  texture.Apply(rci);
  EXPECT_EQ(gl.Texts({"glTexImage2D"}),
            (TStrings{"glTexImage2D(GL_TEXTURE_2D, 0, 32856, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)",
                      "glTexImage2D(GL_TEXTURE_2D, 1, 32856, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)",
                      "glTexImage2D(GL_TEXTURE_2D, 2, 32856, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}));
  EXPECT_TRUE(gl.Contains("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR)"));
  EXPECT_EQ(gl.Count("glGenTextures"), 0);
  texture.Unapply(rci);
  EXPECT_FALSE(HasCap(rci.EnabledCaps, gcTexture2D));
  // Releasing deletes the OpenGL object and marks both image and parameters as changed. Without
  // those marks the next Apply would take the texture for uploaded and draw with an object that
  // has neither.
  texture.ReleaseTextureObject();
  EXPECT_TRUE(gl.LiveTextures().empty());
  EXPECT_TRUE(texture.ImageChanged() && texture.ParamsChanged());
}

TEST_F(TextureGL, BitmapUploadScalesToPowersOfTwoWithinTheLimit) {
  TNuvBitmap32 empty;
  // Values no upload could report, to show that an empty bitmap returns without writing the sizes.
  int w = -1, h = -1;
  empty.UploadToOpenGL(GL_TEXTURE_2D, miLinear, w, h, GL_RGBA8);
  EXPECT_EQ(gl.Count("glTexImage2D"), 0);
  EXPECT_EQ(w, -1);
  TNuvBitmap32 bitmap;
  // Each side goes up to the next power of two, 100 to 128 and 3 to 4, and is then held to the
  // limit. With a limit of 64 the width becomes 64, and the height stays 4 as it already fits.
  bitmap.SetWidth(100);
  bitmap.SetHeight(3);
  // Limits below 64 (the least a driver must support) count as 64.
  struct Case { int maxSize, w, h; } cases[] = {{2048, 128, 4}, {64, 64, 4}, {8, 64, 4}};
  for (const auto& c : cases) {
    // The recording GL answers glGetIntegerv with this number, so a driver's limit can be chosen
    // for each case.
    gl.SetInteger(GL_MAX_TEXTURE_SIZE, {c.maxSize});
    gl.Clear();
    bitmap.UploadToOpenGL(GL_TEXTURE_2D, miNearest, w, h, GL_RGB5);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(gl.Texts({"glTexImage2D"}),
              (TStrings{Format("glTexImage2D(GL_TEXTURE_2D, 0, %d, %d, %d, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)",
                               GL_RGB5, c.w, c.h)}));
  }
}

TEST_F(TextureGL, InternalFormatsAndCompression) {
  struct Case {
    const char* name;
    TNuvTextureFormat format;
    TNuvTextureCompression compression;
    bool extension;
    std::string hint;  // empty: no hint
    GLenum internalFormat;
  };
  // Compression needs both a request and the extension. "standard without extension" therefore
  // falls back to plain GL_RGB8 with no hint. The default case stays uncompressed although the
  // extension is there, so having the extension is not enough.
  const Case cases[] = {
      {"default", tfDefault, tcDefault, true, "", GL_RGBA8},
      {"RGBA16", tfRGBA16, tcNone, false, "", GL_RGBA4},
      {"RGB16", tfRGB16, tcNone, false, "", GL_RGB5},
      {"intensity", tfIntensity, tcDefault, false, "", GL_INTENSITY8},
      {"standard without extension", tfRGB, tcStandard, false, "", GL_RGB8},
      {"standard", tfRGB, tcStandard, true, "GL_DONT_CARE", GL_COMPRESSED_RGB_ARB},
      {"high quality", tfLuminanceAlpha, tcHighQuality, true, "GL_NICEST", GL_COMPRESSED_LUMINANCE_ALPHA_ARB},
      {"high speed", tfAlpha, tcHighSpeed, true, "GL_FASTEST", GL_COMPRESSED_ALPHA_ARB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extension flags are global and stay as set, so each case writes its own value and does
    // not rely on what the case before left.
    GLExt.ARB_texture_compression = c.extension;
    TNuvTexture texture(nullptr);
    texture.SetTextureFormat(c.format);
    texture.SetCompression(c.compression);
    gl.Clear();
    // Choosing a format is more than a lookup: for a compressed format it also sends the hint that
    // goes with the quality. It must be called with a context current.
    EXPECT_EQ(texture.ChooseInternalFormat(), int(c.internalFormat));
    if (c.hint.empty())
      EXPECT_EQ(gl.Count("glHint"), 0);
    else
      EXPECT_EQ(gl.Texts(), (TStrings{"glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, " + c.hint + ")"}));
  }
}

TEST_F(TextureGL, WrapModesByVersionAndExtension) {
  struct Case {
    TNuvTextureWrap wrap;
    bool version12, edgeClamp;
    const char *s, *t;
  };
  // A direction named by the wrap repeats and the other is clamped: twVertical repeats T and
  // clamps S. Clamping uses GL_CLAMP_TO_EDGE if OpenGL 1.2 or the extension offers it, either one
  // being enough, and GL_CLAMP otherwise.
  const Case cases[] = {
      {twBoth, false, false, "GL_REPEAT", "GL_REPEAT"},
      {twNone, true, false, "GL_CLAMP_TO_EDGE", "GL_CLAMP_TO_EDGE"},
      {twNone, false, false, "GL_CLAMP", "GL_CLAMP"},
      {twVertical, false, false, "GL_CLAMP", "GL_REPEAT"},
      {twVertical, false, true, "GL_CLAMP_TO_EDGE", "GL_REPEAT"},
      {twHorizontal, true, false, "GL_REPEAT", "GL_CLAMP_TO_EDGE"},
  };
  for (const Case& c : cases) {
    OpenGLVersion1_2 = c.version12;
    GLExt.EXT_texture_edge_clamp = c.edgeClamp;
    // Tied to the same flag to save a column in the table. The anisotropy parameter is expected
    // exactly when this is on, although every case asks for tfAnisotropic.
    GLExt.EXT_texture_filter_anisotropic = c.edgeClamp;
    TNuvTexture texture(nullptr);
    texture.SetTextureWrap(c.wrap);
    texture.SetFilteringQuality(tfAnisotropic);
    texture.SetMagFilter(maNearest);
    gl.Clear();
    texture.SendParameters(GL_TEXTURE_2D);
    TStrings expected{std::string("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, ") + c.s + ")",
                      std::string("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, ") + c.t + ")",
                      "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR)",
                      "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST)"};
    if (c.edgeClamp) expected.push_back("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 2)");
    EXPECT_EQ(gl.Texts({"glTexParameteri"}), expected) << int(c.wrap);
  }
}

TEST_F(TextureGL, CubeMapsUploadOnlySquareFacesOfOneSize) {
  GLExt.ARB_texture_cube_map = true;
  TNuvTexture texture(nullptr);
  texture.SetImageClassName("TNuvCubeMapImage");
  texture.SetMinFilter(miNearest);
  texture.SetDisabled(false);
  auto* cube = static_cast<TNuvCubeMapImage*>(texture.Image());
  for (int i = 0; i < 6; ++i) cube->SetPicture(i, MakePicture(8, 8));
  // One face of another size holds back all six, since OpenGL needs square faces of equal size for
  // a complete cube map. The parameters are still sent, as the check below shows.
  cube->SetPicture(2, MakePicture(4, 4));
  texture.PreparedHandle();
  EXPECT_EQ(gl.Count("glTexImage2D"), 0);
  EXPECT_TRUE(gl.Contains("glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST)"));
  gl.Clear();
  // Replacing a face marks the image as changed, so PreparedHandle tries again and now sends every
  // face.
  cube->SetPicture(2, MakePicture(8, 8));
  texture.PreparedHandle();
  TStrings targets;
  // The first argument of glTexImage2D is the target, so this lists the faces in the order they
  // were sent: positive before negative for each axis.
  for (const auto& call : gl.Calls())
    if (call.Name == "glTexImage2D") targets.push_back(GLEnumText(GLenum(call.Args[0])));
  EXPECT_EQ(targets, (TStrings{"GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB", "GL_TEXTURE_CUBE_MAP_NEGATIVE_X_ARB",
                               "GL_TEXTURE_CUBE_MAP_POSITIVE_Y_ARB", "GL_TEXTURE_CUBE_MAP_NEGATIVE_Y_ARB",
                               "GL_TEXTURE_CUBE_MAP_POSITIVE_Z_ARB", "GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB"}));

  // Without the extension nothing is bound or uploaded, but the environment is still set.
  GLExt.ARB_texture_cube_map = false;
  // A changed filter would make Apply send parameters again, so the zero counts below come from
  // the missing extension and not from a texture that was up to date already.
  texture.SetMagFilter(maNearest);
  gl.Clear();
  texture.Apply(rci);
  EXPECT_EQ(gl.Count("glBindTexture"), 0);
  EXPECT_EQ(gl.Count("glTexImage2D"), 0);
  EXPECT_EQ(gl.Count("glTexEnvi"), 1);
}

TEST_F(TextureGL, CubeMapTextureMatrixByMappingMode) {
  GLExt.ARB_texture_cube_map = true;
  GLExt.ARB_transpose_matrix = true;
  TNuvTexture texture(nullptr);
  texture.SetImageClassName("TNuvCubeMapImage");
  texture.SetDisabled(false);
  // A model-view that rotates 90 degrees about Z and translates: only the rotation stays.
  TMatrix modelView{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}};
  rci.ModelView = &modelView;
  texture.SetMappingMode(tmmCubeMapReflection);
  texture.Apply(rci);
  const TNuvGLCall* load = gl.Find("glLoadTransposeMatrixfARB");
  ASSERT_NE(load, nullptr) << gl.Dump();
  // The rotation rows as they stand in the model-view, with the translation 5, 6, 7 replaced by
  // zeros. The call takes its matrix transposed, and the transpose of a rotation is its inverse,
  // so OpenGL turns the reflection vectors back from eye space. Loading it with glLoadMatrixf
  // would rotate the wrong way.
  EXPECT_EQ(load->Data, (std::vector<double>{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(gl.Contains("glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP_ARB)")) << gl.Dump();
  texture.Unapply(rci);
  EXPECT_FALSE(HasCap(rci.EnabledCaps, gcTextureCubeMap));

  // Another mapping mode gets the identity: no rotation left over from a reflection map.
  texture.SetMappingMode(tmmSphere);
  gl.Clear();
  texture.Apply(rci);
  EXPECT_EQ(gl.Texts({"glMatrixMode", "glLoadIdentity", "glLoadTransposeMatrixfARB", "glLoadMatrixf"}),
            (TStrings{"glMatrixMode(GL_TEXTURE)", "glLoadIdentity()", "glMatrixMode(GL_MODELVIEW)"}));
}

TEST_F(TextureGL, TexGenByMappingMode) {
  TNuvTexture texture(nullptr);
  texture.SetMinFilter(miLinear);
  texture.SetDisabled(false);
  // Four different numbers show that the plane for T is passed on in order. The plane for S is
  // left at its starting value, 1, 0, 0, 0.
  texture.MappingTCoordinates()->SetDirectionW(0, 2, 3, 4);
  texture.SetMappingMode(tmmObjectLinear);
  texture.Apply(rci);
  EXPECT_EQ(gl.Texts({"glTexGeni", "glTexGenfv", "glEnable"}),
            (TStrings{"glEnable(GL_TEXTURE_2D)", "glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR)",
                      "glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR)",
                      "glTexGenfv(GL_S, GL_OBJECT_PLANE, [1, 0, 0, 0])",
                      "glTexGenfv(GL_T, GL_OBJECT_PLANE, [0, 2, 3, 4])", "glEnable(GL_TEXTURE_GEN_S)",
                      "glEnable(GL_TEXTURE_GEN_T)"}))
      << gl.Dump();
  gl.Clear();
  // S, T and R are all switched off although this mode enabled S and T alone, so Unapply need not
  // know which mode had been applied.
  texture.Unapply(rci);
  EXPECT_EQ(gl.Texts(), (TStrings{"glDisable(GL_TEXTURE_2D)", "glDisable(GL_TEXTURE_GEN_S)",
                                  "glDisable(GL_TEXTURE_GEN_T)", "glDisable(GL_TEXTURE_GEN_R)"}));
  // Cube-map generation needs the extension.
  GLExt.ARB_texture_cube_map = false;
  texture.SetMappingMode(tmmCubeMapNormal);
  gl.Clear();
  texture.Apply(rci);
  EXPECT_EQ(gl.Count("glTexGeni"), 0);
}

TEST_F(TextureGL, ChangeFlagsAndLinkNotifications) {
  TGeometryOwner owner;
  TNuvMaterial material(&owner);
  TNuvTexture* texture = material.Texture();
  texture->SetMinFilter(miLinear);
  texture->SetDisabled(false);
  // Enabling the texture reaches the material's owner as a geometry change, while setting the
  // filter a line earlier does not: a filter does not alter what the geometry has to supply.
  EXPECT_EQ(owner.Changes, 1);
  texture->Apply(rci);
  EXPECT_FALSE(texture->ImageChanged());
  texture->SetImageAlpha(tiaDefault);  // the same value still marks the image
  EXPECT_TRUE(texture->ImageChanged());
  // The owner hears of a mapping mode when it enters or leaves tmmUser. Moving from one generated
  // mode to another, sphere to eye linear, leaves the count at 2, and going back to tmmUser makes
  // it 3.
  texture->SetMappingMode(tmmSphere);
  EXPECT_EQ(owner.Changes, 2);
  texture->SetMappingMode(tmmEyeLinear);
  EXPECT_EQ(owner.Changes, 2);
  texture->SetMappingMode(tmmUser);
  EXPECT_EQ(owner.Changes, 3);
}

TEST_F(TextureGL, BindingAndTextureMatrixCaches) {
  // The cache keeps one name for each texture unit. The second call finds 5 on unit 0 and sends
  // nothing; the third concerns unit 1, which has its own record. No glActiveTextureARB appears in
  // the result, so the caller must have made the unit active beforehand.
  BindTextureCached(0, GL_TEXTURE_2D, 5);
  BindTextureCached(0, GL_TEXTURE_CUBE_MAP_ARB, 5);  // the target is not part of the key
  BindTextureCached(1, GL_TEXTURE_2D, 5);
  // The matrix is recorded too. This reset finds the identity in place and sends nothing, the one
  // after the load sends glLoadIdentity, and the last again sends nothing. Each load that is sent
  // switches to the texture matrix and back to the model-view, which other code relies on being
  // current.
  ResetTextureMatrix();
  LoadTextureMatrix(Mat4ScaleTranslation({2, 3, 1}, {0, 0, 0}));
  ResetTextureMatrix();
  ResetTextureMatrix();
  EXPECT_EQ(gl.Texts(), (TStrings{"glBindTexture(GL_TEXTURE_2D, 5)", "glBindTexture(GL_TEXTURE_2D, 5)",
                                  "glMatrixMode(GL_TEXTURE)",
                                  "glLoadMatrixf([2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])",
                                  "glMatrixMode(GL_MODELVIEW)", "glMatrixMode(GL_TEXTURE)", "glLoadIdentity()",
                                  "glMatrixMode(GL_MODELVIEW)"}));
}

// ---------------------------------------------------------------------------------------
// Material

TEST_F(TextureGL, LightingAndFogSuspensions) {
  TNuvMaterial material(nullptr);
  material.SetMaterialOptions(MaterialOptionBit(moNoLighting) | MaterialOptionBit(moIgnoreFog));
  // Both states are on at the start, so applying has something to suspend. Apply clears the bit
  // and raises the counter; Unapply lowers the counter and sets the bit again when it reaches 0.
  // The counters let suspensions nest.
  rci.EnabledCaps = (1u << gcLighting) | (1u << gcFog);
  rci.CullFaces = true;
  material.Apply(rci);
  EXPECT_FALSE(HasCap(rci.EnabledCaps, gcLighting));
  EXPECT_EQ(rci.LightingSuspensions, 1);
  EXPECT_EQ(rci.FogSuspensions, 1);
  EXPECT_FALSE(material.Unapply(rci));
  EXPECT_TRUE(HasCap(rci.EnabledCaps, gcLighting));
  EXPECT_TRUE(HasCap(rci.EnabledCaps, gcFog));
  EXPECT_EQ(rci.LightingSuspensions, 0);
  EXPECT_EQ(rci.FogSuspensions, 0);
  // Applied with both off: nothing to suspend, and Unapply switches nothing on.
  rci.EnabledCaps = 0;
  material.Apply(rci);
  material.Unapply(rci);
  EXPECT_EQ(rci.EnabledCaps & ((1u << gcLighting) | (1u << gcFog)), 0u);
  // A positive counter from another material is still counted down, and fog comes back at 0.
  rci.FogSuspensions = 1;
  // Fog is still off here, so Apply adds no suspension of its own to the 1 set above. Unapply
  // takes it from 1 to 0, and reaching 0 is what switches fog on.
  material.SetMaterialOptions(MaterialOptionBit(moIgnoreFog));
  material.Apply(rci);
  material.Unapply(rci);
  EXPECT_EQ(rci.FogSuspensions, 0);
  EXPECT_TRUE(HasCap(rci.EnabledCaps, gcFog));
}

TEST_F(TextureGL, FaceCullingTable) {
  struct Case {
    const char* name;
    TFaceCulling culling;
    // The first is the buffer's own setting, used when the material says fcBufferDefault and
    // ignored for fcCull and fcNoCull. The second is the state before Apply.
    bool bufferCulls, cullingOn;
    bool cullingAfter, backApplied;
  };
  const Case cases[] = {
      {"buffer culls, on", fcBufferDefault, true, true, true, false},
      {"buffer culls, off", fcBufferDefault, true, false, true, false},
      {"buffer shows, on", fcBufferDefault, false, true, false, true},
      {"buffer shows, off", fcBufferDefault, false, false, false, true},
      {"cull, off", fcCull, false, false, true, false},
      {"cull, on", fcCull, false, true, true, false},
      {"no cull, on", fcNoCull, true, true, false, true},
      {"no cull, off", fcNoCull, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The back colour is the same in all cases. Without this reset the first case that applies it
    // would leave it in the cache, and the later ones would send nothing and fail.
    ResetMaterialColorCache();
    TNuvMaterial material(nullptr);
    material.SetFaceCulling(c.culling);
    material.BackProperties()->Diffuse()->SetColor({0.25f, 0.5f, 0.75f, 1});
    rci.EnabledCaps = c.cullingOn ? 1u << gcCullFace : 0;
    rci.CullFaces = c.bufferCulls;
    gl.Clear();
    material.Apply(rci);
    EXPECT_EQ(HasCap(rci.EnabledCaps, gcCullFace), c.cullingAfter);
    EXPECT_EQ(gl.Contains("glMaterialfv(GL_BACK, GL_DIFFUSE, [0.25, 0.5, 0.75, 1])"), c.backApplied) << gl.Dump();
    // A call is expected only where the state has to change: "buffer shows, on" needs one
    // glDisable, "cull, on" needs none. Back properties go out exactly when culling ends up off,
    // because back faces are visible then.
    EXPECT_EQ(gl.Count("glEnable") + gl.Count("glDisable"), c.cullingOn != c.cullingAfter ? 1 : 0);
  }
}

TEST_F(TextureGL, BlendingModes) {
  TNuvMaterial transparent(nullptr), additive(nullptr), opaque(nullptr);
  transparent.SetBlendingMode(bmTransparency);
  additive.SetBlendingMode(bmAdditive);
  rci.CullFaces = true;
  // The materials are applied in a row without Unapply, so each starts from the state the last one
  // left. Blending is on already when the additive material comes, which therefore changes just
  // the function; the opaque one then only switches blending off.
  transparent.Apply(rci);
  gl.Clear();
  additive.Apply(rci);
  EXPECT_EQ(gl.Texts({"glEnable", "glDisable", "glBlendFunc"}), (TStrings{"glBlendFunc(GL_SRC_ALPHA, GL_ONE)"}));
  EXPECT_TRUE(additive.IsBlended());
  gl.Clear();
  opaque.Apply(rci);
  EXPECT_EQ(gl.Texts({"glEnable", "glDisable", "glBlendFunc"}), (TStrings{"glDisable(GL_BLEND)"}));
  EXPECT_FALSE(opaque.IsBlended());
  // With this set a material leaves the blending state to whoever set the flag, and an additive
  // one sends neither the enable nor the function.
  rci.SkipBlending = true;
  gl.Clear();
  additive.Apply(rci);
  EXPECT_EQ(gl.Count("glBlendFunc") + gl.Count("glEnable"), 0);
}

// The material keeps its texture's Disabled so as not to read a disabled texture: every
// way the texture's state changes (its own setter, a texture or a material assigned) must
// reach that copy, or the material would draw an enabled texture as disabled, or the reverse.
TEST_F(TextureGL, MaterialFollowsItsTexturesDisabledState) {
  TNuvPicture picture = MakePicture(2, 2);
  TNuvTexture enabled(nullptr), disabled(nullptr);
  enabled.Image()->Assign(&picture);
  enabled.SetDisabled(false);
  TNuvMaterial source(nullptr);
  source.Texture()->Image()->Assign(&picture);
  source.Texture()->SetDisabled(false);
  TNuvMaterial material(nullptr);
  rci.CullFaces = true;
  // Whether applying the material binds a texture, and whether unapplying it then switches
  // texturing off (a disabled texture switches it off at apply already).
  const auto expectDraws = [&](bool textured) {
    EXPECT_EQ(material.TextureDisabled(), material.Texture()->Disabled());
    // Starts each check with every state recorded as off, so the bit seen after Apply was set by
    // this material.
    rci.EnabledCaps = 0;
    gl.Clear();
    material.Apply(rci);
    EXPECT_EQ(HasCap(rci.EnabledCaps, gcTexture2D), textured) << gl.Dump();
    // The binding cache may leave out glBindTexture if the texture is still bound from an earlier
    // step. The environment call is sent whenever a texture is applied, so either of the two
    // proves that it was.
    EXPECT_EQ(gl.Count("glBindTexture") > 0 || gl.Contains("glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL)"),
              textured)
        << gl.Dump();
    gl.Clear();
    EXPECT_FALSE(material.Unapply(rci));
    EXPECT_FALSE(HasCap(rci.EnabledCaps, gcTexture2D));
    EXPECT_EQ(gl.Contains("glDisable(GL_TEXTURE_2D)"), textured) << gl.Dump();
  };
  {
    SCOPED_TRACE("new: disabled");
    expectDraws(false);
  }
  material.Texture()->Image()->Assign(&picture);
  material.Texture()->SetDisabled(false);
  {
    SCOPED_TRACE("enabled by its setter");
    expectDraws(true);
  }
  material.Texture()->SetDisabled(true);
  {
    SCOPED_TRACE("disabled by its setter");
    expectDraws(false);
  }
  material.SetTexture(&enabled);
  {
    SCOPED_TRACE("an enabled texture assigned");
    expectDraws(true);
  }
  material.SetTexture(&disabled);
  {
    SCOPED_TRACE("a disabled texture assigned");
    expectDraws(false);
  }
  material.Assign(&source);
  {
    SCOPED_TRACE("a material with an enabled texture assigned");
    expectDraws(true);
  }
  // Goes to the texture directly and past the material's own methods, so the material's copy can
  // follow only if the texture reports the change.
  material.Texture()->Assign(&disabled);
  {
    SCOPED_TRACE("the texture assigned a disabled one");
    expectDraws(false);
  }
}

// A shader that counts its passes.
class TPassShader : public TNuvShader {
public:
  using TNuvShader::TNuvShader;
  int ExtraPasses = 0, Applies = 0, Unapplies = 0, Initializes = 0;

protected:
  void DoApply(TRenderContextInfo&) override { ++Applies; }
  // True asks for another pass. With ExtraPasses 2 the first and second Unapply return true and
  // the third false, so the drawing loop runs three times.
  bool DoUnapply(TRenderContextInfo&) override { return ++Unapplies <= ExtraPasses; }
  void DoInitialize() override { ++Initializes; }
};

TEST_F(TextureGL, ShaderPassesAndBalance) {
  TNuvMaterialLibrary library(nullptr);
  TPassShader shader(nullptr);
  shader.ExtraPasses = 2;
  TNuvLibMaterial* lm = library.Materials()->Add();
  lm->SetShader(&shader);
  TGeometryOwner owner;
  TNuvMaterial material(&owner);
  material.SetMaterialLibrary(&library);
  // The material now draws through the library material, whose shader takes part in Apply and
  // Unapply. The do loop matters: one draw always belongs to the Apply, and each true from Unapply
  // asks for one more.
  material.SetLibMaterialName(lm->Name());
  int draws = 0;
  material.Apply(rci);
  do ++draws;
  while (material.Unapply(rci));
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(shader.Applies, 1);
  EXPECT_EQ(shader.Initializes, 1);
  // rfind with position 0 tests that the message begins with this text, whatever follows. Unapply
  // without a matching Apply throws and leaves the shader usable, as the Apply on the next line
  // shows.
  EXPECT_EQ(MessageOf([&] { shader.Unapply(rci); }).rfind("Unbalanced shader application.", 0), 0u);
  shader.Apply(rci);
  // A second Apply before Unapply throws as well: a shader is either applied or not and does not
  // nest.
  EXPECT_EQ(MessageOf([&] { shader.Apply(rci); }).rfind("Unbalanced shader application.", 0), 0u);
}

// A shader that holds a texture of its own between DoInitialize and DoFinalize.
class TTextureShader : public TNuvShader {
public:
  TTextureShader(int& finalizes) : TNuvShader(nullptr), FFinalizes(finalizes) {}
  // Finalises while this class's part of the object still exists. Once this destructor has
  // finished, a virtual call from the base's destructor no longer reaches this DoFinalize, and the
  // texture name would stay allocated.
  ~TTextureShader() override { FinalizeBeforeDestruction(); }

protected:
  void DoApply(TRenderContextInfo&) override {}
  bool DoUnapply(TRenderContextInfo&) override { return false; }
  void DoInitialize() override { glGenTextures(1, &FName); }
  void DoFinalize() override {
    ++FFinalizes;
    glDeleteTextures(1, &FName);
  }

private:
  // A reference to the test's counter, so that the count can still be read after the shader is
  // gone.
  int& FFinalizes;
  GLuint FName = 0;
};

TEST_F(TextureGL, ShaderSubclassReleasesWhatItHoldsWhenDestroyed) {
  int finalizes = 0;
  auto shader = std::make_unique<TTextureShader>(finalizes);
  shader->Apply(rci);
  shader->Unapply(rci);
  ASSERT_EQ(gl.LiveTextures().size(), 1u);
  shader.reset();
  EXPECT_TRUE(gl.LiveTextures().empty()) << "the subclass's DoFinalize ran at destruction";
  EXPECT_EQ(finalizes, 1);

  // Never initialised: nothing to finalise.
  std::make_unique<TTextureShader>(finalizes).reset();
  EXPECT_EQ(finalizes, 1);
}

// A shader written with nothing but the overrides: no destructor of its own.
class TPlainTextureShader : public TNuvShader {
public:
  TPlainTextureShader(TComponent* owner, int& finalizes, bool& inContext)
      : TNuvShader(owner), FFinalizes(finalizes), FInContext(inContext) {}

protected:
  void DoApply(TRenderContextInfo&) override {}
  bool DoUnapply(TRenderContextInfo&) override { return false; }
  void DoInitialize() override { glGenTextures(1, &FName); }
  void DoFinalize() override {
    ++FFinalizes;
    // Notes whether a context was current at the moment of finalising; without one,
    // glDeleteTextures would have nothing to act on.
    FInContext = CurrentContext() != nullptr;
    glDeleteTextures(1, &FName);
  }

private:
  int& FFinalizes;
  bool& FInContext;
  GLuint FName = 0;
};

TEST_F(TextureGL, ShaderSubclassWithoutDestructorIsFinalisedOnceInItsContext) {
  struct Case {
    const char* name;
    // The owner comes by reference so that a case which deletes it can set the test's pointer to
    // null.
    std::function<void(TComponent*& owner, TNuvShader* shader)> free;
  };
  const Case cases[] = {
      {"freed by its owner", [](TComponent*& owner, TNuvShader*) { delete std::exchange(owner, nullptr); }},
      {"freed as a component", [](TComponent*&, TNuvShader* shader) { delete static_cast<TComponent*>(shader); }},
      {"freed as a shader", [](TComponent*&, TNuvShader* shader) { delete shader; }},
      {"freed as itself",
       [](TComponent*&, TNuvShader* shader) { delete static_cast<TPlainTextureShader*>(shader); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int finalizes = 0;
    bool inContext = false;
    TComponent* owner = new TComponent(nullptr);
    auto* shader = new TPlainTextureShader(owner, finalizes, inContext);
    shader->Apply(rci);
    shader->Unapply(rci);
    ASSERT_EQ(gl.LiveTextures().size(), 1u);
    // With no context current, the shader has to make the one it was initialised in current by
    // itself before it finalises.
    context.Deactivate();  // freed while no context is current
    c.free(owner, shader);
    context.Activate();
    // Exactly 1 rules out both failures: 0 would be a texture left behind, and 2 would be a name
    // deleted twice.
    EXPECT_EQ(finalizes, 1);
    EXPECT_TRUE(inContext) << "finalised with its context current";
    EXPECT_TRUE(gl.LiveTextures().empty());
    // Null after the first case, where deleting does nothing. In the others the owner has outlived
    // its shader, which must have left the owner's list by now or it would be freed a second time
    // here.
    delete owner;
  }
}

// ---------------------------------------------------------------------------------------
// Material colours

std::string ByteString(std::initializer_list<int> bytes) {
  std::string s;
  // Taking ints and casting lets callers write values such as 0x80 without a narrowing error.
  // Appending one character at a time keeps zero bytes.
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST_F(TextureGL, MaterialColourCacheSendsOnlyWhatOpenGLWouldSeeChange) {
  TNuvFaceProperties face(nullptr);
  face.Ambient()->SetColor({0.1f, 0.2f, 0.3f, 1});
  face.Diffuse()->SetColor({0.4f, 0.5f, 0.6f, 0.7f});
  face.Specular()->SetColor({0.8f, 0.9f, 1, 1});
  face.Emission()->SetColor({0.25f, 0, 0, 1});
  face.SetShininess(20);
  // Puts both records at OpenGL's defaults. Each of the five values above differs from its
  // default, so the first Apply has to send them all.
  ResetMaterialColorCache();
  gl.Clear();
  face.Apply(GL_FRONT, true);
  EXPECT_EQ(gl.Texts({"glMaterialfv", "glMateriali"}),
            (TStrings{"glMateriali(GL_FRONT, GL_SHININESS, 20)", "glMaterialfv(GL_FRONT, GL_EMISSION, [0.25, 0, 0, 1])",
                      "glMaterialfv(GL_FRONT, GL_AMBIENT, [0.1, 0.2, 0.3, 1])",
                      "glMaterialfv(GL_FRONT, GL_DIFFUSE, [0.4, 0.5, 0.6, 0.7])",
                      "glMaterialfv(GL_FRONT, GL_SPECULAR, [0.8, 0.9, 1, 1])"}));

  struct Case { const char* name; std::function<void()> change; TStrings sent; };
  // The cases build on each other and must stay in this order. An alpha that was changed but not
  // sent goes out later with its colour: the emission alpha of 0.5 sends nothing by itself and
  // then appears in [1, 0, 0, 0.5] once red changes. Under lighting OpenGL takes the resulting
  // alpha from the diffuse colour alone, which is why only that one is sent for its alpha.
  const Case cases[] = {
      {"unchanged", [] {}, {}},
      {"emission alpha only", [&] { face.Emission()->SetAlpha(0.5f); }, {}},
      {"ambient alpha only", [&] { face.Ambient()->SetAlpha(0.5f); }, {}},
      {"specular alpha only", [&] { face.Specular()->SetAlpha(0.5f); }, {}},
      {"diffuse alpha", [&] { face.Diffuse()->SetAlpha(0.3f); },
       {"glMaterialfv(GL_FRONT, GL_DIFFUSE, [0.4, 0.5, 0.6, 0.3])"}},
      {"emission red", [&] { face.Emission()->SetRed(1); }, {"glMaterialfv(GL_FRONT, GL_EMISSION, [1, 0, 0, 0.5])"}},
      {"specular blue", [&] { face.Specular()->SetBlue(0.5f); },
       {"glMaterialfv(GL_FRONT, GL_SPECULAR, [0.8, 0.9, 0.5, 0.5])"}},
      {"shininess", [&] { face.SetShininess(64); }, {"glMateriali(GL_FRONT, GL_SHININESS, 64)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    gl.Clear();
    face.Apply(GL_FRONT, true);
    EXPECT_EQ(gl.Texts({"glMaterialfv", "glMateriali"}), c.sent);
  }

  // The back record serves GL_BACK and GL_FRONT_AND_BACK alike; the front one is apart.
  gl.Clear();
  // All four colours go out although the front has had them, because the back record still holds
  // the defaults. The next call, for both faces, compares with that back record and finds nothing
  // to send.
  face.Apply(GL_BACK, true);
  EXPECT_EQ(gl.Count("glMaterialfv"), 4);
  gl.Clear();
  face.Apply(GL_FRONT_AND_BACK, true);
  EXPECT_EQ(gl.Count("glMaterialfv") + gl.Count("glMateriali"), 0) << gl.Dump();
  face.Apply(GL_FRONT, true);
  EXPECT_EQ(gl.Count("glMaterialfv") + gl.Count("glMateriali"), 0) << gl.Dump();

  // The alpha alone: the record's whole diffuse colour with the new alpha, once.
  gl.Clear();
  // The first call puts the new alpha into the back record and sends it with the recorded colour.
  // The second shares that record, finds 0.9 there already and sends nothing.
  SetMaterialAlphaCached(GL_BACK, 0.9f);
  SetMaterialAlphaCached(GL_FRONT_AND_BACK, 0.9f);
  EXPECT_EQ(gl.Texts(), (TStrings{"glMaterialfv(GL_BACK, GL_DIFFUSE, [0.4, 0.5, 0.6, 0.9])"}));
  gl.Clear();
  // The face still says alpha 0.3 while the record says 0.9, so the diffuse colour is sent again.
  // Had the alpha call skipped the record, this Apply would see no difference and OpenGL would
  // keep 0.9.
  face.Apply(GL_BACK, true);
  EXPECT_EQ(gl.Texts({"glMaterialfv"}), (TStrings{"glMaterialfv(GL_BACK, GL_DIFFUSE, [0.4, 0.5, 0.6, 0.3])"}));

  // The reset sends OpenGL's defaults for both faces and forgets both records.
  gl.Clear();
  ResetMaterialColorCache();
  EXPECT_EQ(gl.Texts(), (TStrings{"glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, [0.2, 0.2, 0.2, 1])",
                                  "glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, [0.8, 0.8, 0.8, 1])",
                                  "glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, [0, 0, 0, 1])",
                                  "glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, [0, 0, 0, 1])",
                                  "glMateriali(GL_FRONT_AND_BACK, GL_SHININESS, 0)"}));
  for (unsigned side : {unsigned(GL_FRONT), unsigned(GL_BACK)}) {
    gl.Clear();
    face.Apply(side, true);
    EXPECT_EQ(gl.Count("glMaterialfv"), 4) << GLEnumText(side);
    EXPECT_EQ(gl.Count("glMateriali"), 1) << "shininess 64 differs from the reset 0";
  }
  // Without lighting only the diffuse colour goes, as the current colour.
  gl.Clear();
  face.Apply(GL_FRONT, false);
  EXPECT_EQ(gl.Texts({"glMaterialfv", "glColor4fv"}), (TStrings{"glColor4fv([0.4, 0.5, 0.6, 0.3])"}));
}

TEST(NuvColor, ColorPropertyIsSixteenLittleEndianBytes) {
  // Four different values, one of them negative, so that a wrong component order or byte order
  // shows. The property is written as the length 5, its name, a tag with the byte count 16, and
  // the four singles; -2, for instance, is 0xC0000000 with its lowest byte first.
  TNuvColor color(nullptr, {1, -2, 0.5f, 0.25f});
  TMemoryStream m;
  TBinaryPropertyWriter writer(m);
  writer.WriteProperties(color);
  writer.WriteEnd();
  const std::string expected = ByteString({5}) + "Color" + ByteString({10, 16, 0, 0, 0}) +
                               ByteString({0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E}) +
                               ByteString({0});
  EXPECT_EQ(m.Bytes(), expected);
  // Starts from values that appear nowhere in the stream, so a component that is not read stays 9
  // and fails the comparison.
  TNuvColor back(nullptr, {9, 9, 9, 9});
  m.SetPosition(0);
  TBinaryPropertyReader reader(m);
  reader.ReadProperties(back);
  EXPECT_TRUE(Vec4Equal(back.Color(), TVector{1, -2, 0.5f, 0.25f}));
}

// ---------------------------------------------------------------------------------------
// Library

TEST(NuvMaterialLibrary, NamesHashesAndUniqueness) {
  EXPECT_EQ(NameHash("ab"), 300);  // 2, then 2*2 + 97, then 101*2 + 98
  TNuvMaterialLibrary library(nullptr);
  TNuvLibMaterials* m = library.Materials();
  EXPECT_EQ(m->Add()->Name(), "LibMaterial");
  EXPECT_EQ(m->Add()->Name(), "LibMaterial1");
  for (const char* expected : {"Earth", "Earth1", "Earth2"})
    EXPECT_EQ(library.AddTexturedMaterial("Earth", "", true)->Name(), expected);
  // Renaming goes through the same search for a free name as adding: Earth, Earth1 and Earth2 are
  // taken by items 2 to 4, so this one becomes Earth3.
  m->Items(0)->SetName("Earth");
  EXPECT_EQ(m->Items(0)->Name(), "Earth3");
  // Between BeginLoading and Loaded a name is taken as written, even if another item has it. Items
  // 1 and 2 are then both called Earth, and the lookup below must return the one with the lower
  // index.
  library.BeginLoading();
  m->Items(1)->SetName("Earth");
  EXPECT_EQ(m->Items(1)->Name(), "Earth");
  library.Loaded();
  EXPECT_EQ(m->FindMaterial("Earth"), m->Items(1));  // first in index order
  EXPECT_EQ(MessageOf([&] { m->Items(9); }), "Invalid list index");
}

TEST(NuvMaterialLibrary, TexturePathsAndResolution) {
  TNuvMaterialLibrary library(nullptr);
  library.SetTexturePaths(" textures ; ; /maps ");
  // Blanks around an entry are removed, an empty entry is dropped, and a slash is added where one
  // is missing.
  EXPECT_EQ(library.TexturePathList(), (std::vector<std::string>{"textures/", "/maps/"}));
  const std::string dir = TempDir();
  fs::create_directories(dir + "maps");
  WriteFile(dir + "maps/earth.bmp", SaveBMPToMemory(MakePicture(4, 4)));
  // The first directory does not have the file, so the search must go on to the second.
  library.SetTexturePaths(dir + "nowhere;" + dir);
  std::string relative = "maps/earth.bmp", absolute = "/maps/earth.bmp", unknown = "moon.bmp";
  // The relative name is found below the second directory and replaced by the full path. The
  // absolute one is not searched for, although the same name below that directory would exist. One
  // that is found nowhere is left as it was, so a later failure can report the name the caller
  // gave.
  library.ResolveTextureFileName(relative);
  library.ResolveTextureFileName(absolute);
  library.ResolveTextureFileName(unknown);
  EXPECT_EQ(relative, dir + "maps/earth.bmp");
  EXPECT_EQ(absolute, "/maps/earth.bmp");
  EXPECT_EQ(unknown, "moon.bmp");
  // The hook runs first; the image then loads the resolved file.
  library.OnTextureNeeded = [](TObject*, std::string& name) {
    if (name == "Earth") name = "maps/earth.bmp";
  };
  // Two steps lead to the file: the hook turns "Earth" into "maps/earth.bmp", and the search
  // through the paths then makes that a full name. The material comes back enabled and modulating,
  // although a new texture is disabled.
  TNuvLibMaterial* lm = library.AddTexturedMaterial("E", "Earth", true);
  EXPECT_EQ(lm->Material()->Texture()->Image()->ImageWidth(), 4);
  EXPECT_EQ(lm->Material()->Texture()->TextureMode(), tmModulate);
  EXPECT_FALSE(lm->Material()->Texture()->Disabled());
  // A file that cannot be found leaves no material behind.
  EXPECT_EQ(MessageOf([&] { library.AddTexturedMaterial("M", "moon.bmp", true); }), "Could not open file: moon.bmp");
  // Just "E" is left: the material added for the missing file was removed again before the
  // exception reached the caller.
  EXPECT_EQ(library.Materials()->Count(), 1);
}

TEST_F(TextureGL, TextureMatrixOfLibraryMaterials) {
  TNuvMaterialLibrary library(nullptr);
  TNuvLibMaterial* lm = library.AddMaterialFromPicture("M", MakePicture(4, 4));
  lm->Material()->Texture()->SetMinFilter(miLinear);
  TNuvCoordinates scale(nullptr, {2, 2, 1, 0}, ckFree);
  lm->SetTextureScale(&scale);
  // The matrix comes from the scale, here 2, 2, 1 on the diagonal. The flag tells Apply whether
  // there is a matrix to load and Unapply whether there is one to take back.
  EXPECT_FALSE(lm->TextureMatrixIdentity());
  EXPECT_EQ(lm->TextureMatrix().V[0].X, 2);
  EXPECT_EQ(lm->TextureMatrix().V[1].Y, 2);
  EXPECT_EQ(lm->TextureMatrix().V[2].Z, 1);
  lm->Apply(rci);
  EXPECT_EQ(gl.Count("glLoadMatrixf"), 1);
  lm->Unapply(rci);
  EXPECT_EQ(gl.Count("glLoadIdentity"), 1);
  // Written through the coordinates object, not the library material, and still the matrix
  // follows. A scale of 1 counts as the identity, so neither Apply nor Unapply touches the texture
  // matrix.
  lm->TextureScale()->SetValue({1, 1, 1, 0});
  EXPECT_TRUE(lm->TextureMatrixIdentity());
  gl.Clear();
  lm->Apply(rci);
  lm->Unapply(rci);
  EXPECT_EQ(gl.Count("glLoadMatrixf") + gl.Count("glLoadIdentity"), 0);
}

TEST_F(TextureGL, SecondTextureUnits) {
  GLExt.ARB_multitexture = true;
  TNuvMaterialLibrary library(nullptr);
  TNuvLibMaterial* base = library.AddMaterialFromPicture("Base", MakePicture(4, 4));
  TNuvLibMaterial* detail = library.AddMaterialFromPicture("Detail", MakePicture(4, 4, 9));
  // The second texture is linked by name and looked up in the same library when the material is
  // applied.
  base->SetTexture2Name("Detail");
  detail->Material()->Texture()->SetDisabled(true);
  base->Apply(rci);
  EXPECT_EQ(gl.Count("glActiveTextureARB"), 0);  // a disabled second texture is not applied
  EXPECT_EQ(base->Texture2Material(), detail);
  gl.Clear();
  base->Unapply(rci);
  // Unit 1 is switched off first and unit 0 made active again before the base texture is switched
  // off there. Unit 0 must be the active one at the end, or the next material's first texture
  // would go to the wrong unit.
  EXPECT_EQ(gl.Texts({"glActiveTextureARB", "glDisable"}),
            (TStrings{"glActiveTextureARB(GL_TEXTURE1_ARB)", "glDisable(GL_TEXTURE_2D)", "glActiveTextureARB(GL_TEXTURE0_ARB)",
                      "glDisable(GL_TEXTURE_2D)"}));
  detail->Material()->Texture()->SetDisabled(false);
  gl.Clear();
  base->Apply(rci);
  EXPECT_EQ(gl.Texts({"glActiveTextureARB"}),
            (TStrings{"glActiveTextureARB(GL_TEXTURE1_ARB)", "glActiveTextureARB(GL_TEXTURE0_ARB)"}));
  // With a second texture in use the coordinates go to both units; Unapply puts the mapping back
  // to the first alone, so that later geometry does not send a second set.
  EXPECT_EQ(TexCoordMapping(), mtcmDual);
  base->Unapply(rci);
  EXPECT_EQ(TexCoordMapping(), mtcmMain);
  // Second textures that name each other notify without end-less recursion.
  detail->SetTexture2Name("Base");
  detail->Apply(rci);
  detail->Unapply(rci);
  base->NotifyUsers();
  base->NotifyUsersOfLinkChange();
  // A name that resolves to nothing is cleared at the next application.
  base->SetTexture2Name("Nothing");
  base->Apply(rci);
  base->Unapply(rci);
  EXPECT_EQ(base->Texture2Name(), "");
}

TEST(NuvMaterialLibrary, LinksCyclesAndDetaching) {
  TNuvMaterialLibrary library(nullptr);
  TNuvLibMaterial* a = library.Materials()->Add();
  a->SetName("A");
  TGeometryOwner owner;
  auto material = std::make_unique<TNuvMaterial>(&owner);
  material->SetMaterialLibrary(&library);
  material->SetLibMaterialName("B");  // not there yet: stored unresolved
  EXPECT_EQ(material->LinkedLibMaterial(), nullptr);
  TNuvLibMaterial* b = library.Materials()->Add();
  b->SetName("B");
  EXPECT_EQ(material->LinkedLibMaterial(), nullptr);  // needs another write
  // Writing the library again, although it is the same, repeats the lookup. The owner is told
  // once, now that there is a link; the unresolved name set earlier did not reach it.
  material->SetMaterialLibrary(&library);
  EXPECT_EQ(material->LinkedLibMaterial(), b);
  EXPECT_EQ(owner.Changes, 1);
  // The link is held on both sides: the library material lists its users, so that it can notify
  // them and detach them when it goes.
  EXPECT_EQ(b->Users().size(), 1u);

  // B's material links to A; A's own material then naming B closes the loop.
  b->Material()->SetMaterialLibrary(&library);
  b->Material()->SetLibMaterialName("A");
  EXPECT_EQ(owner.Changes, 2);  // B's link change reaches B's users
  a->Material()->SetMaterialLibrary(&library);
  // A to B and B to A would make applying either one endless. The link is refused when the name is
  // written, and the name is emptied so that a later lookup cannot close the loop after all.
  EXPECT_EQ(MessageOf([&] { a->Material()->SetLibMaterialName("B"); }),
            "Error: Cyclic material reference detected!");
  EXPECT_EQ(a->Material()->LibMaterialName(), "");
  EXPECT_EQ(a->Material()->LinkedLibMaterial(), nullptr);

  // Freeing a library material detaches its users without notification.
  library.Materials()->Delete(b->Index());
  EXPECT_EQ(material->LinkedLibMaterial(), nullptr);
  EXPECT_EQ(material->MaterialLibrary(), nullptr);
  EXPECT_EQ(material->LibMaterialName(), "");
  EXPECT_EQ(owner.Changes, 2);
  EXPECT_TRUE(a->Users().empty());
}

TEST(NuvMaterialLibrary, FreeingTheLibraryClearsEveryMaterialsReference) {
  // Whatever the name: empty, not found, or a link (which the library material clears).
  struct Case { const char* name; const char* libMaterialName; };
  // A linked material is reached through the user list of its library material. The other two have
  // no link, so the library itself must know every material that refers to it.
  const Case cases[] = {{"empty name", ""}, {"name not found", "Nowhere"}, {"linked", "Earth"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto library = std::make_unique<TNuvMaterialLibrary>(nullptr);
    library->Materials()->Add()->SetName("Earth");
    TGeometryOwner owner;
    TNuvMaterial material(&owner);
    material.SetMaterialLibrary(library.get());
    material.SetLibMaterialName(c.libMaterialName);
    // Made before the library goes and filled after it, to show that assigning from a material
    // whose library is gone copies a null reference.
    TNuvMaterial copy(&owner);
    library.reset();
    EXPECT_EQ(material.MaterialLibrary(), nullptr);
    // Under AddressSanitizer these read freed memory while the reference dangles.
    material.SetLibMaterialName("Earth");
    copy.Assign(&material);
    EXPECT_EQ(copy.MaterialLibrary(), nullptr);
    EXPECT_EQ(copy.LinkedLibMaterial(), nullptr);
  }
  // A material that goes first leaves the library nothing to clear.
  TNuvMaterialLibrary library(nullptr);
  auto early = std::make_unique<TNuvMaterial>(nullptr);
  early->SetMaterialLibrary(&library);
  // The material must take itself off the library's record. Otherwise the library, destroyed at
  // the end of the test, would write to freed memory.
  early.reset();
}

// Two materials written by hand: a textured one with a 1 x 1 picture (B 1, G 2, R 3) and
// a plain one. Integers and strings are tagged values; the colours are raw singles.
const std::string LibraryArchiveFixture =
    ByteString({2, 0}) + ByteString({2, 2}) +                     // version 0, two materials
    ByteString({6, 5}) + "Earth" + ByteString({9}) +               // name, has a picture
    ByteString({6, 58}) + "BM" +                                   // the BMP file as a string
    ByteString({58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,
                0, 0, 0, 0, 4, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
    ByteString({1, 2, 3, 0}) +                                     // the one row, padded to 4
    ByteString({0xCD, 0xCC, 0x4C, 0x3E, 0xCD, 0xCC, 0x4C, 0x3E, 0xCD, 0xCC, 0x4C, 0x3E}) +  // ambient RGB 0.2
    ByteString({0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E, 0, 0, 0x80, 0x3F, 0, 0, 0x40, 0x3F}) +      // diffuse RGBA
    ByteString({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +                                     // emission RGB
    ByteString({0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0}) +                            // specular RGB
    ByteString({6, 5}) + "Plain" + ByteString({8}) +
    ByteString({0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x3F}) +                            // ambient 1, 0, 0.5
    ByteString({0xCD, 0xCC, 0x4C, 0x3F, 0xCD, 0xCC, 0x4C, 0x3F, 0xCD, 0xCC, 0x4C, 0x3F, 0, 0, 0x80, 0x3F}) +
    std::string(12, '\0') + std::string(12, '\0');

TEST(NuvMaterialLibrary, ArchiveBytesMatchAHandWrittenFixture) {
  TNuvPicture picture(1, 1, pf24bit);
  picture.ScanLine(0)[0] = 1, picture.ScanLine(0)[1] = 2, picture.ScanLine(0)[2] = 3;
  TNuvMaterialLibrary library(nullptr);
  TNuvFaceProperties* earth = library.AddMaterialFromPicture("Earth", picture)->Material()->FrontProperties();
  earth->Diffuse()->SetColor({0.5f, 0.25f, 1, 0.75f});
  earth->Specular()->SetColor({1, 0.5f, 0, 0.125f});  // the alpha is not archived
  earth->Emission()->SetColor({0, 0, 0, 0.5f});
  TNuvLibMaterial* plain = library.Materials()->Add();
  plain->SetName("Plain");
  // The alpha of 0.5 is not archived for the ambient colour, so the material read back below has 1
  // there. Colours the test leaves alone are still written, with their starting values.
  plain->Material()->FrontProperties()->Ambient()->SetColor({1, 0, 0.5f, 0.5f});
  TMemoryStream written;
  library.StoreToStream(written);
  EXPECT_EQ(written.Bytes(), LibraryArchiveFixture);

  // Reads the bytes written by hand, not those just produced. A mistake made alike in writing and
  // reading would survive a round trip but not this.
  TMemoryStream fixture(LibraryArchiveFixture);
  TNuvMaterialLibrary read(nullptr);
  read.RestoreFromStream(fixture);
  ASSERT_EQ(read.Materials()->Count(), 2);
  TNuvLibMaterial* e = read.Materials()->Items(0);
  EXPECT_EQ(e->Name(), "Earth");
  auto* image = dynamic_cast<TNuvPersistentImage*>(e->Material()->Texture()->Image());
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->Picture().Width(), 1);
  const std::uint8_t* px = image->Picture().ScanLine(0);
  EXPECT_EQ(std::vector<int>(px, px + 3), (std::vector<int>{1, 2, 3}));
  TNuvFaceProperties* front = e->Material()->FrontProperties();
  EXPECT_TRUE(Vec4Equal(front->Diffuse()->Color(), TVector{0.5f, 0.25f, 1, 0.75f}));
  EXPECT_TRUE(Vec4Equal(front->Specular()->Color(), TVector{1, 0.5f, 0, 1})) << "alpha keeps its default";
  TNuvLibMaterial* p = read.Materials()->Items(1);
  EXPECT_EQ(p->Name(), "Plain");
  EXPECT_TRUE(Vec4Equal(p->Material()->FrontProperties()->Ambient()->Color(), TVector{1, 0, 0.5f, 1}));
}

TEST(NuvMaterialLibrary, ArchiveRoundTripAndVersion) {
  TNuvMaterialLibrary library(nullptr);
  TNuvLibMaterial* textured = library.AddMaterialFromPicture("Earth", MakePicture(4, 2, 33));
  textured->Material()->FrontProperties()->Diffuse()->SetColor({0.1f, 0.2f, 0.3f, 0.4f});
  textured->Material()->FrontProperties()->Specular()->SetColor({0.5f, 0.6f, 0.7f, 1});
  TNuvLibMaterial* plain = library.Materials()->Add();
  plain->SetName("Plain");
  plain->Material()->FrontProperties()->Emission()->SetColor({0.9f, 0.8f, 0.7f, 1});
  TMemoryStream stream;
  library.StoreToStream(stream);

  TNuvMaterialLibrary copy(nullptr);
  // An item that is not in the archive. Restoring replaces the content, so the count must be 2
  // afterwards and not 3.
  copy.Materials()->Add();
  stream.SetPosition(0);
  copy.RestoreFromStream(stream);
  ASSERT_EQ(copy.Materials()->Count(), 2);
  TNuvLibMaterial* e = copy.Materials()->Items(0);
  EXPECT_EQ(e->Name(), "Earth");
  auto* image = dynamic_cast<TNuvPersistentImage*>(e->Material()->Texture()->Image());
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->Picture().Width(), 4);
  // Pixel (3, 1) at offset 9: red, 2 bytes further, is the seed 33, and green, 1 byte further, is
  // the row number 1. Rows stored upside down would give 0 for green.
  EXPECT_EQ(image->Picture().ScanLine(1)[3 * 3 + 2], 33);
  EXPECT_EQ(image->Picture().ScanLine(1)[3 * 3 + 1], 1);
  EXPECT_EQ(e->Material()->FrontProperties()->Diffuse()->Color().W, 0.4f);
  EXPECT_EQ(e->Material()->FrontProperties()->Specular()->Color().Y, 0.6f);
  EXPECT_EQ(copy.Materials()->Items(1)->Name(), "Plain");
  EXPECT_TRUE(copy.Materials()->Items(1)->Material()->Texture()->Disabled());
  EXPECT_EQ(copy.Materials()->Items(1)->Material()->FrontProperties()->Emission()->Color().X, 0.9f);

  TMemoryStream other;
  {
    TBinaryWriter writer(other);
    writer.WriteInteger(1);
  }
  other.SetPosition(0);
  EXPECT_EQ(MessageOf([&] { copy.RestoreFromStream(other); }), "TNuvMaterialLibrary : unknown archive version 1");
  TMemoryStream lying;
  {
    TBinaryWriter writer(lying);
    // A valid version, so that the reader goes on to the count, which promises far more materials
    // than the stream holds. The count is refused before any material is read, and the offset 2 is
    // where it starts, after the two bytes of the version.
    writer.WriteInteger(0);
    writer.WriteInteger(1000000);
  }
  lying.SetPosition(0);
  EXPECT_EQ(MessageOf([&] { copy.RestoreFromStream(lying); }), "Invalid material count 1000000 at byte offset 2");
}

}  // namespace
