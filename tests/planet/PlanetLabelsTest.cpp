// Label texts and the font they are drawn in, without a display.
#include "PlanetLabels.h"

#include <gtest/gtest.h>

using namespace nuv;

namespace {

TEST(PlanetLabelText, DecodesUtf8AndKeepsLabelsShort) {
  // Each byte that belongs to no valid sequence yields its own U+FFFD, so the three bytes of a
  // surrogate give three. The limit of 40 counts characters, not bytes, and includes the ellipsis:
  // 41 letters become 39 and the ellipsis.
  struct Case { const char* name; std::string text; std::u32string expected; };
  const Case cases[] = {
      {"ASCII", "Oslo", U"Oslo"},
      {"two- and three-byte characters", "Z\xC3\xBCrich \xE2\x82\xAC", U"Z\u00FCrich \u20AC"},
      {"four bytes", "\xF0\x9F\x8C\x8D", U"\U0001F30D"},
      {"control characters become spaces", "a\nb\tc", U"a b c"},
      {"a stray continuation byte", "a\x80z", U"a\uFFFDz"},
      {"a cut sequence at the end", "ab\xE2\x82", U"ab\uFFFD\uFFFD"},
      {"an overlong form", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"exactly the longest", std::string(40, 'x'), std::u32string(40, U'x')},
      {"longer ends in an ellipsis", std::string(41, 'x'), std::u32string(39, U'x') + U"\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(LabelText(c.text) == c.expected);
  }
}

// A real font: anti-aliased coverage (grey levels, not only on and off) with an outline
// reaching beyond it on every side.
TEST(PlanetLabelFont, GlyphsAreAntiAliasedWithAnOutlineAroundThem) {
  // A generic family name can resolve to different fonts on different machines, so the checks use
  // loose bounds instead of exact sizes.
  TLabelFont font("sans-serif:bold", 13);
  EXPECT_FALSE(font.FileName().empty());
  EXPECT_GT(font.Ascent(), 8);
  TLabelFont::TGlyph& o = font.Glyph(U'O');
  // The width includes the padding on both sides; only what exceeds it belongs to the letter.
  ASSERT_GT(o.Width, 2 * font.Pad());
  int grey = 0, outlineOnly = 0, fillBeyondOutline = 0;
  for (std::size_t i = 0; i < o.Fill.size(); ++i) {
    // Levels near 0 and 255 are left out, so plain on-off coverage would count nothing.
    grey += o.Fill[i] > 20 && o.Fill[i] < 235;
    outlineOnly += o.Outline[i] > 100 && o.Fill[i] == 0;
    fillBeyondOutline += o.Fill[i] > o.Outline[i];
  }
  EXPECT_GT(grey, 5) << "anti-aliased";
  EXPECT_GT(outlineOnly, 20);
  // Pixel for pixel, the outline is at least as strong as the letter.
  EXPECT_EQ(fillBeyondOutline, 0);
  EXPECT_GT(o.Advance, 5);
  EXPECT_EQ(font.Glyph(U' ').Width, 0) << "a space has no picture, only an advance";
  EXPECT_GT(font.Glyph(U' ').Advance, 0);
}

}  // namespace
