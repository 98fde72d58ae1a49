/*
 * Exercises the in-memory font state without any network or files. A configuration declares
 * families and variants, atlases and load statuses are filed under a family and variant key, and
 * readiness, variant choice, size factors and text widths are derived from both. Replacing the
 * configuration drops stored atlases, so it has to come before they are added. FontStore wraps
 * this state in a shared cell whose borrow rules are tested here too.
 */
#include <gtest/gtest.h>

#include "tarvel/plugins/text-element/font_loader.hpp"

namespace tarvel::plugin_text_element {
namespace {

SdfAtlas sdf(float cap, float ascent, float descent) {
  SdfAtlas a;
  a.cap_height = cap;
  a.ascent = ascent;
  a.descent = descent;
  return a;
}

// The header and the line metrics each carry an em size, and keeping them separate lets a test
// show which one a calculation divides by.
VectorAtlas vec(std::uint16_t header_em, float line_em, float ascender) {
  VectorAtlas a;
  a.meta.units_per_em = header_em;
  a.meta.line_metrics.units_per_em = line_em;
  a.meta.line_metrics.ascender = ascender;
  return a;
}

// A store whose configuration declares `variants` of "f"; loads SDF atlases of `sdf_loaded`.
FontLoader store_with(FontVariants variants, std::initializer_list<std::uint8_t> sdf_loaded) {
  FontLoader s;
  // The configuration goes in first because replace_config empties the atlas maps. No vector atlas
  // is stored here, so a family from this helper isn't ready yet.
  s.replace_config(FontConfig{{FontInfo{"f", "F", std::move(variants), false, false}}, "f"});
  for (auto v : sdf_loaded) s.store_font_atlas_record({"f", v}, sdf(1, 1, 0));
  return s;
}

TEST(FontStore, StartsEmptyAndCollectsRequestsOnce) {
  FontStore store = make_font_store();
  auto s = store->borrow_mut();
  EXPECT_EQ(s->base_path, "/assets/fonts");
  EXPECT_EQ(s->config.default_font, "roboto");
  EXPECT_FALSE(s->font_family_ready("roboto"));
  s->request_font_family("roboto");
  s->request_font_family("roboto");
  s->request_font_family("nope");
  // A family missing from the configuration is still queued, the repeated request adds nothing,
  // and the order of requests is kept.
  EXPECT_EQ(s->pending_families, (std::vector<std::string>{"roboto", "nope"}));
}

TEST(FontStore, ResolvesVariants) {
  const FontVariants all{"r", "b", "i", "bi"};
  const FontVariants regular_italic{"r", std::nullopt, "i", std::nullopt};
  struct Case {
    const char* name;
    FontVariants variants;
    std::initializer_list<std::uint8_t> loaded;
    bool bold, italic;
    std::uint8_t expected;
  };
  // Bit 0 of a variant is bold and bit 1 is italic, so bold italic is 3. It tries 3, then 1, then
  // 2, then 0, while plain bold goes from 1 straight to 0. A variant counts only if it is both
  // declared and loaded, which is why the last case ignores the stored bold atlas.
  const Case cases[] = {
      {"declared and loaded", regular_italic, {0, 2}, true, true, 2},
      {"bold alone never falls to italic", regular_italic, {0, 2}, true, false, 0},
      {"bold italic prefers bold", all, {0, 1}, true, true, 1},
      {"then italic", all, {0, 2}, true, true, 2},
      {"then regular", all, {0}, true, true, 0},
      {"exact", all, {0, 1, 2, 3}, true, true, 3},
      {"loaded but not declared", regular_italic, {0, 1}, true, false, 0},
  };
  for (const auto& c : cases) {
    FontLoader s = store_with(c.variants, c.loaded);
    EXPECT_EQ(s.resolve_font_variant("f", c.bold, c.italic), c.expected) << c.name;
  }
}

TEST(FontStore, ReadinessNeedsBothAtlasesOfEveryDeclaredVariant) {
  FontLoader s = store_with({"r", std::nullopt, "i", std::nullopt}, {0, 2});
  EXPECT_FALSE(s.font_family_ready("f"));
  s.store_font_atlas_record_b({"f", 0}, vec(1000, 1000, 800));
  // Variant 1 isn't declared, so the question is answered for variant 0, which now has both
  // atlases. Variant 2 is declared and therefore needs its own pair.
  EXPECT_TRUE(s.font_variant_ready("f", 1)) << "an undeclared variant falls back to regular";
  EXPECT_FALSE(s.font_variant_ready("f", 2));
  s.store_font_atlas_record_b({"f", 2}, vec(1000, 1000, 800));
  EXPECT_TRUE(s.font_family_ready("f"));
  EXPECT_FALSE(s.font_family_ready("g"));
  // Requesting a family that is already ready leaves the queue untouched.
  s.request_font_family("f");
  EXPECT_TRUE(s.pending_families.empty());
}

TEST(FontStore, MetricsWithoutAnAtlasAreTheDefaults) {
  FontLoader s;
  EXPECT_EQ(s.font_metrics_em("none", false, false).values(),
            (std::array<float, 8>{1.0f, 1.0f, 0.3f, -0.15f, 0.08f, 0.35f, 0.08f, 0.25f}));
}

TEST(FontStore, SizeAdjust) {
  FontLoader s = store_with({"r", {}, {}, {}}, {});
  s.store_font_atlas_record({"f", 0}, sdf(70, 90, 30));
  EXPECT_EQ(s.font_size_adjust("f", false, false), 1.0f) << "no vector atlas";
  s.store_font_atlas_record_b({"f", 0}, vec(2048, 0, 1900));
  // The SDF line height is ascent plus descent, 90 + 30 = 120. The factor is the cap height share,
  // 70 / 120 = 0.583, times the vector ascender in ems, 1900 / 2048 = 0.928, over the SDF ascent
  // share, 90 / 120 = 0.75, giving about 0.72.
  const float h = 120;
  EXPECT_FLOAT_EQ(s.font_size_adjust("f", false, false), (70 / h) * ((1900.0f / 2048) / (90 / h)))
      << "a zero em in the line metrics uses the header";
  // Storing under the same key replaces the earlier atlas, so each step below tests one changed
  // input. A ratio that can't be formed falls back to 1.
  s.store_font_atlas_record_b({"f", 0}, vec(2048, 0, 0));
  EXPECT_EQ(s.font_size_adjust("f", false, false), 1.0f) << "zero ascender";
  s.store_font_atlas_record_b({"f", 0}, vec(0, 0, 1900));
  EXPECT_EQ(s.font_size_adjust("f", false, false), 1.0f) << "both ems zero";
  s.store_font_atlas_record_b({"f", 0}, vec(1000, 2000, 1500));
  // With the header em of 1000 the ascender is 1.5 ems and the factor about 1.17. The line metrics
  // em of 2000 would halve it.
  EXPECT_FLOAT_EQ(*s.sdf_size_factor("f", 0), (70 / h) * ((1500.0f / 1000) / (90 / h))) << "always the header em";
  // The factor is looked up for exactly the given variant and is empty when that variant has no
  // atlases.
  EXPECT_FALSE(s.sdf_size_factor("f", 1));
}

TEST(FontStore, StatusesAndKeyFilters) {
  FontLoader s = store_with({"r", "b", {}, {}}, {});
  s.mark_sdf_status({"f", 0}, LoadingStatus{});
  s.mark_vector_status({"f", 0}, LoadingStatus{});
  s.mark_sdf_status({"f", 1}, FailedStatus{"Atlas parse error: x"});
  // The list has one entry per loading status and isn't deduplicated: "f" appears once for its SDF
  // atlas and once for its vector atlas. The failed bold variant doesn't count as loading.
  EXPECT_EQ(s.loading_families(), (std::vector<std::string>{"f", "f"}));
  const FontKeySet keys = {{"f", 0}, {"f", 1}};
  EXPECT_EQ(s.failed_keys(keys), (std::vector<FontKey>{{"f", 1}}));
  EXPECT_EQ(s.unready_families(keys).size(), 2u);

  s.store_font_atlas_record({"f", 0}, sdf(1, 1, 0));
  s.store_font_atlas_record_b({"f", 0}, vec(1, 1, 1));
  EXPECT_TRUE(s.loading_families().empty()) << "storing an atlas clears its status";
  s.mark_sdf_status({"f", 0}, LoadingStatus{});
  EXPECT_FALSE(s.sdf_status.contains({"f", 0})) << "a stored atlas is not asked for again";
  EXPECT_EQ(s.ready_keys({{"f", 0}}), (std::vector<FontKey>{{"f", 0}}));
}

TEST(FontStore, ReplacingTheConfigurationKeepsOnlyTheBasePath) {
  FontLoader s = store_with({"r", {}, {}, {}}, {0});
  // Each field gets a value different from its fresh state first, so that what replace_config
  // clears and what it keeps can be told apart.
  s.base_path = "/elsewhere";
  s.mark_vector_status({"f", 0}, FailedStatus{"x"});
  s.pending_families = {"f"};
  s.replace_config(FontConfig{{}, "g"});
  EXPECT_EQ(s.base_path, "/elsewhere");
  EXPECT_EQ(s.config.default_font, "g");
  EXPECT_TRUE(s.sdf_atlases.empty());
  EXPECT_TRUE(s.vector_status.empty());
  EXPECT_TRUE(s.pending_families.empty());
}

TEST(FontStore, AtlasFolders) {
  FontStore store = make_font_store();
  store->borrow_mut()->replace_config(FontConfig{{FontInfo{"roboto", "Roboto", {"Roboto-Regular", std::nullopt, std::nullopt, std::nullopt}, false, false}}, "roboto"});
  // Variant 1 has no stem of its own, so its folder is built from the regular stem. An unknown
  // family has no folder at all.
  EXPECT_EQ(sdf_atlas_base_path(store, "roboto", 1), "/assets/fonts/Roboto-Regular-sdf");
  EXPECT_EQ(vector_atlas_base_path(store, "roboto", 0), "/assets/fonts/Roboto-Regular-vector");
  EXPECT_EQ(sdf_atlas_base_path(store, "other", 0), std::nullopt);
  // Both path functions must give their borrow back before returning, or a later borrow_mut would
  // abort.
  EXPECT_FALSE(store->borrowed());
}

TEST(FontStore, PairValues) {
  SdfAtlas a;
  EXPECT_EQ(font_pair_value(a, U'A', U'V'), 0.0f);
  a.pair_values["AV"] = -0.5f;
  // The key is the UTF-8 text of the two characters in order, here a two-byte and a four-byte one.
  // Swapping the characters makes a different key, so "VA" finds nothing.
  a.pair_values["é\U0001F600"] = 2.0f;
  EXPECT_EQ(font_pair_value(a, U'A', U'V'), -0.5f);
  EXPECT_EQ(font_pair_value(a, U'é', U'\U0001F600'), 2.0f);
  EXPECT_EQ(font_pair_value(a, U'V', U'A'), 0.0f);
}

TEST(SharedCellDeathTest, ConflictingBorrowsAbort) {
  auto cell = utils::make_shared_cell<int>(1);
  // The statement runs in a child process, so the abort and its borrows leave the parent's cell
  // untouched for the checks below.
  EXPECT_DEATH(
      {
        auto shared = cell->borrow();
        auto exclusive = cell->borrow_mut();
      },
      "exclusive borrow while borrowed");
  {
    auto a = cell->borrow();
    auto b = cell->borrow();
    EXPECT_EQ(*a + *b, 2);
  }
  *cell->borrow_mut() = 5;
  EXPECT_EQ(*cell->borrow(), 5);
}

}  // namespace
}  // namespace tarvel::plugin_text_element

namespace tarvel::plugin_text_element {
namespace {

TEST(TextMeasure, AdvancesThroughTheResolvedAtlas) {
  FontLoader s;
  s.replace_config(FontConfig{{FontInfo{"f", "F", {"r", "b", {}, {}}, false, false}}, "f"});
  SdfAtlas a = sdf(10, 8, 2);
  // Horizontal advances are multiplied by the aspect: A alone is 3 * 2 = 6, A after A is (3 - 1) *
  // 2 = 4, and a space is 0.5 * 2 = 1.
  a.aspect = 2;
  a.space_advance = 0.5f;
  a.glyphs[U'A'].advance_x = 3;
  a.glyphs[U'é'].advance_x = 4;
  a.pair_values["AA"] = -1;
  // Just the bold atlas is stored, which leaves the regular style without one for the second half
  // of the test.
  s.store_font_atlas_record({"f", 1}, a);

  const TextMeasure bold = s.text_measure("f", true, false);
  // The measure points at the store's own entry, not at a copy, so it must not outlive that entry.
  ASSERT_EQ(bold.atlas, s.font_variant_entry("f", 1));
  EXPECT_EQ(bold.metrics.cap_height, 10);
  EXPECT_EQ(bold.advance(std::nullopt, U'A'), 6);
  EXPECT_EQ(bold.advance(U'A', U'A'), 4) << "pair value times aspect";
  EXPECT_EQ(bold.advance(U'A', U' '), 1);
  EXPECT_EQ(bold.advance(U'A', U'\u00A0'), 1);
  EXPECT_EQ(bold.advance(U'A', U'Z'), 0) << "no glyph, no width";
  // "AAé x": 6 + 4 + 8 + 1 + 0 atlas units, at size 20 with scale 20 / 10.
  EXPECT_EQ(bold.text_width("AAé x", 20), 2 * 19);

  const TextMeasure regular = s.text_measure("f", false, false);
  EXPECT_EQ(regular.atlas, nullptr);
  // Characters are counted, not bytes: "abcé" is five bytes but four characters, so 4 * 0.5 * 10 =
  // 20.
  EXPECT_EQ(regular.text_width("abcé", 10), 20) << "half an em per character without an atlas";
  EXPECT_EQ(regular.text_width("a\xff", 10), 10) << "a malformed byte is one character";
}

}  // namespace
}  // namespace tarvel::plugin_text_element
