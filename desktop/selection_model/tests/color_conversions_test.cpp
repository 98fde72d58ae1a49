// Colour texts and the picker's HSV conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/selection_model/color_conversions.hpp"

namespace tarvel::desktop {
namespace {

TEST(ColorConversions, LenientReadingDropsEveryHashAndCountsMissingPiecesAsZero) {
  const struct {
    const char* text;
    ColorValue colour;
  } cases[] = {
      {"#ff8000", {1, 128 / 255.0f, 0, 1}},
      {"ff8000", {1, 128 / 255.0f, 0, 1}},
      {"##ff8000", {1, 128 / 255.0f, 0, 1}},
      {"#f80", {248 / 255.0f, 0, 0, 1}},
      {"xyz", {0, 0, 0, 1}},
      {"none", {0, 0, 0, 1}},
      {"", {0, 0, 0, 1}},
      {"#+f+f+f", {15 / 255.0f, 15 / 255.0f, 15 / 255.0f, 1}},
      {"#00ff00trailing", {0, 1, 0, 1}},
      {"#abЖ", {171 / 255.0f, 0, 0, 1}},  // the second range is a letter, not digits
      {"#aЖbb", {0, 0, 0, 1}},  // every range cuts the letter or runs past the end
  };
  for (const auto& c : cases) {
    // Exact comparison works because the expected channels come from the same single-precision
    // division by 255 as the results.
    EXPECT_EQ(hex_to_rgba(c.text), c.colour) << c.text;
    EXPECT_EQ(color_from_hex(c.text), c.colour) << c.text;
  }
  // 128 / 255 is about 0.50196, inside the tolerance around 0.502.
  EXPECT_NEAR(hex_to_rgba("#ff8000").g, 0.502f, 0.0005f);
}

// Blanks are trimmed before the hashes are dropped. " #a1B2c3 " therefore passes, while "# a1b2c3"
// keeps its inner blank as a seventh character and is refused.
TEST(ColorConversions, NormalisingIsStrictAndUpperCases) {
  struct Case {
    const char* text;
    const char* normal;  // none: nullptr
  };
  const std::vector<Case> cases{
      {" #a1B2c3 ", "#A1B2C3"}, {"##a1b2c3", "#A1B2C3"}, {"a1b2c3", "#A1B2C3"}, {"#ff8000", "#FF8000"},
      {"#a1b2c", nullptr}, {"#a1b2c3d", nullptr}, {"#g1b2c3", nullptr}, {"", nullptr}, {"# a1b2c3", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_hex_color(c.text), c.normal ? std::optional<std::string>(c.normal) : std::nullopt) << c.text;
}

TEST(ColorConversions, HsvBothWays) {
  // Red, green and blue each take a different branch of the maximum, and magenta takes the
  // negative hue that has to be wrapped. Black and grey have no spread between channels, so their
  // hue and saturation stay 0.
  const struct {
    const char* text;
    Hsv hsv;
  } to_hsv[] = {
      {"#FF0000", {0, 1, 1}},   {"#00FF00", {120, 1, 1}}, {"#0000FF", {240, 1, 1}},
      {"#FF00FF", {300, 1, 1}}, {"#000000", {0, 0, 0}},   {"#808080", {0, 0, 128 / 255.0f}},
  };
  for (const auto& c : to_hsv) {
    const auto hsv = hex_to_hsv(c.text);
    // The assertion ends the test here, before the lines below dereference an empty optional.
    ASSERT_TRUE(hsv.has_value()) << c.text;
    // Hue gets a wider tolerance than the other two because it is in degrees: near 300,
    // neighbouring floats are already about 0.00003 apart.
    EXPECT_NEAR(hsv->hue, c.hsv.hue, 1e-4) << c.text;
    EXPECT_NEAR(hsv->saturation, c.hsv.saturation, 1e-6) << c.text;
    EXPECT_NEAR(hsv->value, c.hsv.value, 1e-6) << c.text;
  }
  EXPECT_EQ(hex_to_hsv("#12345"), std::nullopt);

  // A full turn either way lands on red, and -60 meets 300. Hue 30 and the half value both produce
  // a channel of 127.5, which rounds up to 128 and prints as 80. With a NaN hue only the red
  // channel is free of NaN, hence pure red.
  const struct {
    float h, s, v;
    const char* hex;
  } to_hex[] = {
      {360, 1, 1, "#FF0000"}, {-360, 1, 1, "#FF0000"}, {120, 1, 1, "#00FF00"}, {0, 0, 0.5f, "#808080"},
      {300, 1, 1, "#FF00FF"}, {-60, 1, 1, "#FF00FF"},  {30, 1, 1, "#FF8000"},  {std::nanf(""), 1, 1, "#FF0000"},
  };
  for (const auto& c : to_hex) EXPECT_EQ(hsv_to_hex(c.h, c.s, c.v), c.hex) << c.h << " " << c.s << " " << c.v;
}

TEST(ColorConversions, AColourOptionIsNullOrItsFourChannels) {
  EXPECT_TRUE(color_option_to_json("none").is_null());
  EXPECT_EQ(color_option_to_json("#000000"), (nlohmann::json{{"color", {0.0, 0.0, 0.0, 1.0}}}));
  // 0x33 is 51, and 51 / 255 is 0.2 in single precision; widened to double for the JSON, it shows
  // the extra digits.
  EXPECT_EQ(color_option_to_json("#333333").dump(), R"({"color":[0.20000000298023224,0.20000000298023224,0.20000000298023224,1.0]})");
}

}  // namespace
}  // namespace tarvel::desktop
