/*
 * Checks how the flat JSON of a text element becomes a TextBoxContent. Each case hands an object
 * to read_text_element_props and compares the returned value, so no world or font is involved. An
 * empty object shows the defaults, a nearly full one shows the mapping of keys to fields, and
 * unusable minimum sizes show the fallback.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/element_props.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using nlohmann::json;

TEST(ElementProps, ReadsTheKeysWithTheirDefaults) {
  const TextBoxContent d = read_text_element_props(json::object());
  EXPECT_EQ(d.box_width, 200);
  EXPECT_EQ(d.base_font_size, 16);
  EXPECT_EQ(d.min_font_size, 8);
  EXPECT_EQ(d.blocks, std::vector<TextBlock>{para("")});  // no text is one empty line
  EXPECT_TRUE(d.needs_layout);

  const TextBoxContent c = read_text_element_props(json::parse(R"({
    "width": 320, "height": 90, "fontSize": 24, "fontId": "inter", "padding": 4, "color": "#FF0000",
    "alignment": "center", "verticalAlign": "bottom", "autoFit": true, "lineHeight": 1.5,
    "resizeMode": "fixedFont", "text": "hi", "minFontSize": 10, "maxFontSize": 80, "centered": true})"));
  EXPECT_EQ(c.box_width, 320);
  EXPECT_EQ(c.box_height, 90);
  EXPECT_EQ(c.authored_base_font_size, 24);
  EXPECT_EQ(c.font_id, "inter");
  EXPECT_EQ(c.color, (Colour{1, 0, 0, 1}));
  EXPECT_EQ(c.alignment, TextAlign::Center);
  EXPECT_EQ(c.vertical_align, VerticalAlign::Bottom);
  // The key holds a boolean but the field is an enum: true selects ShrinkToFit.
  EXPECT_EQ(c.auto_fit, AutoFitMode::ShrinkToFit);
  EXPECT_EQ(c.resize_mode, ResizeMode::FixedFont);
  EXPECT_EQ(c.blocks, std::vector<TextBlock>{para("hi")});
  EXPECT_EQ(c.min_font_size, 10);
  EXPECT_TRUE(c.centered);

  // Blocks win over spans, spans over text.
  const TextBoxContent spans = read_text_element_props(json::parse(R"({"spans": [{"text": "s", "bold": true}], "text": "t"})"));
  // The lone span becomes one paragraph that keeps its bold style, and "t" is dropped rather than
  // appended.
  EXPECT_EQ(spans.blocks, std::vector<TextBlock>{para({styled("s", bold())})});
}

TEST(ElementProps, AMinimumSizeThatIsNotPositiveIsRefused) {
  // The quoted "9" is a string, not a number, so it falls back to 8 just as 0 and -4 do.
  for (const char* bad : {R"({"minFontSize": 0})", R"({"minFontSize": -4})", R"({"minFontSize": "9"})"}) {
    EXPECT_EQ(read_text_element_props(json::parse(bad)).min_font_size, 8) << bad;
  }
}

}  // namespace
