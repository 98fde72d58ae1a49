// Text: shaping widths against HarfBuzz itself, fallback faces for every
// symbol the views use, wrapping, ink inside its line box, colour emoji.
#include <gtest/gtest.h>
#include <hb.h>

#include <fstream>
#include <iterator>

#include "render_fixture.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace tarvel::ui {
namespace {

using testing::RenderTest;
using testing::shared_fonts;

// Sum of advances as HarfBuzz gives them for Roboto alone.
float harfbuzz_width(const std::string& text, float size) {
  std::ifstream in(TARVEL_UI_FONT_ROBOTO_REGULAR, std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // READONLY mode with no destroy callback makes HarfBuzz use these bytes in place, so data must
  // outlive the blob, the face and the font.
  hb_blob_t* blob = hb_blob_create(data.data(), static_cast<unsigned>(data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  // The scale sets the unit of the advances: at 64 units a pixel, size 15 becomes 960 and
  // positions come back in 1/64 pixel, which the loop below divides out.
  hb_font_set_scale(font, int(size * 64), int(size * 64));
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
  // Fills in direction, script and language from the text itself; hb_shape needs a direction set
  // before it runs.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  float width = 0;
  for (unsigned i = 0; i < n; ++i) width += pos[i].x_advance / 64.0f;
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return width;
}

// The expected width comes from one face, so a line added here must hold only characters Roboto
// Regular has. The last layout argument, 0, sets no wrapping width.
TEST(TextShaping, CyrillicLineIsAsWideAsItsHarfBuzzAdvances) {
  for (const std::string line : {"Новое голосование", "Продолжить с Яндекс ID", "Board name"}) {
    const auto p = shared_fonts().layout({line, 15, 1.3f, {}, 0});
    ASSERT_EQ(p->lines.size(), 1u);
    EXPECT_NEAR(p->lines[0].width, harfbuzz_width(line, 15), 1e-3) << line;
  }
}

TEST(TextShaping, EverySymbolTheViewsUseHasAFaceThatDrawsIt) {
  FontSystem& fonts = shared_fonts();
  const auto names = fonts.face_names();
  for (const std::string s : {"▾", "●", "✓", "✕", "⧉", "～", "−", "…", "Ж", "😀"}) {
    const auto p = fonts.layout({s, 16, 1.3f, {}, 0});
    ASSERT_FALSE(p->lines[0].glyphs.empty()) << s;
    const ShapedGlyph& g = p->lines[0].glyphs[0];
    // Glyph 0 is the missing glyph in OpenType fonts. The face stored with a glyph is an index
    // into face_names().
    EXPECT_NE(g.glyph, 0u) << s << " falls to a missing glyph in " << names[g.face];
  }
  EXPECT_EQ(names[fonts.face_for(U'😀', {})], "Noto Color Emoji");
  EXPECT_EQ(names[fonts.face_for(U'Ж', {Weight::Bold})], "Roboto Bold");
}

TEST(TextShaping, TheFourRobotoFacesComeFirstAndServeTheirWeightAndStyle) {
  FontSystem& fonts = shared_fonts();
  const auto names = fonts.face_names();
  ASSERT_GE(names.size(), 4u);
  // The order matters further down, where the italic face is checked as index 2.
  EXPECT_EQ(std::vector(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"Roboto Regular", "Roboto Bold", "Roboto Italic", "Roboto Bold Italic"}));
  EXPECT_EQ(names[fonts.face_for(U'Ж', {Weight::Regular, true})], "Roboto Italic");
  EXPECT_EQ(names[fonts.face_for(U'a', {Weight::Bold, true})], "Roboto Bold Italic");
  EXPECT_EQ(names[fonts.face_for(U'✓', {Weight::Regular, true})], names[fonts.face_for(U'✓', {})])
      << "a symbol Roboto lacks falls back to the upright face";
  const auto upright = fonts.layout({"Наклон", 20, 1.3f, {}, 0});
  const auto italic = fonts.layout({"Наклон", 20, 1.3f, {Weight::Regular, true}, 0});
  EXPECT_EQ(italic->lines[0].glyphs[0].face, 2u);
  EXPECT_NE(upright->lines[0].width, italic->lines[0].width);
}

TEST(TextShaping, WrapsAtWordBoundariesAndKeepsMandatoryBreaks) {
  FontSystem& fonts = shared_fonts();
  const auto one = fonts.layout({"Голосов", 14, 1.3f, {}, 0});
  // Room for one and a half words: a second word does not fit, so three words give three lines.
  // Each must measure one word, so the space at a break adds nothing to its width.
  const auto wrapped = fonts.layout({"Голосов Голосов Голосов", 14, 1.3f, {}, one->bounds.width * 1.5f});
  ASSERT_EQ(wrapped->lines.size(), 3u);
  for (const TextLine& l : wrapped->lines) EXPECT_NEAR(l.width, one->bounds.width, 0.01f);
  // The empty line between the two breaks counts too: 3 × 14 × 1.3 = 54.6 high.
  const auto breaks = fonts.layout({"a\n\nb", 14, 1.3f, {}, 0});
  EXPECT_EQ(breaks->lines.size(), 3u);
  EXPECT_FLOAT_EQ(breaks->bounds.height, 3 * 14 * 1.3f);
}

TEST_F(RenderTest, GlyphInkStaysInsideTheSizeTimesLineHeightBox) {
  const float size = 20, lh = 1.3f;
  const Pixels p = draw(container(text("Ágjy Йцё").size(size).line_height(lh).color(Color::black())).padding(10),
                        {200, 60}, "text_ink_box");
  // The padding puts the box at y 10 to 10 + 26 = 36. Accents and descenders push towards both
  // limits; the half pixel of slack lets row 36 hold ink, but not row 9 or 37.
  const float top = 10, bottom = 10 + size * lh;
  int ink = 0;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x)
      if (p.at(x, y).r < 250) {
        ++ink;
        EXPECT_GE(y, top - 0.5f) << x << "," << y;
        EXPECT_LT(y, bottom + 0.5f) << x << "," << y;
      }
  // Without a minimum of ink a blank picture would pass the loop above.
  EXPECT_GT(ink, 100);
}

TEST_F(RenderTest, EmojiDrawInColourAndTextInItsColour) {
  const Pixels p = draw(container(row({text("😀").size(32), text("Aa").size(32).color(Color::hex(0x1F4FD6))}).spacing(8))
                            .padding(4),
                        {140, 50}, "emoji_colour");
  int coloured = 0, blue = 0;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const auto c = p.at(x, y);
      // White fails both tests, since its blue is over 90 and its red over 100. The text colour
      // 0x1F4FD6 is (31, 79, 214), well inside the blue test.
      if (x < 44 && c.r > 180 && c.g > 120 && c.b < 90) ++coloured; // the face's yellow
      if (x >= 44 && c.b > 150 && c.r < 100) ++blue;
    }
  EXPECT_GT(coloured, 100);
  EXPECT_GT(blue, 40);
}

} // namespace
} // namespace tarvel::ui
