/*
 * Lays a box out with a paragraph cache, edits the text, lays it out again with the same cache and
 * compares the result with a layout made without one. The cache's reused count is checked too, so
 * a case fails both when a stale paragraph is kept and when an untouched one is laid out
 * needlessly. The fonts are shared through a static pointer, except in the test that adds a family
 * and so needs a store of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roboto_fonts.hpp"
#include "tarvel/plugins/text/layout.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;

// A box laid out again after an edit, with the paragraphs of its last layout
// offered for reuse, must come out exactly as the same box laid out afresh.
class LayoutReuse : public ::testing::Test {
 protected:
  // googletest runs this once for LayoutReuse and once for LayoutReuseEdits, one suite after the
  // other. Both use the same static pointer, so each teardown has to free it before the next setup
  // fills it again.
  static void SetUpTestSuite() { fonts_ = new FontLoader(roboto_store()); }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }
  static TextStyle big() {
    TextStyle s;
    s.font_size = 30;
    return s;
  }
  static TextStyle marked() {
    TextStyle s;
    s.bg_color = Colour{1, 1, 0, 1};
    s.underline = true;
    return s;
  }
  // Six paragraphs: wrapped, large, blank after large, marked, a list, CR LF inside.
  static TextBoxContent start() {
    // For reuse these six blocks count as seven paragraphs: five plain ones and the two list
    // items.
    TextBoxContent c = text_box_content_new(160);
    c.blocks = {para("The quick brown fox jumps over the lazy dog and keeps running"),
                para({styled("Large", big())}),
                para(""),
                para({plain("some "), styled("marked", marked()), plain(" words")}),
                bullets({item("one"), item("two")}),
                para("carriage\r\nreturn")};
    return c;
  }
  LaidOutText lay_out(const TextBoxContent& c, ParagraphLayoutCache* reuse) {
    return lay_out_text(c, *fonts_, segmenter_, nullptr, HeightRule::GrowsToText, reuse);
  }
  // Compares for equality, without a tolerance: a paragraph that moved because text was added or
  // removed above it must still get the same positions as in a fresh layout.
  static void expect_same(const LaidOutText& a, const LaidOutText& b) {
    EXPECT_EQ(a.layout, b.layout);
    EXPECT_EQ(a.runs, b.runs);
    EXPECT_EQ(a.emoji, b.emoji);
    EXPECT_EQ(a.decorations, b.decorations);
    EXPECT_EQ(a.highlights, b.highlights);
    EXPECT_EQ(a.box_height, b.box_height);
  }
  static FontLoader* fonts_;
  tarvel::utils::text::Segmenter segmenter_;
};
FontLoader* LayoutReuse::fonts_ = nullptr;

// apply is a plain function pointer, so the lambdas in the table below cannot capture anything.
struct Edit {
  const char* name;
  void (*apply)(TextBoxContent&);
  std::size_t reused;  // paragraphs of the first layout taken again
};

class LayoutReuseEdits : public LayoutReuse, public ::testing::WithParamInterface<Edit> {};

TEST_P(LayoutReuseEdits, MatchesAFreshLayoutAndReusesTheUntouchedParagraphs) {
  const Edit& edit = GetParam();
  ParagraphLayoutCache cache;
  (void)lay_out(start(), &cache);
  // An empty cache has nothing to offer; the first pass serves to fill it.
  EXPECT_EQ(cache.reused, 0u);
  TextBoxContent edited = start();
  edit.apply(edited);
  const LaidOutText reused = lay_out(edited, &cache);
  expect_same(reused, lay_out(edited, nullptr));
  EXPECT_EQ(cache.reused, edit.reused);
}

// The block must be a Paragraph, since std::get throws for another alternative. In start() that
// rules out index 4, the list.
TextSpan& span(TextBoxContent& c, std::size_t block, std::size_t i = 0) {
  return std::get<Paragraph>(c.blocks[block]).spans[i];
}

// The counts start from seven. An edit inside one paragraph leaves 6, an added paragraph or list
// item leaves all 7 old ones usable, and a change of width, colour or editing state leaves 0.
INSTANTIATE_TEST_SUITE_P(
    Edits, LayoutReuseEdits,
    ::testing::Values(
        Edit{"nothing", [](TextBoxContent&) {}, 7},
        Edit{"a letter in the wrapped paragraph", [](TextBoxContent& c) { span(c, 0).text.insert(10, "x"); }, 6},
        Edit{"a letter in the last paragraph", [](TextBoxContent& c) { span(c, 5).text += "!"; }, 6},
        // The blank paragraph keeps the size of the line before it: it is laid out again.
        Edit{"the large line made small", [](TextBoxContent& c) { span(c, 1).style = {}; }, 5},
        Edit{"a style inside a paragraph", [](TextBoxContent& c) { span(c, 3, 0).style.italic = true; }, 6},
        Edit{"a paragraph split", [](TextBoxContent& c) { c.blocks.insert(c.blocks.begin() + 1, para("new")); }, 7},
        Edit{"a paragraph removed", [](TextBoxContent& c) { c.blocks.erase(c.blocks.begin()); }, 6},
        Edit{"a list item added", [](TextBoxContent& c) { std::get<BulletList>(c.blocks[4]).items.push_back(item("three")); }, 7},
        Edit{"the width changed", [](TextBoxContent& c) { c.box_width = 170; }, 0},
        Edit{"the colour changed", [](TextBoxContent& c) { c.color = Colour{1, 0, 0, 1}; }, 0},
        Edit{"editing keeps leading spaces", [](TextBoxContent& c) { c.is_editing = true; }, 0}),
    [](const auto& info) {
      // googletest takes only letters, digits and underscores in these names. Two cases must not
      // become equal after the replacement, because duplicate names are refused.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// A family that arrives changes the widths of the text set in it.
TEST_F(LayoutReuse, AFontThatArrivesLaysTheParagraphsOutAgain) {
  FontLoader partial = roboto_store();
  TextStyle other;
  other.font_id = "other";
  TextBoxContent c = text_box_content_new(160);
  c.blocks = {para({styled("spanning a family that is not loaded", other)}), para("roboto")};
  ParagraphLayoutCache cache;
  const auto before = lay_out_text(c, partial, segmenter_, nullptr, HeightRule::GrowsToText, &cache);
  // "other" now reads Roboto's atlas.
  for (std::uint8_t v = 0; v < 4; ++v) {
    if (const auto* atlas = partial.font_variant_entry("roboto", v)) {
      partial.store_font_atlas_record({"other", v}, *atlas);
    }
  }
  const auto after = lay_out_text(c, partial, segmenter_, nullptr, HeightRule::GrowsToText, &cache);
  // The paragraph set in roboto is not reused either, although neither its text nor its family
  // changed.
  EXPECT_EQ(cache.reused, 0u);
  // The first width was measured without an atlas for the family; an equal width here would mean
  // the old measurement was kept.
  EXPECT_NE(after.runs[0].width, before.runs[0].width);
  expect_same(after, lay_out_text(c, partial, segmenter_, nullptr, HeightRule::GrowsToText, nullptr));
}

}  // namespace
