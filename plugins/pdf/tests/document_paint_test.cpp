// Paint, opacity, number, url, link and data-URI readers of page SVG attributes.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "pdf_test_images.hpp"
#include "tarvel/plugins/pdf/document/paint.hpp"

namespace {

using namespace tarvel::plugin_pdf;

// The first element of a small XML text.
struct Element {
  // The document is kept beside the node because a pugixml node is a handle into its document's
  // memory and is valid only while the document lives.
  pugi::xml_document doc;
  pugi::xml_node node;
  explicit Element(const std::string& xml) {
    // gtest's ASSERT macros cannot be used in a constructor. If the text does not parse, node is a
    // null node.
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    node = doc.document_element();
  }
};

struct PaintCase {
  // An empty text stands for a missing attribute, while an empty want means that the reader found
  // no usable paint.
  std::optional<std::string> text;
  std::optional<Rgba> want;
};

class SvgPaint : public testing::TestWithParam<PaintCase> {};

TEST_P(SvgPaint, ReadsFiveNamesHexAndRgbAndNothingElse) {
  const auto& c = GetParam();
  // The view points into the parameter's own string, which gtest keeps alive for the whole test.
  const auto got = parse_svg_paint(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
  ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text.value_or("(absent)");
  if (!got) return;
  EXPECT_FLOAT_EQ(got->r, c.want->r);
  EXPECT_FLOAT_EQ(got->g, c.want->g);
  EXPECT_FLOAT_EQ(got->b, c.want->b);
  EXPECT_FLOAT_EQ(got->a, c.want->a);
}

// "none" is a result with zero alpha, unlike an unreadable paint, which lets the caller inherit.
// Names ignore case and surrounding space, but "rgb(" must be lower case. Hex takes 3, 6 or 8
// digits, not 4; a last pair of 80 means an alpha of 128/255. Components of rgb may be split by
// commas or spaces and are not clamped, so 300 becomes 300/255, above 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgPaint,
    testing::Values(PaintCase{std::nullopt, std::nullopt}, PaintCase{"none", Rgba{0, 0, 0, 0}},
                    PaintCase{"  NoNe \n", Rgba{0, 0, 0, 0}}, PaintCase{"Transparent", Rgba{0, 0, 0, 0}},
                    PaintCase{"#F00", Rgba{1, 0, 0, 1}}, PaintCase{"#ff000080", Rgba{1, 0, 0, 128 / 255.0f}},
                    PaintCase{"#00fF00", Rgba{0, 1, 0, 1}}, PaintCase{"#f000", std::nullopt},
                    PaintCase{"#12345g", std::nullopt}, PaintCase{"RED", Rgba{1, 0, 0, 1}},
                    PaintCase{"orange", std::nullopt}, PaintCase{"green", Rgba{0, 0.5f, 0, 1}},
                    PaintCase{"rgb(255, 0, 0)", Rgba{1, 0, 0, 1}}, PaintCase{"rgb(300 0 0)", Rgba{300 / 255.0f, 0, 0, 1}},
                    PaintCase{"rgb(50%, 0%, 0%)", std::nullopt}, PaintCase{"RGB(1, 2, 3)", std::nullopt},
                    PaintCase{"rgba(1, 2, 3, 1)", std::nullopt}, PaintCase{"url(#gradient)", std::nullopt},
                    PaintCase{"currentColor", std::nullopt}));

struct AttrCase {
  std::string element;
  float want;
};

class SvgOpacityAndWidth : public testing::TestWithParam<AttrCase> {};

// Each element is read by the reader its attribute names: opacity, stroke opacity or width
// (inherited width 7).
TEST_P(SvgOpacityAndWidth, ReadsLenientlyWithDefaults) {
  Element e(GetParam().element);
  float got;
  // Fill opacity is the fallback, so an element without attributes, such as a bare g, tests that
  // reader's default of 1.
  if (plain_attr(e.node, "stroke-width")) got = svg_stroke_width(e.node, 7);
  else if (plain_attr(e.node, "stroke-opacity")) got = svg_stroke_opacity(e.node);
  else got = svg_fill_opacity(e.node);
  EXPECT_FLOAT_EQ(got, GetParam().want) << GetParam().element;
}

// Fill opacity is trimmed, clamped to 0..1 and multiplied by fill-opacity. Stroke opacity is
// neither trimmed nor clamped: ' 0.5' falls back to 1, and 2 stays 2. A width that cannot be read,
// such as ' 2' or '1-2', gives the inherited 7, while the unit in '2px' is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgOpacityAndWidth,
    testing::Values(AttrCase{"<g opacity='1.5'/>", 1}, AttrCase{"<g opacity='-1'/>", 0},
                    AttrCase{"<g opacity='half'/>", 1}, AttrCase{"<g opacity=' 0.5 '/>", 0.5f},
                    AttrCase{"<g opacity='0.5' fill-opacity='0.5'/>", 0.25f}, AttrCase{"<g/>", 1},
                    AttrCase{"<path stroke-opacity=' 0.5'/>", 1}, AttrCase{"<path stroke-opacity='0.5'/>", 0.5f},
                    AttrCase{"<path stroke-opacity='2'/>", 2}, AttrCase{"<path stroke-width='2px'/>", 2},
                    AttrCase{"<path stroke-width=' 2'/>", 7}, AttrCase{"<path stroke-width='1-2'/>", 7},
                    AttrCase{"<path stroke-width='none'/>", 7}));

// The run stops at the first other character, so "1e3" reads as 1 because an exponent is not part
// of it. A leading space leaves an empty run and "." has no digit, so neither gives a number.
TEST(SvgNumber, TakesTheLeadingRunOfDigitsSignsAndPoints) {
  EXPECT_EQ(svg_number_text("12.5px"), 12.5f);
  EXPECT_EQ(svg_number_text("50%"), 50.0f);
  EXPECT_EQ(svg_number_text("1e3"), 1.0f);
  EXPECT_EQ(svg_number_text("-3"), -3.0f);
  EXPECT_EQ(svg_number_text(" 2"), std::nullopt);
  EXPECT_EQ(svg_number_text("."), std::nullopt);
}

TEST(SvgUrlRef, StripsQuotesAndHashes) {
  // Double quotes, spaces and any number of leading hashes go, but single quotes stay part of the
  // name, as the next check shows.
  for (std::string text : {"url(#clip1)", "url(clip1)", " url( \"#clip1\" ) ", "url(##clip1)"})
    EXPECT_EQ(svg_url_ref(text), "clip1") << text;
  EXPECT_EQ(svg_url_ref("url('#a')"), "'#a'");
  EXPECT_EQ(svg_url_ref("URL(#a)"), std::nullopt);
  EXPECT_EQ(svg_url_ref("#a"), std::nullopt);
  EXPECT_EQ(svg_url_ref(std::nullopt), std::nullopt);
}

TEST(SvgHref, IsFoundInAnyNamespaceWhilePlainLookupsSkipPrefixes) {
  // The link is matched by its local name under any prefix, while the plain lookup must not take
  // xlink:fill for fill. In the last element, xmlns:href declares a prefix that happens to be
  // called href, and it must not count as a link.
  Element xlink("<use xmlns:xlink='http://www.w3.org/1999/xlink' xlink:href='#g1' xlink:fill='red'/>");
  EXPECT_EQ(svg_href_attr(xlink.node), "#g1");
  EXPECT_EQ(plain_attr(xlink.node, "fill"), std::nullopt);
  Element plain("<use href='#g2'/>");
  EXPECT_EQ(svg_href_attr(plain.node), "#g2");
  Element none("<use xmlns:href='urn:x'/>");
  EXPECT_EQ(svg_href_attr(none.node), std::nullopt);
}

std::uint32_t red_or_blue(int x, int) { return x % 2 ? 0x0000FFFFu : 0xFF0000FFu; }
std::uint32_t opaque_white(int, int) { return 0xFFFFFFFFu; }
std::uint32_t mask_levels(int x, int y) {
  const std::uint32_t level = (x + 2 * y) * 85;  // 0, 85, 170, 255
  return level << 24 | level << 16 | level << 8 | 0xFF;
}

TEST(SvgDataUri, DecodesBase64BrokenByLineFeedsToRgba) {
  std::string uri = pdf_test::png_data_uri(2, 1, red_or_blue);
  // Inserting from position 30 onwards breaks the base64 text and leaves the start of the URI
  // whole. By default pugixml turns line feeds in attribute values into spaces, so the decoder has
  // to skip those.
  for (std::size_t i = 30; i < uri.size(); i += 20) uri.insert(i, "\n");
  Element e("<image href='" + uri + "'/>");
  const auto image = decode_data_uri_image(e.node);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
}

TEST(SvgDataUri, UnreadableOrOversizedPicturesGiveNoImage) {
  Element corrupt("<image href='data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAA'/>");
  EXPECT_FALSE(decode_data_uri_image(corrupt.node));
  Element no_marker("<image href='data:image/png,abc'/>");
  EXPECT_FALSE(decode_data_uri_image(no_marker.node));
  // The cap is read from the header: a picture over it is never decoded.
  const auto png = pdf_test::png_bytes(64, 64, opaque_white);
  // The cap counts pixels and is inclusive: 64 * 64 = 4096 passes at a cap of 4096 and fails at
  // 4095.
  EXPECT_TRUE(decode_image_bytes(png, 64 * 64));
  EXPECT_FALSE(decode_image_bytes(png, 64 * 64 - 1));
  // A header that claims 20,000 × 20,000 pixels over a tiny body.
  auto lying = png;
  // A PNG stores its width in bytes 16 to 19 and its height in bytes 20 to 23, high byte first.
  // The rest of the small picture stays as it was.
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t v = 20000;
    for (int k = 0; k < 4; ++k) lying[16 + 4 * i + k] = std::uint8_t(v >> (24 - 8 * k));
  }
  EXPECT_FALSE(decode_image_bytes(lying));
}

TEST(SvgImageMask, ScalesTheMaskNearestAndMultipliesAlphaByItsRed) {
  const auto mask = decode_image_bytes(pdf_test::png_bytes(2, 2, mask_levels));
  auto image = decode_image_bytes(pdf_test::png_bytes(4, 4, opaque_white));
  ASSERT_TRUE(mask && image);
  apply_image_mask(*image, *mask);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const auto* p = &image->pixels[(y * 4 + x) * 4];
      // Each mask pixel covers a 2 by 2 block, so halving x and y finds it. At (3, 0) that is mask
      // pixel (1, 0) with level 85, and 255 * 85 / 255 = 85. Colour bytes must stay as they were.
      EXPECT_EQ(p[3], (x / 2 + 2 * (y / 2)) * 85) << x << "," << y;
      EXPECT_EQ(p[0], 255);
    }
  auto untouched = *image;
  // A mask of zero width has no pixel to sample, so the image has to come back unchanged.
  apply_image_mask(untouched, DecodedImage{0, 2, {}});
  EXPECT_EQ(untouched, *image);
}

}  // namespace
