/*
 * Checks how SDF atlas metadata text is parsed, which image channel becomes the glyph texture, and
 * how the two come together in build_sdf_atlas. The inputs are literals and PNGs encoded in
 * memory, so no generated asset is needed.
 */
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include "tarvel/plugins/text-element/sdf_atlas.hpp"

namespace tarvel::plugin_text_element {
namespace {

TEST(SdfMetadata, HeaderLines) {
  struct Case {
    const char* text;
    float ix;
  };
  // Keys are case-sensitive and take their colon directly. A value that is not a finite number
  // leaves the field alone: "ix: abc" keeps the default 0, and in the last case the 5 survives the
  // bad second line. Among valid lines the last one wins.
  const Case cases[] = {{"ix: 64,", 64}, {"ix:64", 64},     {"  ix: 64,,, ", 64}, {"ix : 64", 0},
                        {"IX: 64", 0},   {"ix: abc", 0},    {"ix: 1e2", 100},     {"ix: -2.5", -2.5f},
                        {"ix: inf", 0},  {"ix: 1\nix: 2", 2}, {"ix: 5\r\nix: x", 5}};
  for (const auto& c : cases) EXPECT_EQ(parse_sdf_metadata(c.text).ix, c.ix) << c.text;
}

TEST(SdfMetadata, DefaultsAndDerivedDecorationMetrics) {
  // An underline position of 0 counts as not given, so it is derived: -(2 + 0.05 * 10) = -2.5. The
  // given strikeout thickness of 3 is kept instead of a derived one.
  auto m = parse_sdf_metadata("descent: 2\ncap_height: 10\nunderline_position: 0\nstrikeout_thickness: 3\n");
  EXPECT_EQ(m.aspect, 1.0f);
  EXPECT_EQ(m.underline_position, -(2.0f + 0.05f * 10.0f));
  EXPECT_EQ(m.underline_thickness, 0.05f * 10.0f);
  EXPECT_EQ(m.strikeout_position, 0.35f * 10.0f);
  EXPECT_EQ(m.strikeout_thickness, 3.0f);
  EXPECT_TRUE(m.glyphs.empty());
  // Unlike the underline position, an explicit 0 is kept here; the default of 1 is for a missing
  // line.
  EXPECT_EQ(parse_sdf_metadata("aspect: 0").aspect, 0.0f);
}

TEST(SdfMetadata, CharacterTableKeys) {
  const std::string text = R"(chars: {
    "A": { codepoint: 65, rect: [1, 2, 3, 4], bearing_x: 0.5, advance_x: 7, flags: 3 },
    "\u00e9": { codepoint: 233 },
    "\u1F600": { codepoint: 1 },
    "AB": { codepoint: 2 },
    "é": { codepoint: 3 },
    "\ud83d\ude00": { codepoint: 4 },
    "\u110000": { codepoint: 5 },
    "B": { rect: [1, 2, x, 3, 4], codepoint: 66}
    "C": { rect: [1, 2, 3] }
  )";
  auto m = parse_sdf_metadata(text);
  EXPECT_EQ(m.glyphs.size(), 5u);
  const auto& a = m.glyphs.at(U'A');
  EXPECT_EQ(a, (SdfGlyph{{1, 2, 3, 4}, 65, 0.5f, 7.0f, 3}));
  EXPECT_EQ(m.glyphs.at(U'\u00e9').codepoint, 233u);
  EXPECT_EQ(m.glyphs.at(U'\U0001F600').codepoint, 1u);
  // The x in the list is skipped and the four numbers left fill the rect; C has only three, so its
  // rect stays zero.
  EXPECT_EQ(m.glyphs.at(U'B').rect, (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(m.glyphs.at(U'B').codepoint, 66u) << "a body ending in 'codepoint: 66}'";
  EXPECT_EQ(m.glyphs.at(U'B').flags, 0u);
  EXPECT_EQ(m.glyphs.at(U'C').rect, (std::array<float, 4>{}));
}

TEST(SdfMetadata, LaterEntryReplacesEarlierAndTableEndsWithoutBraces) {
  // "B" has no body and yields no glyph.
  auto m = parse_sdf_metadata(R"(chars: { "A": { codepoint: 1 }, "A": { codepoint: 2 }, "B" )");
  ASSERT_EQ(m.glyphs.size(), 1u);
  EXPECT_EQ(m.glyphs.at(U'A').codepoint, 2u);
}

TEST(SdfAtlas, ChannelPick) {
  const std::vector<std::uint8_t> opaque = {10, 1, 1, 255, 20, 2, 2, 255};
  EXPECT_EQ(glyph_channel_pick(opaque), (std::vector<std::uint8_t>{10, 20}));
  // One alpha below 255 switches the whole image from red to alpha, so the opaque first pixel
  // gives 255 and not 10.
  const std::vector<std::uint8_t> translucent = {10, 1, 1, 255, 20, 2, 2, 128};
  EXPECT_EQ(glyph_channel_pick(translucent), (std::vector<std::uint8_t>{255, 128}));
}

std::vector<std::uint8_t> encode_png(int w, int h, int comp, const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> out;
  // The encoder may call back more than once, so each chunk is appended. The row stride w * comp
  // means tightly packed pixels.
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(ctx);
        o->insert(o->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &out, w, h, comp, pixels.data(), w * comp);
  return out;
}

TEST(SdfAtlas, BuildsFromTextAndPng) {
  // A grey PNG has no alpha of its own, so the grey values themselves must come back, not a
  // constant 255.
  auto png = encode_png(3, 2, 1, {0, 50, 100, 150, 200, 250});
  auto a = build_sdf_atlas("ascent: 9\nchars: { \"x\": { advance_x: 2 } }", png);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->width, 3u);
  EXPECT_EQ(a->height, 2u);
  EXPECT_EQ(a->texture, (std::vector<std::uint8_t>{0, 50, 100, 150, 200, 250}));
  EXPECT_EQ(a->ascent, 9.0f);
  EXPECT_EQ(a->glyphs.at(U'x').advance_x, 2.0f);
  EXPECT_TRUE(a->pair_values.empty());
}

TEST(SdfAtlas, UndecodableImageIsAnAtlasParseError) {
  const std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5};
  auto a = build_sdf_atlas("chars: {", junk);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().starts_with("Atlas parse error: ")) << a.error();
  // The message must carry a reason after the prefix.
  EXPECT_GT(a.error().size(), std::string("Atlas parse error: ").size());
}

}  // namespace
}  // namespace tarvel::plugin_text_element
