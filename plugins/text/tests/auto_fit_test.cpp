/*
 * Tests the search for the largest font size that fits, first on its own and then through whole
 * text boxes. The early tests feed fit_font_size_search either a FitTest, which measures real
 * text, or a made-up predicate that isolates an edge of the search. The later ones call
 * fit_text_box and compare results between variants of one box. They share a fixture whose
 * FontLoader is created once for the suite, while each test gets its own segmenter.
 */
#include <gtest/gtest.h>

#include "roboto_fonts.hpp"
#include "tarvel/plugins/text/auto_fit.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;

class AutoFit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fonts_ = new FontLoader(roboto_store()); }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }
  // Fills in what FitTest needs for a plain text at base size 16.
  FitSetup setup(std::string_view text, float width, float height) {
    FitSetup s;
    s.text = text;
    s.base_font_size = 16;
    s.family = "roboto";
    const auto m = fonts_->font_metrics_em("roboto", false, false);
    // Cap height as a share of the full ascent and descent. Both are per em, so the ratio does not
    // depend on the font size.
    s.cap_ratio = m.cap_height / (m.ascent + m.descent);
    s.size_adjust = fonts_->font_size_adjust("roboto", false, false);
    s.width = width;
    s.height = height;
    return s;
  }
  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so tests must
  // not delete or replace it.
  static FontLoader* fonts_;
  tarvel::utils::text::Segmenter segmenter_;
};
FontLoader* AutoFit::fonts_ = nullptr;

TEST_F(AutoFit, FindsTheLargestFittingSizeWithinHalfAUnit) {
  struct Case {
    const char* text;
    float width, height;
  };
  const Case cases[] = {{"Quarterly planning review", 180, 90},
                        {"One two three four five six seven eight nine ten", 240, 200},
                        {"\u2022 bulleted item text\n\u2022 second", 200, 120},
                        {"short", 400, 30}};
  for (const auto& c : cases) {
    FitTest test(setup(c.text, c.width, c.height), *fonts_, segmenter_);
    auto fits = [&](float s) { return test.text_fits_at_size(s, c.width); };
    // The first argument is the upper bound and the last the lower one, so sizes from 8 to 500 are
    // searched.
    const auto size = fit_font_size_search(500, fits, 8);
    ASSERT_TRUE(size) << c.text;
    // Read before the checks below, which run the same predicate again. The limit allows 20
    // halvings and two further probes.
    EXPECT_LE(test.probes(), 22) << c.text;
    EXPECT_TRUE(fits(*size)) << c.text;
    // Together with the line above, this pins the result: it fits, and half a unit more does not,
    // so the true limit is less than half a unit away.
    EXPECT_FALSE(fits(*size + 0.5f)) << c.text << " at " << *size;
    EXPECT_GE(*size, 8);
    EXPECT_LE(*size, 500);
  }
}

TEST_F(AutoFit, EdgesOfTheSearch) {
  int probes = 0;
  // When the upper bound fits, it is the answer after a single probe.
  EXPECT_EQ(fit_font_size_search(50, [&](float) { return ++probes, true; }, 8), 50);
  EXPECT_EQ(probes, 1);
  // If not even the minimum fits, there is no size at all, as opposed to the minimum being
  // returned.
  EXPECT_EQ(fit_font_size_search(50, [](float) { return false; }, 8), std::nullopt);
  // Crossed bounds: the range is the minimum alone, never below it.
  EXPECT_EQ(fit_font_size_search(5, [](float s) { return s <= 30; }, 20), 20);
  // The upper bound of 5 is raised to the minimum even though everything fits.
  EXPECT_EQ(fit_font_size_search(5, [](float) { return true; }, 20), 20);
  // At most 20 halvings, then clamped.
  probes = 0;
  // The range is far too wide to narrow to half a unit: 20 halvings of 1e30 still leave about
  // 1e24. Only the cap on the number of steps ends this search.
  const auto wide = fit_font_size_search(1e30f, [&](float s) { return ++probes, s < 1e29f; }, 8);
  ASSERT_TRUE(wide);
  EXPECT_LE(probes, 22);
}

// A word that cannot be broken has to fit the width by itself, so the height of 1000 plays no
// part.
TEST_F(AutoFit, OneLongWordLimitsTheSize) {
  const std::string text = "Incomprehensibilities";
  FitTest test(setup(text, 120, 1000), *fonts_, segmenter_);
  const auto size = fit_font_size_search(500, [&](float s) { return test.text_fits_at_size(s, 120); }, 8);
  ASSERT_TRUE(size);
  // The word alone fills the width, though the wrapped lines would have room in height.
  EXPECT_NEAR(measure_segment(text, *size, "roboto", false, false, *fonts_, nullptr), 120.5f, 4);
}

// The box is exactly as wide as the word at size 20. The word alone fits; with the bullet in front
// it no longer does, and the height of 1000 rules out any other cause.
TEST_F(AutoFit, ABulletsFirstWordFitsWithTheMarker) {
  const std::string word = "Incomprehensible";
  const float word_width = measure_segment(word, 20, "roboto", false, false, *fonts_, nullptr);
  const std::string bulleted = "\u2022 " + word;
  FitTest plain(setup(word, word_width, 1000), *fonts_, segmenter_);
  FitTest marked(setup(bulleted, word_width, 1000), *fonts_, segmenter_);
  EXPECT_TRUE(plain.text_fits_at_size(20, word_width));
  EXPECT_FALSE(marked.text_fits_at_size(20, word_width));
}

TEST_F(AutoFit, SingleLine) {
  FitTest test(setup("Title", 100, 40), *fonts_, segmenter_);
  EXPECT_TRUE(test.single_line_fits_at_size(20));
  EXPECT_FALSE(test.single_line_fits_at_size(60));  // too wide and too tall
}

}  // namespace

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;

// One paragraph in a box that meets both conditions for fitting: shrink mode and a fixed height.
// Tests then take one of them away or change the limits.
TextBoxContent fitted_box(std::string text, float width, float height) {
  TextBoxContent c = text_box_content_new(width);
  c.blocks = {Paragraph{{TextSpan{std::move(text), {}}}}};
  c.auto_fit = AutoFitMode::ShrinkToFit;
  c.box_height = height;
  return c;
}

TEST_F(AutoFit, BoxFitOnlyForFixedHeightShrinkBoxes) {
  TextBoxContent c = fitted_box("Hello", 200, 100);
  // Shrink mode is still set, so the missing height alone is what prevents a fit.
  c.box_height.reset();
  EXPECT_FALSE(fit_text_box(c, *fonts_, segmenter_));
  c = fitted_box("", 200, 100);
  const auto m = fonts_->font_metrics_em("roboto", false, false);
  const auto empty = fit_text_box(c, *fonts_, segmenter_);
  ASSERT_TRUE(empty);
  // An empty box is sized from its height alone: 84 is the height of 100 less 16, the same margin
  // that turns 300 by 200 into 284 by 184 in the last test. The cap ratio and the font's size
  // adjustment then convert it to a font size.
  EXPECT_NEAR(empty->size, 84 * (m.cap_height / (m.ascent + m.descent)) / fonts_->font_size_adjust("roboto", false, false), 1e-3);
  // Crossed bounds never leave the minimum.
  c.min_font_size = 300;
  c.max_font_size = 20;
  EXPECT_EQ(fit_text_box(c, *fonts_, segmenter_)->size, 300);
}

TEST_F(AutoFit, NarrowerWrapsOnlyFromThreeWords) {
  // Two long words side by side in a tall box: a narrower wrap would stack them larger, but
  // two words never try it.
  TextBoxContent two = fitted_box("Overwhelming considerations", 400, 400);
  two.auto_fit_keeps_words = true;
  const auto a = fit_text_box(two, *fonts_, segmenter_);
  ASSERT_TRUE(a);
  // No wrap width means the text still wraps at the full width of the box.
  EXPECT_FALSE(a->wrap_width);
  TextBoxContent three = fitted_box("Overwhelming considerations everywhere", 400, 400);
  three.auto_fit_keeps_words = true;
  const auto b = fit_text_box(three, *fonts_, segmenter_);
  ASSERT_TRUE(b);
  TextBoxContent plain = three;
  plain.auto_fit_keeps_words = false;
  // Trying narrower wraps may only improve on the plain fit, so the size must be at least as large
  // as with the option off.
  EXPECT_GE(b->size, fit_text_box(plain, *fonts_, segmenter_)->size);
}

TEST_F(AutoFit, APresentSizeThatStillFitsStays) {
  TextBoxContent c = fitted_box("Sticky sizes keep their place", 300, 200);
  c.auto_fit_keeps_words = true;
  const auto first = fit_text_box(c, *fonts_, segmenter_);
  ASSERT_TRUE(first);
  // One more letter would let the plain search pick a smaller size; the current one still fits.
  c.base_font_size = first->size;
  // Size and wrap width of the first fit go back into the content together, as they would be when
  // a box is fitted again after an edit.
  c.auto_fit_wrap_width = first->wrap_width;
  c.blocks = {Paragraph{{TextSpan{"Sticky sizes keep their place!", {}}}}};
  const auto again = fit_text_box(c, *fonts_, segmenter_);
  ASSERT_TRUE(again);
  TextBoxContent fresh = c;
  // Only the base size is changed back, so this fit shows the size chosen without the earlier one
  // to hold on to.
  fresh.base_font_size = 16;
  const auto plain = fit_text_box(fresh, *fonts_, segmenter_);
  ASSERT_TRUE(plain);
  const auto m = fonts_->font_metrics_em("roboto", false, false);
  FitSetup s;
  const std::string text = "Sticky sizes keep their place!";
  s.text = text;
  s.family = "roboto";
  s.cap_ratio = m.cap_height / (m.ascent + m.descent);
  s.size_adjust = fonts_->font_size_adjust("roboto", false, false);
  s.width = 284;
  s.height = 184;
  FitTest test(s, *fonts_, segmenter_);
  // A first fit without its own wrap width used the full inner width.
  const float wrap = first->wrap_width.value_or(284);
  const bool still_fits = test.text_fits_at_size(first->size, wrap);
  // The expected size is worked out here instead of being fixed: the earlier size stays if it
  // still fits at its wrap width and is larger than the plain result; otherwise the plain result
  // wins.
  EXPECT_EQ(again->size, still_fits && first->size > plain->size ? first->size : plain->size);
}

}  // namespace
