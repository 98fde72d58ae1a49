// A text box's children drawn on headless Mesa through the host's world
// render pass, with the shape-element and text-element renderers and the
// generated Roboto atlases: the fill, a highlight, a selection and the bars of
// hidden content. The text-element renderer does not draw glyphs yet, so the
// runs are checked as children only.

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless_device.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/privacy_filter.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text-element/register.hpp"
#include "tarvel/plugins/text-element/sdf_atlas.hpp"
#include "tarvel/plugins/text-element/vector_atlas.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "text_fixtures.hpp"

namespace tarvel::plugin_text {
namespace {

namespace fs = std::filesystem;
using plugin_text_element::FontKey;
using plugin_text_element::FontLoader;
using plugin_text_element::FontStore;
using namespace tarvel::plugin_text::testing;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  const auto s = read_file(p);
  return {s.begin(), s.end()};
}

// Roboto as the font tasks would leave it: configuration and all four variants.
FontLoader generated_roboto() {
  FontLoader store;
  plugin_text_element::FontInfo info;
  info.id = "roboto";
  info.name = "Roboto";
  info.variants.regular = "Roboto-Regular";
  info.variants.bold = "Roboto-Bold";
  info.variants.italic = "Roboto-Italic";
  info.variants.bold_italic = "Roboto-BoldItalic";
  info.sdf = info.vector = true;
  store.config = plugin_text_element::FontConfig{{info}, "roboto"};
  static const char* stems[] = {"roboto-regular", "roboto-bold", "roboto-italic", "roboto-bolditalic"};
  const fs::path assets = TARVEL_FONT_ASSETS_DIR;
  for (std::uint8_t v = 0; v < 4; ++v) {
    const fs::path sdf = assets / (std::string(stems[v]) + "-sdf");
    auto atlas = plugin_text_element::build_sdf_atlas(read_file(sdf / (std::string(stems[v]) + ".js")),
                                                      read_bytes(sdf / (std::string(stems[v]) + ".png")));
    EXPECT_TRUE(atlas) << atlas.error();
    if (atlas) store.sdf_atlases.emplace(FontKey{"roboto", v}, std::move(*atlas));
    const fs::path vec = assets / (std::string(stems[v]) + "-vector");
    auto va = plugin_text_element::build_vector_atlas({read_file(vec / "atlas_meta.json"), read_bytes(vec / "curves.bin"),
                                                       read_bytes(vec / "glyphs.bin"), read_bytes(vec / "grid_info.bin"),
                                                       read_bytes(vec / "grid.bin")});
    EXPECT_TRUE(va) << va.error();
    if (va) store.vector_atlases.emplace(FontKey{"roboto", v}, std::move(*va));
  }
  return store;
}

struct Rgba8 {
  int r, g, b, a;
};

class TextBoxPixels : public renderer::testing::HeadlessTest {
 protected:
  static constexpr std::uint32_t kW = 240, kH = 120;

  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    scene::PluginSet set;
    plugin_shape_element::register_shape_element(set, {});
    plugin_text_element::register_text_element(set, {});
    renderer::host_adopt_plugin_set(host, std::move(set));
    auto backend = std::make_unique<renderer::GpuBackend>();
    renderer::RenderTarget target = renderer::board_offscreen_target(instance, adapter, device, queue);
    target.config.width = kW;
    target.config.height = kH;
    backend->set_target(target);
    backend->set_clear_color(1.0, 1.0, 1.0, 1.0);
    host.backend = std::move(backend);
    for (auto& p : host.render_plugins) {
      p->init_gpu(*host.backend->target_mut());
      p->attach_world(host.world);
    }
    auto store = get_font_loader(host.world);
    ASSERT_TRUE(store);
    fonts = *store;
    *fonts->borrow_mut() = generated_roboto();
    camera = core::Camera{float(kW), float(kH), kW / 2.0f, kH / 2.0f, 1.0f};
    colour = *device.create_texture({.label = "board_texture",
                                     .size = {kW, kH, 1},
                                     .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                     .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding});
  }

  // Lays the box out, lets the plugins take the new children and draws a frame.
  std::vector<std::uint8_t> draw(core::Entity box, const std::string& name) {
    EXPECT_TRUE(sync_textbox(host.world, box, fonts, segmenter));
    for (int pass = 0; pass < 2; ++pass) {
      (void)renderer::render_world(host, host.world, camera, host.backend->target_mut(), host.tool_state(), 1.0f);
      for (auto& p : host.render_plugins) {
        std::vector<core::Entity> entities;
        const auto& sets = host.render_caches.world.plugin_entities;
        if (auto it = sets.find(p->id()); it != sets.end()) entities.assign(it->second.begin(), it->second.end());
        p->update_world(host.world, entities);
      }
    }
    auto result = renderer::render_world(host, host.world, camera, host.backend->target_mut(), host.tool_state(), 1.0f);
    host.world.tracker() = {};
    auto frame = renderer::begin_texture_frame(host.backend->target(), colour.create_view(), kW, kH,
                                               gpu::Color{1.0, 1.0, 1.0, 1.0});
    EXPECT_TRUE(frame.has_value());
    if (!frame) return {};
    (void)renderer::merged_board_pass(host, *host.backend, *frame, result.batches, camera, host.tool_state(), 1.0f,
                                      true);
    EXPECT_TRUE(renderer::submit_frame(queue, std::move(*frame)).has_value());
    auto image = read(colour);
    const std::string path = std::string(TARVEL_TEST_OUTPUT_DIR) + "/text_box_" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), int(kW), int(kH), 4, image.data(), int(kW * 4)), 0) << path;
    return image;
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
    const core::Entity e = host.world.spawn_empty_entity();
    (void)host.world.insert(e, core::Transform{20, 20, 1, 1, 0, 0});
    (void)host.world.insert(e, std::move(c));
    return e;
  }

  renderer::CanvasHost host;
  FontStore fonts;
  utils::text::Segmenter segmenter;
  core::Camera camera;
  gpu::Texture colour;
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
  const auto& links = *host.world.get<TextBoxLinks>(box);
  ASSERT_EQ(links.runs.size(), 2u);
  ASSERT_EQ(links.highlights.size(), 1u);
  const auto& layout = *host.world.get<TextBoxContent>(box)->layout;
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
    ASSERT_TRUE(host.world.has<plugin_text_element::TextContent>(run));
  }
  EXPECT_EQ(host.world.get<plugin_text_element::TextContent>(links.runs[1])->text, "Bold");
  EXPECT_TRUE(host.world.get<plugin_text_element::TextContent>(links.runs[1])->bold);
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
  const auto& links = *host.world.get<TextBoxLinks>(box);
  ASSERT_EQ(links.selection.size(), 1u);
  ASSERT_TRUE(links.caret);
  const auto& line = host.world.get<TextBoxContent>(box)->layout->lines[0];
  const int top = 20 + int(line.baseline - line.ascent) + 1, bottom = 20 + int(line.baseline + line.descent) - 1;
  const int sel_end = 20 + int(line.stops[6].x);
  EXPECT_GT(count(px, 29, top, sel_end - 1, bottom, bluish), (sel_end - 30) * (bottom - top) / 3);
  EXPECT_EQ(count(px, sel_end + 2, top, 215, bottom, bluish), 0);  // "me" and beyond
  EXPECT_TRUE(greenish(at(px, sel_end + 10, (top + bottom) / 2)));
}

TEST_F(TextBoxPixels, HiddenContentDrawsBarsAndShowingItAgainDrawsText) {
  const core::Entity box = spawn(sample_box());
  (void)host.world.insert(box, core::EntityOwner{"someone-else"});
  host.world.resources().insert(core::PrivacyFilter{"me", true});
  const auto hidden = draw(box, "hidden");
  ASSERT_FALSE(hidden.empty());
  host.world.resources().insert(core::PrivacyFilter{"me", false});
  host.world.get_mut<TextBoxContent>(box)->needs_layout = true;
  const auto shown = draw(box, "shown_again");
  ASSERT_FALSE(shown.empty());
  const auto& line = host.world.get<TextBoxContent>(box)->layout->lines[0];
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
  const auto& links = *host.world.get<TextBoxLinks>(box);
  ASSERT_EQ(links.runs.size(), 2u);
  for (const core::Entity run : links.runs) {
    EXPECT_TRUE(host.world.has<plugin_text_element::TextContent>(run));
    EXPECT_FALSE(host.world.has<plugin_shape_element::Geometry>(run));
  }
}

}  // namespace
}  // namespace tarvel::plugin_text
