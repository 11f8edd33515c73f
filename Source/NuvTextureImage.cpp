/*
 * Supplies the RGBA bitmaps that textures upload, built from a bare size, a picture in memory, a
 * picture file or six cube faces. Invalidate drops the cached bitmap and then marks and signals
 * the owner texture, and the next AcquireBitmap32 builds a new one, which the image keeps owning.
 * Code that opens a source file first lets OnTextureNeeded replace the name and turns decoding
 * failures into ETexture. The file-referencing image can also read ahead, either as a picture or
 * on a worker thread, and its next acquire uses that result up. A registry at the end maps class
 * names to factories.
 */
#include <Nuv/NuvTextureImage.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <future>
#include <utility>

#include <Nuv/ApplicationFileIO.h>
#include <Nuv/NuvStore.h>
#include <Nuv/NuvTextureObject.h>
#include "NuvTextureHelpers.h"
#include "OpenGL12Calls.h"

namespace nuv {

// The assertions of the texture family name its unit, Source/NuvTexture.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvTexture.cpp"

// =======================================================================================
// Texture images

namespace {

// Picture decoding errors become texture errors; their messages already name the file.
TNuvPicture LoadPictureFile(const std::string& fileName) {
  TNuvPicture picture;
  try {
    picture.LoadFromFile(fileName);
  } catch (const EPictureError& e) {
    throw ETexture(e.Message());
  } catch (const EInOutError& e) {
    throw ETexture(e.Message());
  }
  return picture;
}

// `opened` is the path looked at (the event may have replaced the name): one that is there
// but is no regular file (a named pipe, a directory, a device) is said to be so.
[[noreturn]] void RaiseCouldNotOpen(const std::string& fileName, const std::string& opened = {}) {
  // The message quotes the name the caller asked for, while the reason comes from the path really
  // looked at. If a handler turned "a.bmp" into a directory's path, the text says "a.bmp" and the
  // reason describes the directory.
  const std::string reason = NotRegularFileReason(opened.empty() ? fileName : opened);
  if (!reason.empty()) throw ETexture(Format("Could not open file: %s (%s)", fileName.c_str(), reason.c_str()));
  throw ETexture(Format("Could not open file: %s", fileName.c_str()));
}

}  // namespace

TNuvTextureImage::TNuvTextureImage(TNuvTexture* owner) : TNuvUpdateAbleObject(owner), FOwnerTexture(owner) {}

// Without a handler the name stays as it is, so callers can go on with it in either case.
void TNuvTextureImage::DoTextureNeeded(std::string& name) {
  if (OnTextureNeeded) OnTextureNeeded(this, name);
}

// The replaced name is dropped on return. Overrides that need it keep their own copy and call
// DoTextureNeeded themselves.
void TNuvTextureImage::LoadFromFile(const std::string& fileName) {
  std::string name = fileName;
  DoTextureNeeded(name);
}

void TNuvTextureImage::Invalidate() {
  // The stale bitmap goes before the texture hears of the change, so a listener that acquires at
  // once gets a newly built one.
  DiscardBitmap32();
  if (FOwnerTexture) FOwnerTexture->SetImageChanged();
  SignalChange(this);
}

void TNuvTextureImage::SignalChange(TObject* /*sender*/) {
  // An image without an owner has nobody to tell. With one, the image is marked changed before the
  // signal goes out, so receivers already see the mark.
  if (!FOwnerTexture) return;
  FOwnerTexture->SetImageChanged();
  FOwnerTexture->SignalChange(this);
}

// ---------------------------------------------------------------------------------------

TNuvBlankImage::TNuvBlankImage(TNuvTexture* owner) : TNuvTextureImage(owner) {}
TNuvBlankImage::~TNuvBlankImage() = default;

void TNuvBlankImage::SetWidth(int value) {
  if (value <= 0) value = 1;
  StoreAndSignal(FWidth, value, [this] { Invalidate(); });
}

void TNuvBlankImage::SetHeight(int value) {
  if (value <= 0) value = 1;
  StoreAndSignal(FHeight, value, [this] { Invalidate(); });
}

std::string TNuvBlankImage::DisplayDescription() const {
  return Format("Blank Image (%d x %d)", FWidth, FHeight);
}

TNuvBitmap32* TNuvBlankImage::AcquireBitmap32(unsigned /*target*/) {
  // The bitmap is built once and returned again until it is discarded. The size check sits here
  // because LoadFromFile stores values unchecked: -5 is accepted there and refused here, while 0
  // passes both.
  if (!FBitmap) {
    // Sizes read from a file are stored as they are; the bitmap refuses what it cannot hold.
    if (FWidth < 0 || FHeight < 0 || FWidth > MaxPictureSide || FHeight > MaxPictureSide)
      throw ETexture(Format("Blank image of %d x %d exceeds what a texture can hold (at most %d x %d)", FWidth,
                            FHeight, MaxPictureSide, MaxPictureSide));
    // Filled as a local and moved in last, so an exception while sizing leaves FBitmap null and
    // the next call starts over.
    auto bitmap = std::make_unique<TNuvBitmap32>();
    bitmap->SetWidth(FWidth);
    bitmap->SetHeight(FHeight);
    FBitmap = std::move(bitmap);
  }
  return FBitmap.get();
}

void TNuvBlankImage::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvBlankImage*>(source)) {
    // Both sides are copied directly rather than through the setters, so a size of 0 or less is
    // carried over unchanged and the texture is signalled once, not once a side.
    FWidth = src->FWidth;
    FHeight = src->FHeight;
    Invalidate();
    return;
  }
  TNuvTextureImage::Assign(source);
}

void TNuvBlankImage::SaveToFile(const std::string& fileName) {
  SaveStringToFile(fileName, Format("[BlankImage]\r\nWidth=%d\r\nHeight=%d", FWidth, FHeight));
}

void TNuvBlankImage::LoadFromFile(const std::string& fileName) {
  std::string name = fileName;
  DoTextureNeeded(name);
  if (!FileStreamExists(name)) RaiseCouldNotOpen(fileName, name);
  const std::string text = LoadStringFromFile(name);
  // name=value lines; the last value of a name counts.
  std::string_view width, height;
  bool hasWidth = false, hasHeight = false;
  std::size_t pos = 0;
  // With <= the last line is handled even without a line break: end becomes text.size() and pos
  // then steps past it, ending the loop. An empty file gives one pass with an empty line.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = Trimmed(std::string_view(text).substr(pos, end - pos));
    const std::size_t eq = line.find('=');
    // Lines without '=' are skipped, the "[BlankImage]" heading among them, so the heading is not
    // required. For "Width=512" eq is 5, giving the key "Width" and the value "512".
    if (eq != std::string_view::npos) {
      const std::string_view key = Trimmed(line.substr(0, eq)), value = Trimmed(line.substr(eq + 1));
      if (key == "Width") width = value, hasWidth = true;
      if (key == "Height") height = value, hasHeight = true;
    }
    pos = end + 1;
  }
  // Tells an absent name from a bad value: no Width line reports a missing value, while "Width="
  // reports an invalid integer.
  const auto parse = [&](bool present, std::string_view value, const char* key) {
    if (!present) throw ETexture(Format("%s: no %s value in the blank-image file", name.c_str(), key));
    int v = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // The whole value must be consumed, so "12px" fails because ptr stops at 'p'. A number too
    // large for int fails through ec, and "+5" fails because from_chars takes no plus sign.
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size())
      throw ETexture(Format("%s: %s value '%.*s' is not a valid integer", name.c_str(), key, int(value.size()),
                            value.data()));
    return v;
  };
  // Both values are parsed before either is stored, so a bad Height leaves the old Width in place
  // too.
  const int w = parse(hasWidth, width, "Width");
  const int h = parse(hasHeight, height, "Height");
  FWidth = w;
  FHeight = h;
}

// ---------------------------------------------------------------------------------------

TNuvPictureImage::TNuvPictureImage(TNuvTexture* owner) : TNuvTextureImage(owner) {}
TNuvPictureImage::~TNuvPictureImage() = default;

// Takes the picture by value: callers may pass a copy or move one in. Invalidate is virtual, so a
// derived class's own clean-up runs as well.
void TNuvPictureImage::ReplacePicture(TNuvPicture picture) {
  FPicture = std::move(picture);
  Invalidate();
}

TNuvBitmap32* TNuvPictureImage::AcquireBitmap32(unsigned /*target*/) {
  // Converts the picture on the first call only; later calls return the same bitmap until
  // DiscardBitmap32 or Invalidate resets it.
  if (!FBitmap) {
    auto bitmap = std::make_unique<TNuvBitmap32>();
    bitmap->Assign(&FPicture);
    FBitmap = std::move(bitmap);
  }
  return FBitmap.get();
}

void TNuvPictureImage::Assign(TPersistent* source) {
  // The more specific sources are tried in turn and anything else goes to the base class.
  // Assigning an image to itself changes nothing and sends no signal.
  if (auto* src = dynamic_cast<TNuvPersistentImage*>(source)) {
    if (src != this) ReplacePicture(src->FPicture);
    return;
  }
  if (auto* picture = dynamic_cast<TNuvPicture*>(source)) {
    ReplacePicture(*picture);
    return;
  }
  if (auto* bitmap = dynamic_cast<TNuvBitmap32*>(source)) {
    ReplacePicture(std::move(*bitmap->MakePlatformBitmap()));
    return;
  }
  TNuvTextureImage::Assign(source);
}

void TNuvPersistentImage::LoadFromFile(const std::string& fileName) {
  std::string name = fileName;
  DoTextureNeeded(name);
  if (!FileStreamExists(name)) {
    // The picture is emptied, and the texture signalled, before the exception leaves, so the image
    // does not go on showing the previous file's content.
    ReplacePicture(TNuvPicture());
    RaiseCouldNotOpen(fileName, name);
  }
  TNuvPicture picture;
  try {
    picture = LoadPictureFile(name);
  } catch (...) {
    ReplacePicture(TNuvPicture());
    throw;
  }
  ReplacePicture(std::move(picture));
}

void TNuvPersistentImage::SaveToFile(const std::string& fileName) {
  try {
    FPicture.SaveToFile(fileName);
  } catch (const EPictureError& e) {
    throw ETexture(e.Message());
  }
}

// ---------------------------------------------------------------------------------------

void TNuvPicFileImage::SetPictureFileName(const std::string& value) {
  StoreAndSignal(FPictureFileName, value, [this] { Invalidate(); });
}

void TNuvPicFileImage::Invalidate() {
  // The pending read belongs to the old source, so it is dropped first; otherwise the next
  // AcquireBitmap32 would prefer it to the new file.
  DropReadAhead();
  FPicture.Clear();
  FBitmap.reset();
  TNuvPictureImage::Invalidate();
}

void TNuvPicFileImage::DropReadAhead() {
  if (!FAhead.valid()) return;
  try {
    // Waits for the worker to finish, then throws its bitmap away. Afterwards FAhead is no longer
    // valid, even if get() threw, so the next acquire does not look at it.
    FAhead.get();
  } catch (...) {
    // The file it read is no longer wanted: nor is its failure.
  }
}

std::string TNuvPicFileImage::ExistingFileName() {
  // The handler works on a copy: PictureFileName keeps the name as it was set, and the handler is
  // asked again at each read.
  std::string name = FPictureFileName;
  DoTextureNeeded(name);
  // A file that cannot be used is forgotten, so the next upload does not fail again.
  if (!FileStreamExists(name)) {
    // Cleared directly, not through SetPictureFileName, so forgetting the name neither invalidates
    // the image nor signals the texture.
    FPictureFileName.clear();
    FPicture.Clear();
    RaiseCouldNotOpen(name);
  }
  return name;
}

TNuvPicture TNuvPicFileImage::ReadPicture() {
  // Outside the try block because ExistingFileName forgets a missing file itself; the handler
  // below covers a file that is there but cannot be decoded.
  const std::string name = ExistingFileName();
  try {
    return LoadPictureFile(name);
  } catch (...) {
    FPictureFileName.clear();
    throw;
  }
}

void TNuvPicFileImage::LoadPicture() {
  if (FPictureFileName.empty()) return;
  // A background bitmap would take precedence in AcquireBitmap32, so it must go for the picture
  // read here to be the one uploaded.
  DropReadAhead();
  FPicture = ReadPicture();
}

namespace {

// The file as the upload's RGBA bitmap: a JPEG decoded into it directly (no picture of
// the same size beside it, no conversion pass), other files through their picture.
std::unique_ptr<TNuvBitmap32> ReadBitmap32(const std::string& name) {
  auto bitmap = std::make_unique<TNuvBitmap32>();
  try {
    // The callback receives the decoded size, sizes the bitmap and returns its memory as the place
    // to decode into. A false result means the file cannot be read this way, and the picture route
    // below is taken.
    const bool direct = LoadPictureFileAsRGBA(name, [&](int width, int height) {
      bitmap->SetWidth(width);
      bitmap->SetHeight(height);
      return bitmap->Data();
    });
    if (direct) return bitmap;
  } catch (const EPictureError& e) {
    throw ETexture(e.Message());
  } catch (const EInOutError& e) {
    throw ETexture(e.Message());
  }
  TNuvPicture picture = LoadPictureFile(name);
  bitmap->Assign(&picture);
  return bitmap;
}

}  // namespace

void TNuvPicFileImage::ReadAheadInBackground() {
  if (FPictureFileName.empty()) return;
  DropReadAhead();
  // At most one result is kept waiting: a picture left from LoadPicture would otherwise be served
  // by a later upload.
  FPicture.Clear();
  const std::string name = ExistingFileName();
  // The worker gets its own copy of the name and touches no member of the image, so no lock is
  // needed. The future comes from std::async, so destroying the image during a read waits for the
  // worker.
  FAhead = std::async(std::launch::async, [name] { return ReadBitmap32(name); });
}

TNuvBitmap32* TNuvPicFileImage::AcquireBitmap32(unsigned target) {
  // Sources are tried in order: the background bitmap, the picture held by LoadPicture, then the
  // file. Unlike the base class, this does not return an existing FBitmap when a file is named;
  // each such call replaces it and ends the life of the pointer returned before.
  if (FAhead.valid()) {
    try {
      // Blocks until the worker is done and rethrows its exception on this thread. It also empties
      // the future, so the following upload reads the file again.
      FBitmap = FAhead.get();
    } catch (...) {
      FPictureFileName.clear();
      throw;
    }
    return FBitmap.get();
  }
  // With no file named, or after a failure cleared the name, the base class converts whatever
  // FPicture holds and caches the result.
  if (FPictureFileName.empty()) return TNuvPictureImage::AcquireBitmap32(target);
  if (!FPicture.IsEmpty()) {
    // A picture read ahead serves this upload only; it goes before the upload, so that
    // only the bitmap is held beside the driver's copy.
    TNuvPicture picture = std::exchange(FPicture, TNuvPicture());
    auto bitmap = std::make_unique<TNuvBitmap32>();
    bitmap->Assign(&picture);
    FBitmap = std::move(bitmap);
    return FBitmap.get();
  }
  // Only the RGBA bitmap stays in memory until it is discarded.
  const std::string name = ExistingFileName();
  try {
    FBitmap = ReadBitmap32(name);
  } catch (...) {
    FPictureFileName.clear();
    throw;
  }
  return FBitmap.get();
}

void TNuvPicFileImage::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvPicFileImage*>(source)) {
    FPictureFileName = src->FPictureFileName;
    return;
  }
  TNuvPictureImage::Assign(source);
}

void TNuvPicFileImage::SaveToFile(const std::string& fileName) { SaveStringToFile(fileName, FPictureFileName); }

void TNuvPicFileImage::LoadFromFile(const std::string& fileName) {
  // Called only to run the event. A name the handler puts in is not used here; it is asked again
  // when the picture file itself is opened.
  TNuvTextureImage::LoadFromFile(fileName);
  // Size decides first: a file of 512 bytes or more is taken as the picture itself without being
  // read. A shorter one is read, and a zero byte in it marks it as binary, so its own path is
  // stored instead of its content.
  if (SizeOfFile(fileName) >= 512) {
    SetPictureFileName(fileName);
    return;
  }
  const std::string content = LoadStringFromFile(fileName);
  SetPictureFileName(content.find('\0') == std::string::npos ? content : fileName);
}

// ---------------------------------------------------------------------------------------

namespace {
// Same order as the picture array and the file layout; the error texts index it by face number.
const char* const FaceNames[6] = {"PX", "NX", "PY", "NY", "PZ", "NZ"};
constexpr std::uint16_t CubeMapMarker = 256;
}  // namespace

std::array<TNuvPicture, 6> LoadCubeMapFromMemory(const void* data, std::size_t size, const std::string& sourceName) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Checked before the two marker bytes are touched, so empty data is reported and not read.
  if (size < 2) throw ETexture(Format("%s: not a cube-map file (%zu bytes, no marker)", sourceName.c_str(), size));
  // Low byte first, whatever the machine's byte order: the bytes 0 and 1 give 0 | 1 << 8 = 256.
  const unsigned marker = unsigned(bytes[0]) | unsigned(bytes[1]) << 8;
  if (marker != CubeMapMarker)
    throw ETexture(Format("%s: not a cube-map file (marker %u, expected %u)", sourceName.c_str(), marker,
                          unsigned(CubeMapMarker)));
  TMemoryStream stream(std::string(reinterpret_cast<const char*>(bytes), size));
  stream.SetPosition(2);
  std::array<TNuvPicture, 6> faces;
  for (int i = 0; i < 6; ++i) {
    // Faces follow each other without a table of offsets, so each starts where decoding of the
    // previous one stopped. A file holding only the marker fails at i = 0 with offset 2: face PX
    // missing, 0 of 6 faces.
    const std::int64_t at = stream.Position();
    if (at >= stream.Size())
      throw ETexture(Format("%s: face %s is missing (only %d of 6 faces, file ends at byte offset %lld)",
                            sourceName.c_str(), FaceNames[i], i, static_cast<long long>(at)));
    const std::string faceName = Format("%s (face %s at byte offset %lld)", sourceName.c_str(), FaceNames[i],
                                        static_cast<long long>(at));
    try {
      faces[std::size_t(i)] = LoadBMPFromStream(stream, faceName);
    } catch (const EPictureError& e) {
      throw ETexture(e.Message());
    } catch (const EReadError& e) {
      throw ETexture(faceName + ": " + e.Message());
    }
  }
  return faces;
}

std::string SaveCubeMapToMemory(const std::array<TNuvPicture, 6>& faces) {
  std::string out{char(CubeMapMarker & 0xFF), char(CubeMapMarker >> 8)};
  for (const TNuvPicture& face : faces) out += SaveBMPToMemory(face);
  return out;
}

TNuvCubeMapImage::TNuvCubeMapImage(TNuvTexture* owner) : TNuvTextureImage(owner) {}
TNuvCubeMapImage::~TNuvCubeMapImage() = default;

void TNuvCubeMapImage::SetPicture(int face, const TNuvPicture& picture) {
  // at() rejects a face outside 0 to 5 with std::out_of_range. A negative number becomes a huge
  // index and is rejected too, before anything is invalidated.
  FPictures.at(std::size_t(face)) = picture;
  Invalidate();
}

TNuvBitmap32* TNuvCubeMapImage::AcquireBitmap32(unsigned target) {
  // Positive X has no case of its own: it shares index 0 with targets that are no cube face.
  int index = 0;
  switch (target) {
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_X_ARB: index = 1; break;
    case GL_TEXTURE_CUBE_MAP_POSITIVE_Y_ARB: index = 2; break;
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_Y_ARB: index = 3; break;
    case GL_TEXTURE_CUBE_MAP_POSITIVE_Z_ARB: index = 4; break;
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB: index = 5; break;
    default: break;
  }
  // One bitmap serves all six faces, so it is rebuilt at every call. The previous face's bitmap is
  // freed first, which keeps two from being held at once and ends the life of the pointer returned
  // for it.
  FBitmap.reset();
  auto bitmap = std::make_unique<TNuvBitmap32>();
  bitmap->SetKeepTopDown(true);  // cube faces keep the picture's top row first
  bitmap->Assign(&FPictures[std::size_t(index)]);
  FBitmap = std::move(bitmap);
  return FBitmap.get();
}

void TNuvCubeMapImage::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvCubeMapImage*>(source)) {
    if (src != this) FPictures = src->FPictures;
    Invalidate();
    return;
  }
  TNuvTextureImage::Assign(source);
}

void TNuvCubeMapImage::SaveToFile(const std::string& fileName) {
  SaveStringToFile(fileName, SaveCubeMapToMemory(FPictures));
}

void TNuvCubeMapImage::LoadFromFile(const std::string& fileName) {
  std::string name = fileName;
  DoTextureNeeded(name);
  if (!FileStreamExists(name)) RaiseCouldNotOpen(fileName, name);
  const std::string bytes = LoadStringFromFile(name);
  // The loader returns a complete set or throws, so the assignment and the invalidation happen
  // only when all six faces were decoded.
  FPictures = LoadCubeMapFromMemory(bytes.data(), bytes.size(), name);
  Invalidate();
}

// ---------------------------------------------------------------------------------------
// Image class registry

namespace {
// The image class T under its own class name.
template <class T> TNuvTextureImageClass ImageClassOf() {
  return {ClassNameOf(typeid(T)), [](TNuvTexture* o) { return std::make_unique<T>(o); }};
}

std::vector<TNuvTextureImageClass>& ImageClassList() {
  // A function-local static is built on first use, so registrations made during start-up of other
  // units already find the built-in classes at the front of the list.
  static std::vector<TNuvTextureImageClass> list = {ImageClassOf<TNuvBlankImage>(), ImageClassOf<TNuvPersistentImage>(),
                                                    ImageClassOf<TNuvPicFileImage>(), ImageClassOf<TNuvCubeMapImage>()};
  return list;
}
}  // namespace

void RegisterTextureImageClass(const std::string& name,
                               std::function<std::unique_ptr<TNuvTextureImage>(TNuvTexture*)> create) {
  for (auto& c : ImageClassList())
    if (c.Name == name) {
      // Replacing the factory in place keeps the class's position in the list and leaves a single
      // entry for each name.
      c.Create = std::move(create);
      return;
    }
  // Growing the vector may move its elements, so pointers from FindImageClass must not be kept
  // across a registration.
  ImageClassList().push_back({name, std::move(create)});
}

const std::vector<TNuvTextureImageClass>& TextureImageClasses() { return ImageClassList(); }

const TNuvTextureImageClass* FindImageClass(const std::string& name) {
  for (const auto& c : ImageClassList())
    if (c.Name == name) return &c;
  return nullptr;
}

void RegisterNuvTextureClasses() { (void)ImageClassList(); }

}  // namespace nuv
