/*
 * Tests reading colours from JSON, writing them as hex RGB, and joining asset paths to a base URL.
 * Most tests are tables whose rows pair an input with its expected result, and a loop feeds each
 * row to the function under test. Error texts are compared whole, so rewording a message in the
 * parser means changing the rows here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/color.hpp"
#include "tarvel/utils/net/asset_url.hpp"

namespace {

using nlohmann::json;
using tarvel::utils::parse_color;
using tarvel::utils::Rgba;

// Rows that expect an error leave color empty, and it is not compared.
struct ColorCase {
  const char* json_text;
  Rgba color;
  const char* error;  // nullptr when the colour reads
};

constexpr Rgba kWhite{1, 1, 1, 1};
constexpr Rgba kBlack{0, 0, 0, 1};
constexpr Rgba kRed{1, 0, 0, 1};

// Packed numbers are read as RRGGBB: 16711680 is 0xFF0000, hence red. 4294967295 is the largest
// 32-bit value and still reads, while one more is out of range. A number written with a fraction
// is refused even when whole, as 255.0 shows.
TEST(ParseColor, EveryForm) {
  // Leading hashes are dropped before the length is judged, yet errors quote the text as given.
  // One plus sign is accepted within a pair, so #+12345 splits into +1, 23 and 45, but ++ is not a
  // number. Object channels are neither scaled nor clamped: 255 stays 255 and -2 stays -2. A
  // missing or non-numeric colour channel reads as 0, and a missing alpha as 1.
  const ColorCase cases[] = {
      // packed numbers
      {"16777215", kWhite, nullptr},
      {"0", kBlack, nullptr},
      {"4278190080", kBlack, nullptr},  // top byte ignored
      {"4294967295", kWhite, nullptr},
      {"16711680", kRed, nullptr},
      {"65280", {0, 1, 0, 1}, nullptr},
      {"4294967296", {}, "Numeric color out of range: 4294967296"},
      {"-1", {}, "Invalid numeric color: -1"},
      {"255.0", {}, "Invalid numeric color: 255.0"},
      {"1.5e300", {}, "Invalid numeric color: 1.5e300"},
      // names
      {"\"white\"", kWhite, nullptr},
      {"\"WHITE\"", kWhite, nullptr},
      {"\"White\"", kWhite, nullptr},
      {"\"black\"", kBlack, nullptr},
      {"\"BLAC\u212A\"", kBlack, nullptr},  // the Kelvin sign lower-cases to k
      {"\"Red\"", kRed, nullptr},
      {"\"green\"", {0, 1, 0, 1}, nullptr},
      {"\"blue\"", {0, 0, 1, 1}, nullptr},
      {"\"Transparent\"", {0, 0, 0, 0}, nullptr},
      {"\" white\"", {}, "Invalid hex color:  white"},  // six bytes, so not a length error
      {"\" black \"", {}, "Invalid hex color length:  black  (expected RRGGBB or RRGGBBAA)"},
      // hex strings
      {"\"#FF0000\"", kRed, nullptr},
      {"\"ff0000\"", kRed, nullptr},
      {"\"##ff0000\"", kRed, nullptr},
      {"\"#ff000080\"", {1, 0, 0, 128.0f / 255.0f}, nullptr},
      {"\"#336699\"", {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1}, nullptr},
      {"\"#+12345\"", {0x01 / 255.0f, 0x23 / 255.0f, 0x45 / 255.0f, 1}, nullptr},
      {"\"#fff\"", {}, "Invalid hex color length: #fff (expected RRGGBB or RRGGBBAA)"},
      {"\"#\"", {}, "Invalid hex color length: # (expected RRGGBB or RRGGBBAA)"},
      {"\"\"", {}, "Invalid hex color length:  (expected RRGGBB or RRGGBBAA)"},
      {"\"#1234567\"", {}, "Invalid hex color length: #1234567 (expected RRGGBB or RRGGBBAA)"},
      {"\"#12345g\"", {}, "Invalid hex color: #12345g"},
      {"\"#-12345\"", {}, "Invalid hex color: #-12345"},
      {"\"#++1234\"", {}, "Invalid hex color: #++1234"},
      {"\"#ff 000\"", {}, "Invalid hex color: #ff 000"},
      {"\"#é0000\"", {}, "Invalid hex color: #é0000"},  // 6 bytes, not 6 digits
      // objects
      {R"({"r":1,"g":0.5})", {1, 0.5f, 0, 1}, nullptr},
      {R"({"r":255})", {255, 0, 0, 1}, nullptr},
      {R"({})", kBlack, nullptr},
      {R"({"r":"1","g":null,"b":-2,"a":0.25,"x":9})", {0, 0, -2, 0.25f}, nullptr},
      // other kinds
      {"null", {}, "Invalid color format"},
      {"true", {}, "Invalid color format"},
      {"[1,2,3]", {}, "Invalid color format"},
  };
  for (const auto& c : cases) {
    const auto got = parse_color(json::parse(c.json_text));
    if (c.error) {
      // Must stop the test here, since calling error() on a result that holds a value is
      // undefined.
      ASSERT_FALSE(got.has_value()) << c.json_text;
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << c.json_text << ": " << got.error();
      EXPECT_EQ(*got, c.color) << c.json_text;
    }
  }
  // Differs from the JSON null in the table, which is an error.
  EXPECT_EQ(parse_color(nullptr).value(), kBlack);  // property absent
}

// A peer's colour of any length: up to the bound it reads as ever, past it the error shows the
// first bytes only, whole characters, however long the text.
TEST(ParseColor, ATextPastTheBoundFailsShowingItsFirstBytes) {
  using tarvel::utils::kMaxColorTextBytes;
  // Leaves room for the six digits, so the first text is exactly kMaxColorTextBytes long.
  const std::string hashes(kMaxColorTextBytes - 6, '#');
  EXPECT_EQ(parse_color(json(hashes + "ff0000")).value(), kRed);
  const auto past = parse_color(json("#" + hashes + "ff0000"));
  ASSERT_FALSE(past.has_value());
  // One hash, kMaxColorTextBytes - 6 more and five digits make exactly the bound, so only the
  // final 0 is lost from the message.
  EXPECT_EQ(past.error(), "Invalid hex color length: " + ("#" + hashes + "ff000").substr(0, kMaxColorTextBytes) +
                              "… (expected RRGGBB or RRGGBBAA)");
  // The message must stay under twice the bound, which shows that its size does not grow with the
  // input.
  const auto huge = parse_color(json(std::string(10'000'000, 'a')));
  ASSERT_FALSE(huge.has_value());
  EXPECT_LT(huge.error().size(), 2 * kMaxColorTextBytes);
  // A character across the bound is left out whole.
  const auto cut = parse_color(json(std::string(kMaxColorTextBytes - 1, '#') + "é0000"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), "Invalid hex color length: " + std::string(kMaxColorTextBytes - 1, '#') +
                             "… (expected RRGGBB or RRGGBBAA)");
}

TEST(ResolveAssetUrl, JoinsPathsUnderTheBase) {
  using tarvel::utils::net::AssetBase;
  using tarvel::utils::net::resolve_asset_url;
  AssetBase base;
  // Both trailing slashes must go, because the expected results have a single slash between the
  // host and a relative path.
  base.set("https://cdn.example.test//");
  const std::pair<const char*, const char*> with_base[] = {
      {"/assets/fonts/fonts.json", "https://cdn.example.test/assets/fonts/fonts.json"},
      {"assets/fonts/fonts.json", "https://cdn.example.test/assets/fonts/fonts.json"},
      {"//x", "https://cdn.example.test//x"},
      {"", "https://cdn.example.test/"},
      {"https://other.test/a.png", "https://other.test/a.png"},
      {"http://other.test/a.png", "http://other.test/a.png"},
      {"HTTPS://other.test/a.png", "https://cdn.example.test/HTTPS://other.test/a.png"},
  };
  for (const auto& [in, out] : with_base) EXPECT_EQ(resolve_asset_url(in, base), out) << in;

  // With no usable base, the input comes back unchanged, with no slash added.
  AssetBase none;
  AssetBase empty;
  empty.set("");
  for (const char* in : {"/assets/a", "a", "", "HTTPS://x"}) {
    EXPECT_EQ(resolve_asset_url(in, none), in);
    EXPECT_EQ(resolve_asset_url(in, empty), in);
  }
}

TEST(ColorToHexRgb, TruncatesOrRoundsEachClampedChannel) {
  using tarvel::utils::ChannelByte;
  using tarvel::utils::color_to_hex_rgb;
  struct Case {
    tarvel::utils::Rgba color;
    const char* truncated;
    const char* rounded;
  };
  // Channels are scaled by 255 after clamping: 0.5 gives 127.5, so 7F truncated and 80 rounded.
  // The 254.4 row gives FE both ways, which tells rounding to nearest from rounding up.
  const Case cases[] = {
      {{1.0f, 0.5f, 0.0f, 1.0f}, "#FF7F00", "#FF8000"},  // 127.5
      {{2.0f, -1.0f, 0.1f, 0.3f}, "#FF0019", "#FF001A"},  // clamped; 25.5; alpha ignored
      {{0.0f, 0.2f, 254.4f / 255.0f, 1.0f}, "#0033FE", "#0033FE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(color_to_hex_rgb(c.color, ChannelByte::truncate), c.truncated);
    EXPECT_EQ(color_to_hex_rgb(c.color, ChannelByte::round), c.rounded);
  }
}

}  // namespace
