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
  FitSetup setup(std::string_view text, float width, float height) {
    FitSetup s;
    s.text = text;
    s.base_font_size = 16;
    s.family = "roboto";
    const auto m = fonts_->font_metrics_em("roboto", false, false);
    s.cap_ratio = m.cap_height / (m.ascent + m.descent);
    s.size_adjust = fonts_->font_size_adjust("roboto", false, false);
    s.width = width;
    s.height = height;
    return s;
  }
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
    const auto size = fit_font_size_search(500, fits, 8);
    ASSERT_TRUE(size) << c.text;
    EXPECT_LE(test.probes(), 22) << c.text;
    EXPECT_TRUE(fits(*size)) << c.text;
    EXPECT_FALSE(fits(*size + 0.5f)) << c.text << " at " << *size;
    EXPECT_GE(*size, 8);
    EXPECT_LE(*size, 500);
  }
}

TEST_F(AutoFit, EdgesOfTheSearch) {
  int probes = 0;
  EXPECT_EQ(fit_font_size_search(50, [&](float) { return ++probes, true; }, 8), 50);
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(fit_font_size_search(50, [](float) { return false; }, 8), std::nullopt);
  // Crossed bounds: the range is the minimum alone, never below it.
  EXPECT_EQ(fit_font_size_search(5, [](float s) { return s <= 30; }, 20), 20);
  EXPECT_EQ(fit_font_size_search(5, [](float) { return true; }, 20), 20);
  // At most 20 halvings, then clamped.
  probes = 0;
  const auto wide = fit_font_size_search(1e30f, [&](float s) { return ++probes, s < 1e29f; }, 8);
  ASSERT_TRUE(wide);
  EXPECT_LE(probes, 22);
}

TEST_F(AutoFit, OneLongWordLimitsTheSize) {
  const std::string text = "Incomprehensibilities";
  FitTest test(setup(text, 120, 1000), *fonts_, segmenter_);
  const auto size = fit_font_size_search(500, [&](float s) { return test.text_fits_at_size(s, 120); }, 8);
  ASSERT_TRUE(size);
  // The word alone fills the width, though the wrapped lines would have room in height.
  EXPECT_NEAR(measure_segment(text, *size, "roboto", false, false, *fonts_, nullptr), 120.5f, 4);
}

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
