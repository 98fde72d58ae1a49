// A text box's children drawn on headless Mesa through the host's world
// render pass, with the shape-element and text-element renderers and the
// generated Roboto atlases: the fill, a highlight, the glyphs of the runs, a
// selection and the bars of hidden content.

#include <gtest/gtest.h>

#include <cstdlib>

#include "board_pixels.hpp"
#include "roboto_atlases.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/privacy_filter.hpp"
#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text-element/register.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/plugins/text/tool.hpp"
#include "tarvel/renderer/host/render_caches.hpp"
#include "text_fixtures.hpp"

namespace tarvel::plugin_text {
namespace {

using plugin_text_element::FontStore;
using namespace tarvel::plugin_text::testing;

struct Rgba8 {
  int r, g, b, a;
};

class TextBoxPixels : public renderer::testing::BoardPixelsTest {
 protected:
  static constexpr std::uint32_t kW = 240, kH = 120;

  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    scene::PluginSet set;
    plugin_shape_element::register_shape_element(set, {});
    plugin_text_element::register_text_element(set, {});
    plugin_line_element::register_line_element(set, {});
    adopt(std::move(set));
    make_board(kW, kH, gpu::TextureFormat::Rgba8UnormSrgb);
    auto store = get_font_loader(host->world);
    ASSERT_TRUE(store);
    fonts = *store;
    plugin_text_element::testing::load_generated_roboto(*fonts->borrow_mut());
    camera = core::Camera{float(kW), float(kH), kW / 2.0f, kH / 2.0f, 1.0f};
  }

  // Lays the box out, lets the plugins take the new children and draws a frame.
  std::vector<std::uint8_t> draw(core::Entity box, const std::string& name) {
    EXPECT_TRUE(sync_textbox(host->world, box, fonts, segmenter));
    for (int pass = 0; pass < 2; ++pass) {
      (void)renderer::render_world(*host, host->world, camera, host->backend()->target_mut(), host->tool_state(), 1.0f);
      for (auto& p : host->render_plugins()) {
        std::vector<core::Entity> entities;
        const auto& sets = host->render_caches().world.plugin_entities;
        if (auto it = sets.find(p->id()); it != sets.end()) entities.assign(it->second.begin(), it->second.end());
        p->update_world(host->world, entities);
      }
    }
    const auto image = frame();
    renderer::testing::write_test_png("text_box_" + name, image);
    return image.color;
  }

  static Rgba8 at(const std::vector<std::uint8_t>& px, int x, int y) {
    const std::size_t i = (std::size_t(y) * kW + std::size_t(x)) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
  // Pixels in [x0, x1) x [y0, y1) the test accepts.
  template <class Pred>
  static int count(const std::vector<std::uint8_t>& px, int x0, int y0, int x1, int y1, Pred pred) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += pred(at(px, x, y));
    return n;
  }

  core::Entity spawn(TextBoxContent c) {
    const core::Entity e = host->world.spawn_empty_entity();
    (void)host->world.insert(e, core::Transform{20, 20, 1, 1, 0, 0});
    (void)host->world.insert(e, std::move(c));
    return e;
  }

  FontStore fonts;
  utils::text::Segmenter segmenter;
};

// The box at world (20, 20), 200 wide: a light green fill, "plain " then a
// bold span on a yellow highlight.
TextBoxContent sample_box() {
  TextBoxContent c = text_box_content_new(200);
  c.fill_color = Colour{0.8f, 1.0f, 0.8f, 1.0f};
  c.base_font_size = c.authored_base_font_size = 24;
  TextStyle marked = bold();
  marked.bg_color = Colour{1.0f, 0.9f, 0.0f, 1.0f};
  c.blocks = {para({plain("plain "), styled("Bold", marked)})};
  return c;
}

// The fill (0.8, 1, 0.8) is about (231, 255, 231) in the sRGB target.
bool greenish(const Rgba8& c) { return c.g > 250 && c.r > 222 && c.r < 240 && std::abs(c.r - c.b) < 4; }
bool yellowish(const Rgba8& c) { return c.r > 235 && c.g > 200 && c.b < 80; }
bool inked(const Rgba8& c) { return c.r < 120 && c.g < 120 && c.b < 120; }

TEST_F(TextBoxPixels, FillHighlightAndRunsDraw) {
  const core::Entity box = spawn(sample_box());
  const auto px = draw(box, "fill_highlight_runs");
  ASSERT_FALSE(px.empty());
  const auto& links = *host->world.get<TextBoxLinks>(box);
  ASSERT_EQ(links.runs.size(), 2u);
  ASSERT_EQ(links.highlights.size(), 1u);
  const auto& layout = *host->world.get<TextBoxContent>(box)->layout;
  const auto& line = layout.lines[0];
  const int top = 20 + int(line.baseline - line.ascent), bottom = 20 + int(line.baseline + line.descent);
  // The fill: the box's corners and the padding around the text.
  EXPECT_TRUE(greenish(at(px, 23, 23)));
  EXPECT_TRUE(greenish(at(px, 215, int(20 + layout.content_height) - 3)));
  EXPECT_FALSE(greenish(at(px, 10, 10)));  // outside the box: the white board
  // The highlight lies behind the bold run, from where "plain " ends.
  const float split = line.stops[6].x;
  const int hx0 = 20 + int(split) + 1, hx1 = 20 + int(line.stops.back().x + line.stops.back().advance) - 1;
  // The bold glyphs are drawn over it, so most of it, not all, stays yellow; the rest is ink.
  const int area = (hx1 - hx0) * (bottom - top - 2);
  EXPECT_GT(count(px, hx0, top + 1, hx1, bottom - 1, yellowish), area / 2);
  EXPECT_GT(count(px, hx0, top + 1, hx1, bottom - 1, inked), area / 10);
  EXPECT_EQ(count(px, 28, top, 20 + int(split) - 1, bottom, yellowish), 0);
  EXPECT_EQ(count(px, hx1 + 3, top, 215, bottom, yellowish), 0);
  // Both runs are text children of the box.
  for (const core::Entity run : links.runs) {
    ASSERT_TRUE(host->world.has<plugin_text_element::TextContent>(run));
  }
  EXPECT_EQ(host->world.get<plugin_text_element::TextContent>(links.runs[1])->text, "Bold");
  EXPECT_TRUE(host->world.get<plugin_text_element::TextContent>(links.runs[1])->bold);
}

// The selection tint (0.26, 0.52, 0.96, 0.3) over the fill.
bool bluish(const Rgba8& c) { return c.b - c.r > 15 && c.r < 222; }

TEST_F(TextBoxPixels, SelectionTintsTheSelectedGraphemesOnly) {
  TextBoxContent c = sample_box();
  c.highlight_rects.clear();
  c.blocks = {para("select me")};
  c.is_editing = true;
  c.anchor = {0, true};
  c.caret = {6, true};  // "select"
  const core::Entity box = spawn(c);
  const auto px = draw(box, "selection");
  ASSERT_FALSE(px.empty());
  const auto& links = *host->world.get<TextBoxLinks>(box);
  ASSERT_EQ(links.selection.size(), 1u);
  ASSERT_TRUE(links.caret);
  const auto& line = host->world.get<TextBoxContent>(box)->layout->lines[0];
  const int top = 20 + int(line.baseline - line.ascent) + 1, bottom = 20 + int(line.baseline + line.descent) - 1;
  const int sel_end = 20 + int(line.stops[6].x);
  EXPECT_GT(count(px, 29, top, sel_end - 1, bottom, bluish), (sel_end - 30) * (bottom - top) / 3);
  EXPECT_EQ(count(px, sel_end + 2, top, 215, bottom, bluish), 0);  // "me" and beyond
  EXPECT_TRUE(greenish(at(px, sel_end + 10, (top + bottom) / 2)));
}

TEST_F(TextBoxPixels, HiddenContentDrawsBarsAndShowingItAgainDrawsText) {
  const core::Entity box = spawn(sample_box());
  (void)host->world.insert(box, core::EntityOwner{"someone-else"});
  host->world.resources().insert(core::PrivacyFilter{"me", true});
  const auto hidden = draw(box, "hidden");
  ASSERT_FALSE(hidden.empty());
  host->world.resources().insert(core::PrivacyFilter{"me", false});
  host->world.get_mut<TextBoxContent>(box)->needs_layout = true;
  const auto shown = draw(box, "shown_again");
  ASSERT_FALSE(shown.empty());
  const auto& line = host->world.get<TextBoxContent>(box)->layout->lines[0];
  const int top = 20 + int(line.baseline - line.ascent), bottom = 20 + int(line.baseline + line.descent);
  // The bar (0.75, 0.75, 0.75, 0.6) greys the fill; no highlight shows.
  auto grey = [](const Rgba8& c) { return c.g < 248 && c.g > 200 && std::abs(c.r - c.b) < 6; };
  const float trimmed = line.trimmed_width;
  EXPECT_GT(count(hidden, 32, top + 4, 20 + int(line.x + trimmed) - 4, bottom - 4, grey), 100);
  EXPECT_EQ(count(hidden, 20 + int(line.x + trimmed) + 3, top, 215, bottom, grey), 0);
  EXPECT_EQ(count(hidden, 30, top, 215, bottom, yellowish), 0);
  // Shown again, only the glyphs' antialiased edges are grey, far fewer pixels than the bars.
  EXPECT_LT(count(shown, 30, top, 215, bottom, grey) * 4, count(hidden, 30, top, 215, bottom, grey));
  EXPECT_GT(count(shown, 30, top, 215, bottom, yellowish), 100);
  const auto& links = *host->world.get<TextBoxLinks>(box);
  ASSERT_EQ(links.runs.size(), 2u);
  for (const core::Entity run : links.runs) {
    EXPECT_TRUE(host->world.has<plugin_text_element::TextContent>(run));
    EXPECT_FALSE(host->world.has<plugin_shape_element::Geometry>(run));
  }
}

// The caret and the underline are connector lines, children of the box.
TEST_F(TextBoxPixels, CaretAndUnderlineDrawAndTheCaretHidesInItsOffPhase) {
  TextBoxContent c = sample_box();
  c.highlight_rects.clear();
  TextStyle under;
  under.underline = true;
  c.blocks = {para({plain("plain "), styled("under", under)})};
  c.is_editing = true;
  c.anchor = {3, true};
  c.caret = {3, true};
  const core::Entity box = spawn(c);
  const auto px = draw(box, "caret_underline");
  ASSERT_FALSE(px.empty());
  const auto& links = *host->world.get<TextBoxLinks>(box);
  ASSERT_TRUE(links.caret);
  ASSERT_FALSE(links.decorations.empty());
  const auto& line = host->world.get<TextBoxContent>(box)->layout->lines[0];
  const int top = 20 + int(line.baseline - line.ascent), bottom = 20 + int(line.baseline + line.descent);
  const int caret_x = 20 + int(std::lround(line.stops[3].x));
  // A column of ink at the caret, from the line's top to its bottom, between the glyphs.
  const int caret_ink = count(px, caret_x - 1, top + 2, caret_x + 2, bottom - 2, inked);
  EXPECT_GT(caret_ink, (bottom - top - 4) * 2 / 3);
  // The underline: a row of ink under "under" only, below the baseline.
  const int u0 = 20 + int(line.stops[6].x) + 2, u1 = 20 + int(line.stops.back().x + line.stops.back().advance) - 2;
  const int base = 20 + int(line.baseline);
  // Thinner than the glyph stems, so only darker than the fill, not as dark as ink.
  auto shaded = [](const Rgba8& c) { return c.g < 200; };
  const int under_ink = count(px, u0, base + 1, u1, bottom, shaded);
  EXPECT_GT(under_ink, (u1 - u0) * 2 / 3);
  // "n " has none (left of it are the p's descender and the caret).
  EXPECT_EQ(count(px, 20 + int(line.stops[4].x) + 1, base + 1, 20 + int(line.stops[6].x) - 1, bottom, shaded), 0);

  // The off phase: visibility 0 hides the caret, the underline stays.
  auto* geometry = host->world.get_mut<plugin_line_element::LineGeometry>(*links.caret);
  ASSERT_NE(geometry, nullptr);
  geometry->visibility = 0.0f;
  host->world.tracker().mark_changed<plugin_line_element::LineGeometry>(*links.caret);
  const auto hidden = frame();
  renderer::testing::write_test_png("text_box_caret_hidden", hidden);
  EXPECT_LT(count(hidden.color, caret_x - 1, top + 2, caret_x + 2, bottom - 2, inked), caret_ink / 3);
  EXPECT_EQ(count(hidden.color, u0, base + 1, u1, bottom, shaded), under_ink);
}

TEST_F(TextBoxPixels, TheTextToolPreviewIsDrawn) {
  TextTool tool;
  core::InputState input;
  core::ToolContext ctx{host->world, input, {}, host->tool_state()};
  input.world_position = {30, 30};
  core::PointerDown press;
  (void)tool.handle_input(ctx, press);
  input.world_position = {200, 90};
  input.pressed_buttons.insert(0);
  (void)tool.handle_input(ctx, core::PointerMove{});
  ASSERT_NE(host->tool_state().named<core::PolylinePreview>(core::kPolylinePreviewState), nullptr);
  const auto image = frame();
  renderer::testing::write_test_png("text_tool_preview", image);
  auto blue = [](const Rgba8& c) { return c.b > 200 && c.r < 180; };
  EXPECT_GE(count(image.color, 40, 29, 190, 32, blue), 150 * 2);  // the top side, 2 units thick
  EXPECT_GE(count(image.color, 29, 40, 32, 80, blue), 40 * 2);    // the left side
  EXPECT_EQ(count(image.color, 40, 40, 190, 80, blue), 0);         // nothing inside
}

}  // namespace
}  // namespace tarvel::plugin_text
