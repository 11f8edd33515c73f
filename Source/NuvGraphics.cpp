/*
 * Turns pictures into RGBA pixels in memory, adjusts their alpha and sends them to OpenGL at
 * power-of-two sizes. Assign converts a picture through the BGR and BGRA loops, flipping its rows
 * unless KeepTopDown is set; ApplyImageAlpha may then rewrite the alpha bytes. An upload first
 * gets its pixels from PowerOfTwoPixels, which scales only when the sides require it, and then
 * sends one level or a full mipmap chain. The two process-wide switches choose the scaler and the
 * source of the mipmaps. The releasing upload reuses a single buffer for all levels and leaves the
 * bitmap empty.
 */
#include <Nuv/NuvGraphics.h>
#include "OpenGL12Calls.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>

namespace nuv {
#endif

// With the lowest byte first in memory, 0xFF000000 selects a pixel's alpha and 0x00FFFFFF its R, G
// and B. On a big-endian machine the same masks would hit red instead of alpha.
static_assert(std::endian::native == std::endian::little, "pixel words assume little endian");

// ---------------------------------------------------------------------------------------
// Pixel conversions: 32-bit loads and a byte swap per pixel.

void ConvertBGRToRGBA(const void* source, void* destination, int pixelCount) {
  // The last pixel is handled outside the loop, so a count of 0 would otherwise still read and
  // write one pixel.
  if (pixelCount <= 0) return;
  const auto* src = static_cast<const std::uint8_t*>(source);
  auto* dst = static_cast<std::uint8_t*>(destination);
  // A 4-byte load of a 3-byte pixel reads one byte of the next, so the last pixel is read
  // byte by byte.
  const int wordPixels = pixelCount - 1;
  for (int i = 0; i < wordPixels; ++i) {
    std::uint32_t v;
    std::memcpy(&v, src + 3 * i, 4);                          // B G R x
    // For bytes 10 20 30 (hex) and a following xx, v is xx302010. The swap gives 102030xx, the
    // shift drops the foreign byte to leave 00102030, and the stored bytes become 30 20 10 FF.
    const std::uint32_t out = (__builtin_bswap32(v) >> 8) | 0xFF000000u;  // R G B FF
    std::memcpy(dst + 4 * i, &out, 4);
  }
  const std::uint8_t* s = src + 3 * wordPixels;
  std::uint8_t* d = dst + 4 * wordPixels;
  d[0] = s[2];
  d[1] = s[1];
  d[2] = s[0];
  d[3] = 255;
}

void ConvertBGRAToRGBA(const void* source, void* destination, int pixelCount) {
  const auto* src = static_cast<const std::uint8_t*>(source);
  auto* dst = static_cast<std::uint8_t*>(destination);
  for (int i = 0; i < pixelCount; ++i) {
    std::uint32_t v;
    std::memcpy(&v, src + 4 * i, 4);                          // B G R A
    // The shift clears the top byte, where alpha belongs, so alpha is taken from the unswapped
    // word, in which it already sits at the top.
    const std::uint32_t out = (__builtin_bswap32(v) >> 8) | (v & 0xFF000000u);
    std::memcpy(dst + 4 * i, &out, 4);
  }
}

// Used by AlphaSqrtCurve to lift dark intensities: entry 1 is 16, entry 64 is 128, and the ends 0
// and 255 map to themselves. The table is static, so the returned pointer stays valid between
// calls.
const std::uint8_t* SqrtTable() {
  // Thread-safe first-use fill. sqrt(255 i) is never exactly halfway between integers, so
  // rounding to nearest needs no tie rule.
  static const auto table = [] {
    struct { std::uint8_t v[256]; } t;
    for (int i = 0; i < 256; ++i)
      t.v[i] = static_cast<std::uint8_t>(std::lround(std::sqrt(i / 255.0) * 255.0));
    return t;
  }();
  return table.v;
}

// ---------------------------------------------------------------------------------------
// Scaling by area averaging

namespace {

// For each target index, the source indices it covers and the length of the overlap, in
// units where a source pixel is `count` long and a target pixel `from` long.
struct TSpan {
  int First, Count;
};

// Works in integers so that neighbouring spans meet exactly. From 3 pixels to 2, target 0 covers
// 0..3 and target 1 covers 3..6, with source pixels 2 units long: the weights are 2/3, 1/3 and
// then 1/3, 2/3. The weights of all targets are stored one after another, so a reader must walk
// them in target order. When enlarging, a target that lies inside one source pixel gets the single
// weight 1.
void BuildSpans(int from, int to, std::vector<TSpan>& spans, std::vector<float>& weights) {
  spans.resize(std::size_t(to));
  weights.clear();
  for (int o = 0; o < to; ++o) {
    // The product is formed in 64 bits because target index times source size can exceed an int
    // for large images.
    const std::int64_t lo = std::int64_t(o) * from, hi = lo + from;  // in 1/to of a source pixel
    const int first = int(lo / to);
    // hi is exclusive. Without the -1, a span ending on a pixel boundary would take in one more
    // pixel of weight 0, and the last span would reach past the image.
    const int last = int((hi - 1) / to);
    spans[std::size_t(o)] = {first, last - first + 1};
    for (int i = first; i <= last; ++i) {
      const std::int64_t a = std::max<std::int64_t>(lo, std::int64_t(i) * to);
      const std::int64_t b = std::min<std::int64_t>(hi, std::int64_t(i + 1) * to);
      weights.push_back(float(b - a) / float(from));
    }
  }
}

}  // namespace

// Filters the two axes separately, which gives the same area mean as a two-dimensional sum with
// far fewer multiplications. The intermediate rows stay in float, so rounding happens once, at the
// end.
void ScaleImageRGBA(const std::uint8_t* source, int width, int height, std::uint8_t* destination,
                    int newWidth, int newHeight) {
  NUV_ASSERT_RULE(width > 0 && height > 0 && newWidth > 0 && newHeight > 0, "both sizes must be positive");
  std::vector<TSpan> xs, ys;
  std::vector<float> xw, yw;
  BuildSpans(width, newWidth, xs, xw);
  BuildSpans(height, newHeight, ys, yw);
  // Horizontal pass into floats (height x newWidth), then vertical into bytes.
  std::vector<float> rows(std::size_t(height) * std::size_t(newWidth) * 4);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = source + std::size_t(y) * std::size_t(width) * 4;
    float* out = rows.data() + std::size_t(y) * std::size_t(newWidth) * 4;
    // Every row uses the same horizontal weights, so the pointer restarts here and then advances
    // once per source pixel used.
    const float* w = xw.data();
    for (int x = 0; x < newWidth; ++x, out += 4) {
      float acc[4] = {0, 0, 0, 0};
      const TSpan s = xs[std::size_t(x)];
      for (int k = 0; k < s.Count; ++k, ++w) {
        const std::uint8_t* p = src + std::size_t(s.First + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += float(p[c]) * *w;
      }
      std::memcpy(out, acc, sizeof acc);
    }
  }
  const float* w = yw.data();
  for (int y = 0; y < newHeight; ++y) {
    const TSpan s = ys[std::size_t(y)];
    std::uint8_t* out = destination + std::size_t(y) * std::size_t(newWidth) * 4;
    for (int i = 0; i < newWidth * 4; ++i) {
      float acc = 0;
      for (int k = 0; k < s.Count; ++k)
        acc += rows[std::size_t(s.First + k) * std::size_t(newWidth) * 4 + std::size_t(i)] * w[k];
      // Adding 0.5 makes the truncating cast round to nearest. The clamp absorbs float error,
      // since the weights of a span may add up to slightly more than 1.
      out[i] = static_cast<std::uint8_t>(std::clamp(acc + 0.5f, 0.0f, 255.0f));
    }
    // Moves on only after the whole target row, because all its channels share the same vertical
    // weights.
    w += s.Count;
  }
}

// ---------------------------------------------------------------------------------------
// Mipmaps

void HalveImageRGBA(const std::uint8_t* source, int width, int height, std::uint8_t* destination) {
  NUV_ASSERT_RULE(std::has_single_bit(unsigned(width)) && std::has_single_bit(unsigned(height)),
                  "the width and height must be powers of two");
  NUV_ASSERT_RULE(width > 1 || height > 1, "an image of 1 x 1 cannot be halved");
  // A side of 1 has no second row or column to average, so the 2 x 2 filter below would read
  // outside the image.
  if (width == 1 || height == 1) {
    // A line: pairs of neighbours (along the line, which is contiguous either way).
    const int n = std::max(width, height) / 2;
    for (int i = 0; i < n * 4; ++i) {
      const int c = i & 3, p = i >> 2;
      // The added 1 rounds halves up: 10 and 13 give 24 >> 1 = 12.
      destination[i] = std::uint8_t((source[8 * p + c] + source[8 * p + 4 + c] + 1) >> 1);
    }
    return;
  }
  const int w2 = width / 2, h2 = height / 2;
  const std::size_t stride = std::size_t(width) * 4;
  for (int y = 0; y < h2; ++y) {
    const std::uint8_t* r0 = source + stride * std::size_t(2 * y);
    const std::uint8_t* r1 = r0 + stride;
    std::uint8_t* d = destination + std::size_t(y) * std::size_t(w2) * 4;
    int x = 0;
#ifdef __SSE2__
    // Four source pixels of each row give two target pixels per step.
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    // Each step loads 16 bytes from both rows before it stores 8, and the store never reaches
    // source bytes that a later step still needs. This order is what lets source and destination
    // be the same buffer.
    for (; x + 2 <= w2; x += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 8 * x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 8 * x));
      // Bytes are widened to 16 bits before adding: four channels of 255 plus the rounding 2 make
      // 1022, which would overflow a byte.
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      // lo holds pixels 0 and 1, hi pixels 2 and 3 (16-bit channel sums of the two rows).
      const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
      // The sum now holds pixels 0+1 and 2+3 of both rows. Adding 2 and shifting by 2 is the same
      // rounding as in the scalar loop, so both paths give identical pixels.
      const __m128i avg = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 4 * x), _mm_packus_epi16(avg, zero));
    }
#endif
    // Does the whole row without SSE2. With it, only a target width of 1 is left over, because
    // larger powers of two are even.
    for (; x < w2; ++x)
      for (int c = 0; c < 4; ++c)
        d[4 * x + c] = std::uint8_t(
            (r0[8 * x + c] + r0[8 * x + 4 + c] + r1[8 * x + c] + r1[8 * x + 4 + c] + 2) >> 2);
  }
}

// Measures all smaller levels first, so that one allocation holds them and the stored level
// pointers never move. A 4 x 2 picture needs 2 x 1 and 1 x 1, which is 12 bytes, and ends with
// three levels. A 1 x 1 picture allocates nothing and has level 0 alone.
TNuvMipmapChain::TNuvMipmapChain(const std::uint8_t* level0, int width, int height) {
  NUV_ASSERT_MSG(width > 0 && height > 0 && std::has_single_bit(unsigned(width)) &&
                     std::has_single_bit(unsigned(height)),
                 "Mipmap chains need power-of-two sizes");
  std::size_t total = 0;
  for (int w = width, h = height; w > 1 || h > 1;) {
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
    total += std::size_t(w) * std::size_t(h) * 4;
  }
  FStorage.reset(total ? new std::uint8_t[total] : nullptr);
  FLevels.push_back({width, height, level0});
  std::uint8_t* next = FStorage.get();
  while (FLevels.back().Width > 1 || FLevels.back().Height > 1) {
    // This reference is dead after the push_back below, which may reallocate the vector; w and h
    // are therefore copied out first.
    const TNuvMipmapLevel& prev = FLevels.back();
    const int w = std::max(1, prev.Width / 2), h = std::max(1, prev.Height / 2);
    HalveImageRGBA(prev.Pixels, prev.Width, prev.Height, next);
    FLevels.push_back({w, h, next});
    next += std::size_t(w) * std::size_t(h) * 4;
  }
}

// ---------------------------------------------------------------------------------------
// TNuvBitmap32

TNuvBitmap32::~TNuvBitmap32() { std::free(FData); }

// Called after FWidth or FHeight has changed. It only adjusts the byte count and the block: rows
// are not moved, so after a change of width the old bytes no longer line up with the pixels they
// belonged to.
void TNuvBitmap32::Resize() {
  FDataSize = FWidth * FHeight * 4;  // the side limit keeps this below 2^31
  // A zero size is freed explicitly, since what realloc does with size 0 depends on the
  // implementation.
  if (FDataSize == 0) {
    std::free(FData);
    FData = nullptr;
    return;
  }
  void* p = std::realloc(FData, std::size_t(FDataSize));
  if (!p) throw std::bad_alloc();
  FData = static_cast<std::uint8_t*>(p);
}

void TNuvBitmap32::SetWidth(int value) {
  NUV_ASSERT_RULE(value >= 0, "the width must not be negative");
  // Rounded before the comparison, so every width is a multiple of 4.
  if (value & 3) value = (value & ~3) + 4;
  // The early return keeps the buffer and its contents when the rounded width is unchanged: asking
  // for 5 on a bitmap 8 wide does nothing.
  if (value == FWidth) return;
  // Thrown before FWidth is touched, so the bitmap stays as it was.
  if (value > MaxPictureSide)
    throw EPictureError(Format("Bitmap width %d exceeds the limit of %d pixels", value,
                               MaxPictureSide));
  FWidth = value;
  Resize();
}

void TNuvBitmap32::SetHeight(int value) {
  NUV_ASSERT_RULE(value >= 0, "the height must not be negative");
  if (value == FHeight) return;
  if (value > MaxPictureSide)
    throw EPictureError(Format("Bitmap height %d exceeds the limit of %d pixels", value,
                               MaxPictureSide));
  FHeight = value;
  Resize();
}

void TNuvBitmap32::Assign(TPersistent* source) {
  if (!source) {
    std::free(FData);
    FData = nullptr;
    FWidth = FHeight = FDataSize = 0;
    return;
  }
  if (auto* other = dynamic_cast<TNuvBitmap32*>(source)) {
    if (other == this) return;
    SetWidth(other->FWidth);
    SetHeight(other->FHeight);
    // Skipped when empty, because both pointers are then null and memcpy must not be given null
    // even for 0 bytes.
    if (FDataSize) std::memcpy(FData, other->FData, std::size_t(FDataSize));
    return;
  }
  if (auto* picture = dynamic_cast<TNuvPicture*>(source)) {
    if (picture->Width() % 4 == 0) {
      // Any format other than 24-bit takes the 32-bit path, whose assertion rejects what is not
      // pf32bit.
      if (picture->PixelFormat() == pf24bit) CopyFrom24BitBitmap(*picture);
      else CopyFrom32BitBitmap(*picture);
      return;
    }
    // Stretched over the next multiple of 4, nearest source column for each target one
    // (sampled at the target pixel's centre). A 32-bit picture keeps its alpha.
    const int w = picture->Width(), w4 = (w & ~3) + 4;
    const int bpp = picture->BytesPerPixel();
    // The stretched copy keeps the source's pixel format, so the same two conversions serve it and
    // their width assertion holds.
    TNuvPicture stretched(w4, picture->Height(), picture->PixelFormat());
    std::vector<int> columns(static_cast<std::size_t>(w4));
    for (int x = 0; x < w4; ++x)
      columns[std::size_t(x)] = int((std::int64_t(2 * x + 1) * w) / (2 * std::int64_t(w4)));
    for (int y = 0; y < picture->Height(); ++y) {
      const std::uint8_t* src = picture->ScanLine(y);
      std::uint8_t* dst = stretched.ScanLine(y);
      for (int x = 0; x < w4; ++x)
        std::memcpy(dst + bpp * x, src + bpp * columns[std::size_t(x)], std::size_t(bpp));
    }
    if (stretched.PixelFormat() == pf24bit) CopyFrom24BitBitmap(stretched);
    else CopyFrom32BitBitmap(stretched);
    return;
  }
  TPersistent::Assign(source);
}

// Sizes the bitmap and converts line by line; the template argument picks the conversion at
// compile time.
template <bool HasAlpha> void TNuvBitmap32::CopyFromPicture(const TNuvPicture& bitmap) {
  NUV_ASSERT_RULE(bitmap.Width() % 4 == 0, "the picture's width must be a multiple of 4");
  SetWidth(bitmap.Width());
  SetHeight(bitmap.Height());
  const std::size_t rowBytes = std::size_t(FWidth) * 4;
  for (int y = 0; y < FHeight; ++y) {
    std::uint8_t* row = FData + rowBytes * std::size_t(FKeepTopDown ? y : FHeight - 1 - y);
    if constexpr (HasAlpha) ConvertBGRAToRGBA(bitmap.ScanLine(y), row, FWidth);
    else ConvertBGRToRGBA(bitmap.ScanLine(y), row, FWidth);
  }
}

void TNuvBitmap32::CopyFrom24BitBitmap(const TNuvPicture& bitmap) {
  NUV_ASSERT_RULE(bitmap.PixelFormat() == pf24bit, "the picture must be 24-bit");
  CopyFromPicture<false>(bitmap);
}

void TNuvBitmap32::CopyFrom32BitBitmap(const TNuvPicture& bitmap) {
  NUV_ASSERT_RULE(bitmap.PixelFormat() == pf32bit, "the picture must be 32-bit");
  CopyFromPicture<true>(bitmap);
}

// Undoes the row mapping of CopyFromPicture, so a picture copied in and out under the same
// KeepTopDown value comes back the right way up.
std::unique_ptr<TNuvPicture> TNuvBitmap32::MakePlatformBitmap() const {
  auto picture = std::make_unique<TNuvPicture>(FWidth, FHeight, pf32bit);
  const std::size_t rowBytes = std::size_t(FWidth) * 4;
  for (int y = 0; y < FHeight; ++y) {
    // R, G, B, A <-> B, G, R, A is the same swap both ways.
    const std::uint8_t* row = FData + rowBytes * std::size_t(FKeepTopDown ? y : FHeight - 1 - y);
    ConvertBGRAToRGBA(row, picture->ScanLine(y), FWidth);
  }
  return picture;
}

// Alpha becomes the plain mean of the three channels, rounded down: 10, 20 and 31 give 61 / 3 =
// 20. The sum is an int, so it cannot overflow. The count comes from FDataSize, so an empty bitmap
// is left alone.
void TNuvBitmap32::AlphaFromIntensity() {
  std::uint8_t* p = FData;
  for (int i = FDataSize / 4; i > 0; --i, p += 4) p[3] = std::uint8_t((p[0] + p[1] + p[2]) / 3);
}

void TNuvBitmap32::AlphaZeroForColor(std::uint32_t color) {
  // Drops the top byte of the wanted colour, as the loop does for each pixel, so existing alpha
  // plays no part in the match. The match is exact, with no tolerance for near colours.
  const std::uint32_t rgb = color & 0x00FFFFFFu;
  std::uint8_t* p = FData;
  for (int i = FDataSize / 4; i > 0; --i, p += 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    p[3] = (v & 0x00FFFFFFu) == rgb ? 0 : 255;
  }
}

void TNuvBitmap32::AlphaFill(std::uint8_t value) {
  std::uint8_t* p = FData;
  for (int i = FDataSize / 4; i > 0; --i, p += 4) p[3] = value;
}

void TNuvBitmap32::AlphaInvert() {
  std::uint8_t* p = FData;
  for (int i = FDataSize / 4; i > 0; --i, p += 4) p[3] = std::uint8_t(255 - p[3]);
}

void TNuvBitmap32::AlphaSqrtCurve() {
  const std::uint8_t* table = SqrtTable();
  std::uint8_t* p = FData;
  // The mean is at most 765 / 3 = 255, so the index stays within the table. A mean of 64 gives
  // alpha 128.
  for (int i = FDataSize / 4; i > 0; --i, p += 4) p[3] = table[(p[0] + p[1] + p[2]) / 3];
}

const std::uint8_t* TNuvBitmap32::PowerOfTwoPixels(int maxTextureSize, int& uploadWidth,
                                                   int& uploadHeight,
                                                   std::unique_ptr<std::uint8_t[]>& scratch) const {
  if (FDataSize <= 0) return nullptr;
  // The limit is applied after rounding up: 600 becomes 1024 and then 512 under a limit of 512.
  // The result is a power of two only if maxTextureSize is one, and the mipmap code asserts that.
  uploadWidth = std::min(RoundUpToPowerOf2(FWidth), maxTextureSize);
  uploadHeight = std::min(RoundUpToPowerOf2(FHeight), maxTextureSize);
  // Leaves scratch untouched, which tells UploadToOpenGLAndRelease that the returned pixels are
  // the bitmap's own buffer.
  if (uploadWidth == FWidth && uploadHeight == FHeight) return FData;
  scratch.reset(new std::uint8_t[std::size_t(uploadWidth) * std::size_t(uploadHeight) * 4]);
  if (Bitmap32ScaleSource == ssGLU)
    gluScaleImage(GL_RGBA, FWidth, FHeight, GL_UNSIGNED_BYTE, FData, uploadWidth, uploadHeight, GL_UNSIGNED_BYTE,
                  scratch.get());
  else
    ScaleImageRGBA(FData, FWidth, FHeight, scratch.get(), uploadWidth, uploadHeight);
  return scratch.get();
}

// Both switches are read at each upload, so a change affects later uploads but not textures
// already sent.
TNuvMipmapSource Bitmap32MipmapSource = msCPUChain;
TNuvScaleSource Bitmap32ScaleSource = ssAreaAverage;

void TNuvBitmap32::UploadToOpenGL(GLenum target, TNuvMinFilter minFilter, int& uploadedWidth,
                                  int& uploadedHeight, GLint internalFormat) const {
  if (FDataSize <= 0) return;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // A driver that answers nothing sensible still gets a power of two it must support.
  if (maxSize < 64) maxSize = 64;
  int w = 0, h = 0;
  std::unique_ptr<std::uint8_t[]> scratch;  // freed on every way out, OpenGL errors included
  const std::uint8_t* pixels = PowerOfTwoPixels(maxSize, w, h, scratch);
  uploadedWidth = w;
  uploadedHeight = h;
  // These filters sample level 0 alone, so no smaller levels are built.
  if (minFilter == miNearest || minFilter == miLinear) {
    glTexImage2D(target, 0, internalFormat, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return;
  }
  if (Bitmap32MipmapSource == msCPUChain) {
    // The chain may refer to scratch or to the bitmap for level 0; both outlive it here. OpenGL
    // copies the pixels during each glTexImage2D call, so the chain can be dropped afterwards.
    const TNuvMipmapChain chain(pixels, w, h);
    for (int level = 0; level < chain.LevelCount(); ++level) {
      const TNuvMipmapLevel& l = chain.Level(level);
      glTexImage2D(target, level, internalFormat, l.Width, l.Height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, l.Pixels);
    }
  } else if (GLExt.SGIS_generate_mipmap && target == GL_TEXTURE_2D) {
    // Must precede the upload, because the smaller levels are generated when level 0 is specified.
    glTexParameteri(target, GL_GENERATE_MIPMAP_SGIS, 1);
    glTexImage2D(target, 0, internalFormat, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  } else {
    // Also serves cube-map faces, which are image targets and cannot take the texture parameter
    // used above.
    gluBuild2DMipmaps(target, internalFormat, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
}

void TNuvBitmap32::UploadToOpenGLAndRelease(GLenum target, TNuvMinFilter minFilter, int& uploadedWidth,
                                            int& uploadedHeight, GLint internalFormat) {
  // Only the multi-level CPU path gains from reusing the buffer; the other cases go through
  // UploadToOpenGL and are emptied afterwards.
  const bool chain = Bitmap32MipmapSource == msCPUChain && minFilter != miNearest && minFilter != miLinear;
  if (!chain || FDataSize <= 0) {
    UploadToOpenGL(target, minFilter, uploadedWidth, uploadedHeight, internalFormat);
    Assign(nullptr);
    return;
  }
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (maxSize < 64) maxSize = 64;
  int w = 0, h = 0;
  std::unique_ptr<std::uint8_t[]> scratch;
  // Level 0 is overwritten by level 1 once sent; the halving reads each source pixel
  // before the write that could reach it, so one buffer serves every level.
  std::uint8_t* pixels = const_cast<std::uint8_t*>(PowerOfTwoPixels(maxSize, w, h, scratch));
  // If scaling took place, the original is no longer needed and is freed early. Otherwise pixels
  // still points into FData, which has to live until the last level has been sent.
  if (scratch) Assign(nullptr);
  uploadedWidth = w;
  uploadedHeight = h;
  for (int level = 0;; ++level) {
    glTexImage2D(target, level, internalFormat, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Tested before halving, since HalveImageRGBA asserts on 1 x 1. A 4 x 2 picture sends 4 x 2, 2
    // x 1 and 1 x 1.
    if (w == 1 && h == 1) break;
    HalveImageRGBA(pixels, w, h, pixels);
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  Assign(nullptr);
}

// Each mode changes at most the alpha bytes and leaves R, G and B as they are; tiaDefault keeps
// the alpha the bitmap already has.
void ApplyImageAlpha(TNuvBitmap32& bitmap, TNuvTextureImageAlpha mode) {
  switch (mode) {
    case tiaDefault: break;
    case tiaAlphaFromIntensity:
    case tiaLuminance: bitmap.AlphaFromIntensity(); break;
    case tiaSuperBlackTransparent: bitmap.AlphaZeroForColor(0); break;
    // The square-root curve recomputes the intensity itself, so no AlphaFromIntensity first.
    case tiaLuminanceSqrt: bitmap.AlphaSqrtCurve(); break;
    case tiaOpaque: bitmap.AlphaFill(255); break;
    case tiaTopLeftPointColorTransparent:
      if (bitmap.DataSize() >= 4) {
        std::uint32_t first;
        std::memcpy(&first, bitmap.Data(), 4);
        bitmap.AlphaZeroForColor(first);
      }
      break;
    case tiaInverseLuminance:
      // The order matters: the inversion works on the alpha just computed, so a mean of 64 ends as
      // 191. The other way round, the inverted value would be overwritten.
      bitmap.AlphaFromIntensity();
      bitmap.AlphaInvert();
      break;
    case tiaInverseLuminanceSqrt:
      // The same two steps with the curve: a mean of 64 gives 128 and then 127.
      bitmap.AlphaSqrtCurve();
      bitmap.AlphaInvert();
      break;
  }
}

}  // namespace nuv
