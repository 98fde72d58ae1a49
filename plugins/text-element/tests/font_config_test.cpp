/*
 * Checks how font configuration text becomes a FontConfig, and how small helpers read the result.
 * parse_font_config takes text, while decode_font_config takes a raw body and reports bad UTF-8
 * under its own error prefix. Both give either a value or an error string. The tests of variant
 * fallback, family lookup and folder names use literals built by hand, so they don't depend on the
 * parser.
 */
#include <gtest/gtest.h>

#include "tarvel/plugins/text-element/font_config.hpp"

namespace tarvel::plugin_text_element {
namespace {

TEST(FontConfig, ReadsObjectAndArrayForms) {
  // The first font is an object and the second a positional array of id, name and variants, whose
  // own variants are an array holding just the regular stem. The null bold reads as absent, and
  // the unlisted "extra" is skipped with its nested values.
  auto c = parse_font_config(R"({"fonts":[{"id":"roboto","name":"Roboto","variants":{"regular":"r","bold":null,
      "italic":"i"},"sdf":true,"extra":[1,{"x":2}]},["mono","Mono",["m"]]],"defaultFont":"roboto"})");
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->fonts.size(), 2u);
  EXPECT_EQ(c->default_font, "roboto");
  EXPECT_EQ(c->fonts[0].variants.regular, "r");
  EXPECT_FALSE(c->fonts[0].variants.bold);
  EXPECT_EQ(c->fonts[0].variants.italic, "i");
  EXPECT_TRUE(c->fonts[0].sdf);
  EXPECT_FALSE(c->fonts[0].vector);
  EXPECT_EQ(c->fonts[1].id, "mono");
  EXPECT_EQ(c->fonts[1].variants.regular, "m");
}

TEST(FontConfig, RefusesInvalidFiles) {
  struct Case {
    const char* name;
    const char* json;
    const char* message_part;
  };
  // A whole configuration may also be a positional array of two fields, fonts and then
  // defaultFont, so three elements give "invalid length 3" and one gives "invalid length 1".
  const Case cases[] = {
      {"repeated listed key", R"({"fonts":[],"defaultFont":"a","defaultFont":"b"})", "duplicate field `defaultFont`"},
      {"repeated key deep inside", R"({"fonts":[{"id":"a","id":"b","name":"n","variants":{"regular":"r"}}],"defaultFont":"a"})",
       "fonts[0]: duplicate field `id`"},
      {"missing required", R"({"fonts":[]})", "missing field `defaultFont`"},
      {"wrong type", R"({"fonts":[],"defaultFont":5})", "defaultFont"},
      {"bool as string", R"({"fonts":[{"id":"a","name":"n","variants":{"regular":"r"},"sdf":"yes"}],"defaultFont":"a"})",
       "sdf"},
      {"regular may not be null", R"({"fonts":[{"id":"a","name":"n","variants":{"regular":null}}],"defaultFont":"a"})",
       "regular"},
      {"too many array fields", R"([[], "a", 3])", "invalid length 3"},
      {"too few array fields", R"([[]])", "invalid length 1"},
      {"trailing text", R"({"fonts":[],"defaultFont":"a"} x)", "parse error"},
      {"not an object", R"("fonts")", "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = parse_font_config(c.json);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with("Font config parse error: ")) << c.name << ": " << r.error();
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST(FontConfig, UnlistedRepeatedKeysAreSkipped) {
  // Duplicates are refused just for keys the configuration reads: "x" may repeat, whereas a second
  // defaultFont is an error.
  auto c = parse_font_config(R"({"x":1,"x":2,"fonts":[],"defaultFont":"a"})");
  ASSERT_TRUE(c) << c.error();
}

TEST(FontConfig, NestingDeeperThan127LevelsIsRefused) {
  auto nested = [](int depth) {
    // The outer object is itself one level, so a depth of 126 makes 127 levels and passes, while
    // 127 makes 128 and fails.
    return R"({"fonts":[],"defaultFont":"a","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(parse_font_config(nested(126))) << "127 levels with the outer object";
  EXPECT_FALSE(parse_font_config(nested(127)));
}

TEST(FontConfig, BodyMustBeUtf8) {
  auto r = decode_font_config("{\"fonts\":[],\"defaultFont\":\"\xff\"}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Font config UTF-8 decode error: ")) << r.error();
}

TEST(FontConfig, VariantStemsFallBackToRegular) {
  FontInfo f{"id", "Name", {"reg", std::nullopt, std::string("ita"), std::string("bi")}, false, false};
  // Stems stand in the order regular, bold, italic, bold italic, matching variants 0 to 3. Variant
  // 7 doesn't reach the bold italic stem: it takes bold if present, else regular.
  const std::pair<unsigned, const char*> cases[] = {{0, "reg"}, {1, "reg"}, {2, "ita"}, {3, "bi"}, {7, "reg"}};
  for (auto [variant, stem] : cases) EXPECT_EQ(variant_atlas_stem(f, variant), stem) << variant;
  f.variants.bold = "b";
  EXPECT_EQ(variant_atlas_stem(f, 7), "b");
}

TEST(FontConfig, FamilyLookupTakesTheFirstExactMatch) {
  FontConfig c;
  // Ids differing in case are distinct, and a repeated id resolves to its earliest entry.
  c.fonts = {{"a", "first", {"1", {}, {}, {}}, false, false}, {"A", "upper", {"2", {}, {}, {}}, false, false}, {"a", "second", {"3", {}, {}, {}}, false, false}};
  ASSERT_NE(find_font_family(c, "a"), nullptr);
  EXPECT_EQ(find_font_family(c, "a")->name, "first");
  EXPECT_EQ(find_font_family(c, "A")->name, "upper");
  EXPECT_EQ(find_font_family(c, "b"), nullptr);
}

TEST(FontConfig, SdfFileStem) {
  EXPECT_EQ(sdf_file_stem("/assets/fonts/roboto-sdf"), "roboto");
  // A last path component without the "-sdf" ending yields an empty stem, not the component
  // itself.
  EXPECT_EQ(sdf_file_stem("/assets/fonts"), "");
  EXPECT_EQ(sdf_file_stem("roboto-sdf"), "roboto");
}

}  // namespace
}  // namespace tarvel::plugin_text_element
