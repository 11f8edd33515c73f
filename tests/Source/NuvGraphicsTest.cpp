/*
 * Checks TNuvBitmap32 and the pixel functions around it, on pictures small enough to work out by
 * hand or against a slower reference calculation. Pixels come in as BGR or BGRA, are held as RGBA,
 * bottom row first by default and with a width that is a multiple of 4, then have their alpha
 * reworked, are scaled to powers of two and go to OpenGL with their mipmaps. The upload tests run
 * on a recording GL and compare call texts or captured pixel bytes. They also depend on the
 * globals Bitmap32MipmapSource, Bitmap32ScaleSource and GLExt, which must be set before the upload
 * call.
 */
#include <Nuv/NuvGraphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <random>
#include <vector>

using namespace nuv;

namespace {

// Has the byte order of the bitmap's buffer and no padding, which lets SetPixels copy a whole
// vector of these in one memcpy.
struct TRGBA {
  std::uint8_t R, G, B, A;
  bool operator==(const TRGBA&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TRGBA& p) {
  return os << "(" << int(p.R) << ", " << int(p.G) << ", " << int(p.B) << ", " << int(p.A) << ")";
}

// `row` counts rows as they lie in memory, not as they look in the picture: in a bottom-up bitmap
// row 0 is the picture's last. Rows follow each other without gaps, so in a bitmap 4 wide the
// pixel at x 3, row 1 starts at byte (1 * 4 + 3) * 4 = 28. There is no range check.
TRGBA PixelAt(const TNuvBitmap32& b, int x, int row) {
  const std::uint8_t* p = b.Data() + (std::size_t(row) * std::size_t(b.Width()) + std::size_t(x)) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Makes a one-row bitmap, so row order plays no part in the tests that use it. The count must be a
// multiple of 4 because SetWidth rounds up: 5 pixels would give a row of 8 with the last 3 not
// filled from `pixels`. Both sizes must be set before the copy, as there is no buffer while either
// is 0.
void SetPixels(TNuvBitmap32& b, const std::vector<TRGBA>& pixels) {
  b.SetWidth(int(pixels.size()));  // a multiple of 4 in every caller
  b.SetHeight(1);
  std::memcpy(b.Data(), pixels.data(), pixels.size() * 4);
}

// The generator's sequence is fixed by the standard, so the same seed gives the same bytes on each
// run and a failure can be repeated. The cast keeps the low 8 bits of each number.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = std::uint8_t(rng());
  return v;
}

TEST(NuvGraphics, CopyFrom24BitBitmapOrdersRowsBottomUpUnlessKeptTopDown) {
  TNuvPicture picture(4, 2, pf24bit);
  for (int x = 0; x < 4; ++x) {
    std::uint8_t* top = picture.ScanLine(0) + 3 * x;
    std::uint8_t* bottom = picture.ScanLine(1) + 3 * x;
    // Green carries the column number, so a row that came out mirrored or shifted would show,
    // while red and blue tell the two rows apart.
    top[0] = 0, top[1] = std::uint8_t(x), top[2] = 255;        // red (B, G, R)
    bottom[0] = 255, bottom[1] = std::uint8_t(x), bottom[2] = 0;  // blue
  }
  for (bool keepTopDown : {false, true}) {
    SCOPED_TRACE(keepTopDown ? "top-down" : "bottom-up");
    TNuvBitmap32 b;
    b.SetKeepTopDown(keepTopDown);
    b.Assign(&picture);
    ASSERT_EQ(b.Width(), 4);
    ASSERT_EQ(b.Height(), 2);
    EXPECT_EQ(b.DataSize(), 32);
    // Both are the expected pixel of column 3, hence the green of 3. The alpha of 255 is added by
    // the copy, since a 24-bit picture has none.
    const TRGBA red{255, 3, 0, 255}, blue{0, 3, 255, 255};
    EXPECT_EQ(PixelAt(b, 3, 0), keepTopDown ? red : blue);
    EXPECT_EQ(PixelAt(b, 3, 1), keepTopDown ? blue : red);
    // The platform bitmap made back is the picture, alpha 255 added.
    const auto back = b.MakePlatformBitmap();
    ASSERT_EQ(back->PixelFormat(), pf32bit);
    // The rightmost pixel of the top row, in B, G, R, A order; it starts at byte 3 * 4 = 12. The
    // same bytes are expected in both modes, so the way back must undo the bottom-up order.
    const std::uint8_t topRight[4] = {0, 3, 255, 255};
    EXPECT_EQ(std::memcmp(back->ScanLine(0) + 12, topRight, 4), 0);
  }
}

TEST(NuvGraphics, CopyFrom32BitBitmapKeepsAlpha) {
  TNuvPicture picture(4, 1, pf32bit);
  // The four bytes of each pixel differ, so a swap of any two channels would be noticed. The first
  // pixel, 10, 20, 30, 40 in B, G, R, A order, must read 30, 20, 10, 40 as RGBA.
  const std::uint8_t bgra[16] = {10, 20, 30, 40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13};
  std::memcpy(picture.Bits(), bgra, 16);
  TNuvBitmap32 b;
  b.Assign(&picture);
  EXPECT_EQ(PixelAt(b, 0, 0), (TRGBA{30, 20, 10, 40}));
  EXPECT_EQ(PixelAt(b, 3, 0), (TRGBA{12, 11, 9, 13}));
  const auto back = b.MakePlatformBitmap();
  EXPECT_EQ(std::memcmp(back->Bits(), bgra, 16), 0);
}

TEST(NuvGraphics, CopyPreconditionsAreAssertions) {
  TNuvBitmap32 b;
  // Each picture breaks one condition alone: the first has a good width but the wrong depth, the
  // second the right depth but a width of 5, which these direct copies refuse. Assign accepts such
  // widths because it stretches the picture first.
  TNuvPicture wrongFormat(4, 1, pf32bit), wrongWidth(5, 1, pf24bit);
  EXPECT_THROW(b.CopyFrom24BitBitmap(wrongFormat), EAssertionFailed);
  EXPECT_THROW(b.CopyFrom24BitBitmap(wrongWidth), EAssertionFailed);
  EXPECT_THROW(b.CopyFrom32BitBitmap(TNuvPicture(4, 1, pf24bit)), EAssertionFailed);
  EXPECT_TRUE(b.IsEmpty());
}

TEST(NuvGraphics, WidthNotMultipleOf4IsStretchedToTheNextOne) {
  // `width` is the picture's width and `expectedWidth` the bitmap's after rounding up to a
  // multiple of 4. The middle case, already a multiple, must come through with each column in its
  // own place.
  struct Case {
    const char* name;
    int width;
    TNuvPixelFormat format;
    int expectedWidth;
  };
  const Case cases[] = {{"1023 wide JPEG-like", 1023, pf24bit, 1024},
                        {"1024 wide, drawn unscaled", 1024, pf24bit, 1024},
                        {"7 wide with alpha", 7, pf32bit, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvPicture picture(c.width, 2, c.format);
    const int bpp = picture.BytesPerPixel();
    // Column x has blue x & 0xFF, green x >> 8, red = row, alpha 100 + row.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < c.width; ++x) {
        std::uint8_t* p = picture.ScanLine(y) + bpp * x;
        // Blue and green together hold the column number, as one byte cannot tell column 300 from
        // column 44: 300 is stored as blue 44, green 1.
        p[0] = std::uint8_t(x), p[1] = std::uint8_t(x >> 8), p[2] = std::uint8_t(y);
        if (bpp == 4) p[3] = std::uint8_t(100 + y);
      }
    TNuvBitmap32 b;
    b.Assign(&picture);
    ASSERT_EQ(b.Width(), c.expectedWidth);
    for (int x = 0; x < b.Width(); ++x) {
      // Nearest source column at each target pixel's centre.
      const int src = int((2 * x + 1) * std::int64_t(c.width) / (2 * std::int64_t(b.Width())));
      const TRGBA top = PixelAt(b, x, 1);  // bottom-up: the picture's top row is last
      // Red is 0 and alpha 100 because this is picture row 0. A blended column would give a mix of
      // two numbers, so the exact match also shows that the stretch copies whole pixels.
      ASSERT_EQ(top, (TRGBA{0, std::uint8_t(src >> 8), std::uint8_t(src), std::uint8_t(bpp == 4 ? 100 : 255)}))
          << "column " << x;
    }
  }
  // The column map of the 7 -> 8 case written out: one column (3) is doubled.
  TNuvPicture seven(7, 1, pf24bit);
  // Blue alone is set because the check below looks at no other channel.
  for (int x = 0; x < 7; ++x) seven.ScanLine(0)[3 * x] = std::uint8_t(x);
  TNuvBitmap32 b;
  b.Assign(&seven);
  const int expected[8] = {0, 1, 2, 3, 3, 4, 5, 6};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(b, x, 0).B, expected[x]);
}

TEST(NuvGraphics, AssignOfNothingOtherBitmapsAndForeignClasses) {
  TNuvBitmap32 a, b;
  SetPixels(a, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});
  b.Assign(&a);
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 1);
  EXPECT_EQ(std::memcmp(a.Data(), b.Data(), 16), 0);
  // Assigning null is the way to clear a bitmap: the size goes to zero and Data() becomes null,
  // with no exception.
  b.Assign(nullptr);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.DataSize(), 0);
  EXPECT_EQ(b.Data(), nullptr);
  TPersistent other;
  try {
    // The message takes its names from both classes, so it tells the reader what was assigned to
    // what.
    b.Assign(&other);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TPersistent to a TNuvBitmap32");
  }
}

TEST(NuvGraphics, SizeSetters) {
  TNuvBitmap32 b;
  // The width is rounded up to the next multiple of 4, here 8. No bytes are held yet, since the
  // height is still 0.
  b.SetWidth(5);
  EXPECT_EQ(b.Width(), 8);
  EXPECT_EQ(b.DataSize(), 0);
  b.SetHeight(3);
  EXPECT_EQ(b.DataSize(), 8 * 3 * 4);
  // Growing keeps the existing bytes as a prefix.
  for (int i = 0; i < b.DataSize(); ++i) b.Data()[i] = std::uint8_t(i);
  // Adding rows leaves the start of each old row where it was, so the first 8 * 3 * 4 = 96 bytes
  // must be unchanged. Nothing is checked about the bytes of the new rows.
  b.SetHeight(6);
  EXPECT_EQ(b.DataSize(), 8 * 6 * 4);
  for (int i = 0; i < 8 * 3 * 4; ++i) ASSERT_EQ(b.Data()[i], std::uint8_t(i));
  EXPECT_THROW(b.SetWidth(-4), EAssertionFailed);
  // Rounded up to a multiple of 4, -3 becomes 0, so a sign check made only after the rounding
  // would let it through.
  EXPECT_THROW(b.SetWidth(-3), EAssertionFailed);
  EXPECT_THROW(b.SetHeight(-1), EAssertionFailed);
  try {
    // The limit applies to the rounded width: 16384 + 1 becomes 16388, which is the number the
    // message gives.
    b.SetWidth(MaxPictureSide + 1);
    FAIL() << "no exception";
  } catch (const EPictureError& e) {
    EXPECT_STREQ(e.what(), "Bitmap width 16388 exceeds the limit of 16384 pixels");
  }
  EXPECT_THROW(b.SetHeight(MaxPictureSide + 1), EPictureError);
  // The refused calls must have changed nothing: both sizes and the buffer are those from before
  // the first bad value.
  EXPECT_EQ(b.Width(), 8);
  EXPECT_EQ(b.Height(), 6);
  EXPECT_EQ(b.DataSize(), 8 * 6 * 4);
}

TEST(NuvGraphics, ConvertersReadExactlyTheSourcePixels) {
  // Exactly sized heap buffers: an over-read shows under the address sanitizer.
  const int n = 5;
  std::vector<std::uint8_t> bgr = RandomBytes(std::size_t(n) * 3, 1);
  std::vector<std::uint8_t> bgra = RandomBytes(std::size_t(n) * 4, 2);
  std::vector<std::uint8_t> out(std::size_t(n) * 4, 0xEE);
  ConvertBGRToRGBA(bgr.data(), out.data(), n);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[4 * i], bgr[3 * i + 2]);
    EXPECT_EQ(out[4 * i + 1], bgr[3 * i + 1]);
    EXPECT_EQ(out[4 * i + 2], bgr[3 * i]);
    EXPECT_EQ(out[4 * i + 3], 255);
  }
  ConvertBGRAToRGBA(bgra.data(), out.data(), n);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[4 * i], bgra[4 * i + 2]);
    EXPECT_EQ(out[4 * i + 2], bgra[4 * i]);
    EXPECT_EQ(out[4 * i + 3], bgra[4 * i + 3]);
  }
  // A count of zero or less converts nothing, so the filler bytes must all survive.
  std::vector<std::uint8_t> untouched(8, 0xEE);
  ConvertBGRToRGBA(bgr.data(), untouched.data(), 0);
  ConvertBGRAToRGBA(bgra.data(), untouched.data(), -1);
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(8, 0xEE));
}

TEST(NuvGraphics, SqrtTableIsTheRoundedCurve) {
  const std::uint8_t* t = SqrtTable();
  EXPECT_EQ(t[0], 0);
  // sqrt(64 / 255) * 255 is about 127.75, which rounds to 128; the alpha tests below rely on this
  // entry.
  EXPECT_EQ(t[64], 128);
  EXPECT_EQ(t[255], 255);
  for (int i = 0; i < 256; ++i) {
    const double exact = std::sqrt(i / 255.0) * 255.0;
    ASSERT_LE(std::abs(t[i] - exact), 0.5) << i;
  }
  // A later call returns the same table, so callers may keep the pointer.
  EXPECT_EQ(SqrtTable(), t);
}

TEST(NuvGraphics, AlphaOperations) {
  // One pixel for each situation: nearly white with a sum that 3 does not divide, an even grey,
  // black, and a colour with three different channels. Their alphas differ so that the invert case
  // has something to show.
  const std::vector<TRGBA> pixels = {{255, 255, 254, 7}, {64, 64, 64, 200}, {0, 0, 0, 90}, {10, 20, 30, 0}};
  struct Case {
    const char* name;
    std::function<void(TNuvBitmap32&)> op;
    std::uint8_t alphas[4];
  };
  // Intensity is the mean of R, G and B, rounded down: (255 + 255 + 254) / 3 gives 254 and (10 +
  // 20 + 30) / 3 gives 20. The window colour has red in its low byte, so 0x001E140A is R 10, G 20,
  // B 30, the last pixel. In 0x5A000000 the top byte is 90, the black pixel's own alpha, yet it
  // plays no part. Inverting gives 255 - 7 = 248. The square-root curve starts from intensity, not
  // from the old alpha, so grey 64 becomes 128.
  const Case cases[] = {
      {"from intensity", [](TNuvBitmap32& b) { b.AlphaFromIntensity(); }, {254, 64, 0, 20}},
      {"zero for a window colour", [](TNuvBitmap32& b) { b.AlphaZeroForColor(0x001E140A); }, {255, 255, 255, 0}},
      {"zero for a pixel value, its alpha ignored", [](TNuvBitmap32& b) { b.AlphaZeroForColor(0x5A000000); },
       {255, 255, 0, 255}},
      {"fill", [](TNuvBitmap32& b) { b.AlphaFill(33); }, {33, 33, 33, 33}},
      {"invert", [](TNuvBitmap32& b) { b.AlphaInvert(); }, {248, 55, 165, 255}},
      {"square-root curve", [](TNuvBitmap32& b) { b.AlphaSqrtCurve(); },
       {SqrtTable()[254], 128, 0, SqrtTable()[20]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvBitmap32 b;
    SetPixels(b, pixels);
    c.op(b);
    for (int i = 0; i < 4; ++i) {
      const TRGBA p = PixelAt(b, i, 0);
      EXPECT_EQ(p.A, c.alphas[i]) << "pixel " << i;
      // Alpha is set to 0 on both sides, so this compares colour alone: an alpha operation must
      // leave R, G and B as they were.
      EXPECT_EQ((TRGBA{p.R, p.G, p.B, 0}), (TRGBA{pixels[i].R, pixels[i].G, pixels[i].B, 0}));
    }
  }
  TNuvBitmap32 empty;
  empty.AlphaFromIntensity();  // nothing to do, nothing touched
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(NuvGraphics, ImageAlphaModes) {
  // The first pixel (the picture's bottom-left) is magenta; pixel 2 is magenta again.
  const std::vector<TRGBA> pixels = {{255, 0, 255, 9}, {0, 0, 0, 9}, {255, 0, 255, 200}, {64, 64, 64, 9}};
  // Magenta has the intensity (255 + 0 + 255) / 3 = 170, so this is its alpha in the square-root
  // modes.
  const std::uint8_t s = SqrtTable()[170];
  struct Case {
    TNuvTextureImageAlpha mode;
    const char* name;
    std::uint8_t alphas[4];
  };
  // The inverse modes are 255 minus the plain ones: 255 - 170 = 85 and 255 - 64 = 191 for
  // luminance, 255 - 128 = 127 for grey on the curve. Super black gives 0 to pure black and 255 to
  // the rest. Default keeps the alphas that came with the pixels, here 9 and 200.
  const Case cases[] = {
      {tiaDefault, "default", {9, 9, 200, 9}},
      {tiaAlphaFromIntensity, "alpha from intensity", {170, 0, 170, 64}},
      {tiaSuperBlackTransparent, "super black transparent", {255, 0, 255, 255}},
      {tiaLuminance, "luminance", {170, 0, 170, 64}},
      {tiaLuminanceSqrt, "luminance sqrt", {s, 0, s, 128}},
      {tiaOpaque, "opaque", {255, 255, 255, 255}},
      {tiaTopLeftPointColorTransparent, "bottom-left colour transparent", {0, 255, 0, 255}},
      {tiaInverseLuminance, "inverse luminance", {85, 255, 85, 191}},
      {tiaInverseLuminanceSqrt, "inverse of the square-root curve", {std::uint8_t(255 - s), 255, std::uint8_t(255 - s), 127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvBitmap32 b;
    SetPixels(b, pixels);
    ApplyImageAlpha(b, c.mode);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PixelAt(b, i, 0).A, c.alphas[i]) << "pixel " << i;
  }
  TNuvBitmap32 empty;
  // This mode takes its colour from the first pixel, which an empty bitmap does not have, so it
  // must do nothing here.
  ApplyImageAlpha(empty, tiaTopLeftPointColorTransparent);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(NuvGraphics, RoundUpToPowerOf2) {
  // Zero and negative values give 1, the smallest power of two, and a value that is already a
  // power of two is returned unchanged.
  const int cases[][2] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {300, 512}, {1024, 1024}, {1025, 2048}};
  for (const auto& c : cases) EXPECT_EQ(RoundUpToPowerOf2(c[0]), c[1]) << c[0];
  // 1 << 30 is the largest power of two a 32-bit int can hold. It must still be returned, while
  // anything above it has no answer.
  EXPECT_EQ(RoundUpToPowerOf2(1 << 30), 1 << 30);
  EXPECT_THROW(RoundUpToPowerOf2((1 << 30) + 1), EAssertionFailed) << "no power of two above fits";
}

TEST(NuvGraphics, PowerOfTwoPixelsScalesOnlyWhenNeeded) {
  // `copied` tells whether the pixels come from the scratch buffer or straight from the bitmap. In
  // the last case 3000 would round up to 4096 but is held to the driver's limit of 1024, while 10
  // becomes 16.
  struct Case {
    const char* name;
    int width, height, maxSize, uploadWidth, uploadHeight;
    bool copied;
  };
  const Case cases[] = {{"300 x 200 scaled", 300, 200, 4096, 512, 256, true},
                        {"256 x 256 sent as it is", 256, 256, 4096, 256, 256, false},
                        {"3000 x 10 limited by the driver", 3000, 10, 1024, 1024, 16, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvBitmap32 b;
    b.SetWidth(c.width);
    b.SetHeight(c.height);
    std::memset(b.Data(), 0x5C, std::size_t(b.DataSize()));
    int w = 0, h = 0;
    std::unique_ptr<std::uint8_t[]> scratch;
    // The result points either into the bitmap or into `scratch`, which owns the scaled copy, so
    // both must outlive its use. No copy is made when the size already fits.
    const std::uint8_t* pixels = b.PowerOfTwoPixels(c.maxSize, w, h, scratch);
    EXPECT_EQ(w, c.uploadWidth);
    EXPECT_EQ(h, c.uploadHeight);
    EXPECT_EQ(pixels == b.Data(), !c.copied);
    EXPECT_EQ(pixels == scratch.get(), c.copied);
    // A uniform picture stays exactly uniform through the scaling.
    for (int i = 0; i < w * h * 4; ++i) ASSERT_EQ(pixels[i], 0x5C) << i;
  }
  TNuvBitmap32 empty;
  int w = -1, h = -1;
  std::unique_ptr<std::uint8_t[]> scratch;
  EXPECT_EQ(empty.PowerOfTwoPixels(1024, w, h, scratch), nullptr);
  // For an empty bitmap the two size arguments are left alone, so a caller has to test the
  // returned pointer before using them.
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
}

// Area average in doubles: the reference for the fixed scaling code.
double ReferenceScaled(const std::vector<std::uint8_t>& src, int w, int h, int w2, int h2, int x, int y,
                       int c) {
  // The stretch of source that the target pixel covers, in source pixels. From 5 to 8 columns,
  // target column 1 covers 0.625 to 1.25.
  const double x0 = double(x) * w / w2, x1 = double(x + 1) * w / w2;
  const double y0 = double(y) * h / h2, y1 = double(y + 1) * h / h2;
  double sum = 0;
  for (int sy = int(y0); sy < h && sy < y1; ++sy)
    for (int sx = int(x0); sx < w && sx < x1; ++sx) {
      // The area shared by this source pixel and the covered stretch, used as its weight. In the
      // example above column 0 counts with 0.375 and column 1 with 0.25.
      const double cover = (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0)) *
                           (std::min<double>(sy + 1, y1) - std::max<double>(sy, y0));
      sum += cover * src[(std::size_t(sy) * std::size_t(w) + std::size_t(sx)) * 4 + std::size_t(c)];
    }
  // Dividing by the covered area makes the weights add up to 1, so a uniform picture keeps its
  // value at any scale.
  return sum / ((x1 - x0) * (y1 - y0));
}

TEST(NuvGraphics, ScaleImageMatchesAreaAverage) {
  // Covers growing in both directions, shrinking in both, and shrinking in width while growing in
  // height, mostly with ratios that are not whole numbers so that target pixels cut through source
  // pixels.
  const int sizes[][4] = {{5, 3, 8, 4}, {300, 7, 128, 16}, {3, 2, 16, 8}, {17, 13, 4, 2}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3]);
    const auto src = RandomBytes(std::size_t(s[0]) * std::size_t(s[1]) * 4, unsigned(s[0] * 31 + s[2]));
    std::vector<std::uint8_t> dst(std::size_t(s[2]) * std::size_t(s[3]) * 4);
    ScaleImageRGBA(src.data(), s[0], s[1], dst.data(), s[2], s[3]);
    for (int y = 0; y < s[3]; ++y)
      for (int x = 0; x < s[2]; ++x)
        for (int c = 0; c < 4; ++c) {
          const double ref = ReferenceScaled(src, s[0], s[1], s[2], s[3], x, y, c);
          // Rounding to a whole byte can be off by 0.5 on its own; the other 0.01 is all that is
          // left for inexact arithmetic in the scaling code.
          ASSERT_NEAR(dst[(std::size_t(y) * std::size_t(s[2]) + std::size_t(x)) * 4 + std::size_t(c)], ref, 0.51)
              << x << "," << y << "," << c;
        }
  }
}

TEST(NuvGraphics, MipmapChainBoxFiltersEveryLevel) {
  const int w = 64, h = 8;
  const auto level0 = RandomBytes(std::size_t(w) * h * 4, 7);
  const TNuvMipmapChain chain(level0.data(), w, h);
  ASSERT_EQ(chain.LevelCount(), 7);  // 64x8 32x4 16x2 8x1 4x1 2x1 1x1
  // Level 0 is the caller's own buffer and not a copy, so that buffer must outlive the chain.
  EXPECT_EQ(chain.Level(0).Pixels, level0.data());
  for (int l = 1; l < chain.LevelCount(); ++l) {
    SCOPED_TRACE(l);
    const TNuvMipmapLevel& up = chain.Level(l - 1);
    const TNuvMipmapLevel& lv = chain.Level(l);
    ASSERT_EQ(lv.Width, std::max(1, up.Width / 2));
    ASSERT_EQ(lv.Height, std::max(1, up.Height / 2));
    for (int y = 0; y < lv.Height; ++y)
      for (int x = 0; x < lv.Width; ++x)
        for (int c = 0; c < 4; ++c) {
          // Reads a channel of the level above with coordinates held inside it. When that level is
          // one pixel wide, 2 * x + 1 = 1 falls back to column 0, so the same pixel is counted
          // twice.
          auto at = [&](int ux, int uy) {
            return int(up.Pixels[(std::size_t(std::min(uy, up.Height - 1)) * std::size_t(up.Width) +
                                  std::size_t(std::min(ux, up.Width - 1))) * 4 + std::size_t(c)]);
          };
          int expected;
          // Adding half the divisor rounds to nearest, with halves going up. A level of height 1
          // has no second row, so two pixels are averaged: 10 and 11 give (21 + 1) / 2 = 11.
          if (up.Height == 1) expected = (at(2 * x, 0) + at(2 * x + 1, 0) + 1) / 2;
          else expected = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4;
          ASSERT_EQ(lv.Pixels[(std::size_t(y) * std::size_t(lv.Width) + std::size_t(x)) * 4 + std::size_t(c)], expected)
              << x << "," << y << "," << c;
        }
  }
  // A column picture halves along its height.
  const std::uint8_t column[2 * 4] = {10, 20, 30, 40, 11, 22, 33, 44};
  const TNuvMipmapChain tall(column, 1, 2);
  ASSERT_EQ(tall.LevelCount(), 2);
  // With one column each pixel counts twice: 10 over 11 gives (10 + 10 + 11 + 11 + 2) / 4 = 11,
  // and 20 over 22 gives (84 + 2) / 4 = 21.
  const std::uint8_t expected[4] = {11, 21, 32, 42};
  EXPECT_EQ(std::memcmp(tall.Level(1).Pixels, expected, 4), 0);
  // Both sides must be powers of two, and 48 is not.
  EXPECT_THROW(TNuvMipmapChain(level0.data(), 48, 8), EAssertionFailed);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Upload through the recording GL

#include "RecordingGL.h"

namespace {

// Sets the global for one scope and puts the old value back even when an ASSERT leaves the test
// early, so the choice does not reach later tests. Saved is initialised before the constructor's
// body overwrites the global.
struct TMipmapSourceScope {
  explicit TMipmapSourceScope(TNuvMipmapSource s) : Saved(Bitmap32MipmapSource) { Bitmap32MipmapSource = s; }
  ~TMipmapSourceScope() { Bitmap32MipmapSource = Saved; }
  TNuvMipmapSource Saved;
};

struct TScaleSourceScope {
  explicit TScaleSourceScope(TNuvScaleSource s) : Saved(Bitmap32ScaleSource) { Bitmap32ScaleSource = s; }
  ~TScaleSourceScope() { Bitmap32ScaleSource = Saved; }
  TNuvScaleSource Saved;
};

TEST(NuvGraphicsUpload, GLUScalingWithTheDriversMipmaps) {
  const TScaleSourceScope glu(ssGLU);
  const TMipmapSourceScope driver(msDriver);
  struct Case { const char* name; bool sgis; GLenum target; TStrings calls; };
  // These two calls come first in both cases: the size limit is asked for, then GLU scales 300 x
  // 200 to 512 x 256. In the texts 32856 is GL_RGBA8, the format passed to the upload.
  const TStrings scale = {"glGetIntegerv(GL_MAX_TEXTURE_SIZE, ptr)",
                          "gluScaleImage(GL_RGBA, 300, 200, GL_UNSIGNED_BYTE, ptr, 512, 256, GL_UNSIGNED_BYTE, ptr)"};
  const Case cases[] = {
      {"automatic generation", true, GL_TEXTURE_2D,
       {"glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, 1)",
        "glTexImage2D(GL_TEXTURE_2D, 0, 32856, 512, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}},
      {"GLU without the extension", false, GL_TEXTURE_2D,
       {"gluBuild2DMipmaps(GL_TEXTURE_2D, 32856, 512, 256, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingGL gl;
    GLExt.SGIS_generate_mipmap = c.sgis;
    TNuvBitmap32 b;
    b.SetWidth(300);
    b.SetHeight(200);
    std::memset(b.Data(), 0x40, std::size_t(b.DataSize()));
    int w = 0, h = 0;
    b.UploadToOpenGL(c.target, miLinearMipmapLinear, w, h, GL_RGBA8);
    TStrings expected = scale;
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(gl.Texts(), expected) << gl.Dump();
  }
}

TEST(NuvGraphicsUpload, CallsBySizeFilterAndMipmapSource) {
  struct Case {
    const char* name;
    int width, height, maxSize;
    GLenum target;
    TNuvMinFilter filter;
    TNuvMipmapSource source;
    bool sgis;
    int uploadWidth, uploadHeight;
    TStrings calls;
  };
  // A filter without mipmaps sends level 0 alone. The CPU chain sends each level itself, 4 x 2, 2
  // x 1 and 1 x 1, and leaves the extension unused though it is present. With the driver as
  // source, the generate flag has to be set before the image is sent, since the image is what
  // triggers it. GLU builds the levels when the extension is absent, and also for a cube face even
  // when it is there.
  const Case cases[] = {
      {"256 x 256 without mipmaps", 256, 256, 2048, GL_TEXTURE_2D, miLinear, msCPUChain, false, 256, 256,
       {"glGetIntegerv(GL_MAX_TEXTURE_SIZE, ptr)",
        "glTexImage2D(GL_TEXTURE_2D, 0, 32856, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}},
      {"300 x 200 scaled to 512 x 256", 300, 200, 2048, GL_TEXTURE_2D, miNearest, msCPUChain, false, 512, 256,
       {"glGetIntegerv(GL_MAX_TEXTURE_SIZE, ptr)",
        "glTexImage2D(GL_TEXTURE_2D, 0, 32856, 512, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}},
      {"3000 x 10 limited to 1024", 3000, 10, 1024, GL_TEXTURE_2D, miLinear, msCPUChain, false, 1024, 16,
       {"glGetIntegerv(GL_MAX_TEXTURE_SIZE, ptr)",
        "glTexImage2D(GL_TEXTURE_2D, 0, 32856, 1024, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}},
      {"CPU chain, every level", 4, 2, 2048, GL_TEXTURE_2D, miLinearMipmapLinear, msCPUChain, true, 4, 2,
       {"glGetIntegerv(GL_MAX_TEXTURE_SIZE, ptr)",
        "glTexImage2D(GL_TEXTURE_2D, 0, 32856, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)",
        "glTexImage2D(GL_TEXTURE_2D, 1, 32856, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)",
        "glTexImage2D(GL_TEXTURE_2D, 2, 32856, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}},
      {"driver, automatic generation", 4, 2, 2048, GL_TEXTURE_2D, miNearestMipmapNearest, msDriver, true, 4, 2,
       {"glGetIntegerv(GL_MAX_TEXTURE_SIZE, ptr)", "glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, 1)",
        "glTexImage2D(GL_TEXTURE_2D, 0, 32856, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}},
      {"driver without the extension", 4, 2, 2048, GL_TEXTURE_2D, miLinearMipmapNearest, msDriver, false, 4, 2,
       {"glGetIntegerv(GL_MAX_TEXTURE_SIZE, ptr)",
        "gluBuild2DMipmaps(GL_TEXTURE_2D, 32856, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}},
      {"driver, cube face", 4, 4, 2048, GL_TEXTURE_CUBE_MAP_POSITIVE_X, miNearestMipmapLinear, msDriver, true, 4, 4,
       {"glGetIntegerv(GL_MAX_TEXTURE_SIZE, ptr)",
        "gluBuild2DMipmaps(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB, 32856, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingGL gl;
    // This is the answer that the upload's glGetIntegerv call will get, and so the limit that
    // brings 3000 down to 1024.
    gl.SetInteger(GL_MAX_TEXTURE_SIZE, {c.maxSize});
    GLExt.SGIS_generate_mipmap = c.sgis;
    TMipmapSourceScope source(c.source);
    TNuvBitmap32 b;
    b.SetWidth(c.width);
    b.SetHeight(c.height);
    std::memset(b.Data(), 0x40, std::size_t(b.DataSize()));
    int w = 0, h = 0;
    b.UploadToOpenGL(c.target, c.filter, w, h, GL_RGBA8);
    EXPECT_EQ(w, c.uploadWidth);
    EXPECT_EQ(h, c.uploadHeight);
    EXPECT_EQ(gl.Texts(), c.calls) << gl.Dump();
  }
}

TEST(NuvGraphicsUpload, EmptyBitmapMakesNoCall) {
  TRecordingGL gl;
  TNuvBitmap32 b;
  int w = -1, h = -1;
  b.UploadToOpenGL(GL_TEXTURE_2D, miLinearMipmapLinear, w, h, GL_RGBA8);
  // Even the question for the size limit is left out, and the two sizes below keep their old
  // values.
  EXPECT_TRUE(gl.Calls().empty()) << gl.Dump();
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
}

// Every level each glTexImage2D call sends: level, width, height and the pixel bytes.
struct TSentLevel {
  int Level, Width, Height;
  // A copy of the bytes, because the buffer they came from may be overwritten as soon as the call
  // returns.
  std::vector<std::uint8_t> Pixels;
  bool operator==(const TSentLevel&) const = default;
};
// A global because the GL entry is a plain function pointer and cannot carry a capture. It has to
// be cleared before each upload.
std::vector<TSentLevel> SentLevels;
// Takes the place of glTexImage2D where the pixels matter, as the recorded texts show a pixel
// pointer merely as "ptr". It assumes 4 bytes a pixel and rows without padding, which holds for
// the RGBA uploads here.
void CaptureTexImage2D(GLenum, GLint level, GLint, GLsizei w, GLsizei h, GLint, GLenum, GLenum, const GLvoid* pixels) {
  const auto* p = static_cast<const std::uint8_t*>(pixels);
  SentLevels.push_back({level, w, h, std::vector<std::uint8_t>(p, p + std::size_t(w) * std::size_t(h) * 4)});
}

// The upload that builds the mipmaps in the bitmap's own buffer sends what the one that
// keeps the bitmap sends, level for level, byte for byte (a level built over the one
// before must read each pixel before it is overwritten), and leaves the bitmap empty.
TEST(NuvGraphicsUpload, ReleasingUploadSendsTheSameLevels) {
  struct Case { const char* name; int width, height; TNuvMinFilter filter; TNuvMipmapSource source; std::size_t levels; };
  // The level count follows from the longer side after scaling: 64 gives 7 levels and 32 gives 6,
  // while 300 x 20 is first scaled to 512 x 32 and gives 10. The last two cases send one image
  // each, either because the filter needs no mipmaps or because the driver makes them.
  const Case cases[] = {
      {"power of two, CPU chain", 64, 16, miLinearMipmapLinear, msCPUChain, 7},
      {"a column, CPU chain", 4, 32, miNearestMipmapNearest, msCPUChain, 6},
      {"scaled first, CPU chain", 300, 20, miLinearMipmapNearest, msCPUChain, 10},
      {"no mipmaps", 12, 8, miLinear, msCPUChain, 1},
      {"driver's mipmaps", 16, 16, miLinearMipmapLinear, msDriver, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingGL gl;
    GL.glTexImage2D = CaptureTexImage2D;
    // Keeps the driver case on glTexImage2D. Without the extension it would go through
    // gluBuild2DMipmaps, which the capture function does not see.
    GLExt.SGIS_generate_mipmap = true;
    TMipmapSourceScope source(c.source);
    std::vector<std::vector<TSentLevel>> sent;
    for (bool release : {false, true}) {
      TNuvBitmap32 b;
      b.SetWidth(c.width);
      b.SetHeight(c.height);
      // The seed is the same in both passes, so the two uploads start from identical pixels and
      // any difference comes from the upload itself.
      const auto bytes = RandomBytes(std::size_t(b.DataSize()), 7);
      std::memcpy(b.Data(), bytes.data(), bytes.size());
      SentLevels.clear();
      int w = 0, h = 0;
      if (release) b.UploadToOpenGLAndRelease(GL_TEXTURE_2D, c.filter, w, h, GL_RGBA8);
      else b.UploadToOpenGL(GL_TEXTURE_2D, c.filter, w, h, GL_RGBA8);
      // The plain upload must leave the bitmap filled, the releasing one must leave it empty.
      EXPECT_EQ(b.IsEmpty(), release);
      sent.push_back(SentLevels);
    }
    // The first entry is from the upload that keeps the bitmap. Checking its count as well stops
    // two equally incomplete uploads from passing as equal.
    EXPECT_EQ(sent[0].size(), c.levels);
    EXPECT_TRUE(sent[0] == sent[1]);
  }
}

}  // namespace
