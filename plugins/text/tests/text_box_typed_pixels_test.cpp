// A text box typed into end to end on a canvas host with the default plugin
// table, drawing on headless Mesa: the text tool makes the box from pointer
// input, a double click starts the edit, the keys go through the host to the
// select tool, the frame lays the box out and draws its run from the
// generated Roboto atlases. The picture is compared with FreeType's raster of
// the typed text.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb/stb_image_write.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless_device.hpp"
#include "host_keys.hpp"
#include "roboto_fonts.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/text-element/font_config.hpp"
#include "tarvel/plugins/text-element/sdf_atlas.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/plugins/text-element/vector_atlas.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"

namespace tarvel::plugin_text {
namespace {

namespace fs = std::filesystem;
using core::Entity;

// Each Coverage holds kW * kH values, row by row, so pixel (x, y) sits at y * kW + x. At two
// pixels per unit the picture shows 240 by 60 world units, and every point the test clicks has to
// lie inside that.
constexpr std::uint32_t kW = 480, kH = 120;
constexpr float kZoom = 2.0f;  // world (0, 0) at the top-left pixel, two pixels per unit

using Coverage = std::vector<float>;  // kW × kH, 0..1

// A file that cannot be opened gives an empty string and no error here; load_roboto asserts on
// what each decoder makes of the bytes.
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

// Starts inside out, so the first inked pixel sets all four sides. A picture without ink keeps x1
// = -1 and the huge x0.
struct Box {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};
// The sides are inclusive pixel indices, and a pixel counts from half coverage up, the same limit
// iou uses.
Box box_of(const Coverage& c) {
  Box b;
  for (int y = 0; y < int(kH); ++y)
    for (int x = 0; x < int(kW); ++x)
      if (c[y * kW + x] >= 0.5f) b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
  return b;
}
// Pixels inked in both pictures over pixels inked in either: 90 shared out of 100 gives 0.9. Two
// blank pictures give 0, not 1, so a frame that drew nothing cannot pass as a match. Both must
// have the same size, since the loop runs over the first.
float iou(const Coverage& a, const Coverage& b) {
  int both = 0, either = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    both += a[i] >= 0.5f && b[i] >= 0.5f;
    either += a[i] >= 0.5f || b[i] >= 0.5f;
  }
  return either ? float(both) / float(either) : 0.0f;
}
// Ink measured in fully covered pixels. Faint edge pixels add their share here, though box_of and
// iou drop them below one half.
float total(const Coverage& c) {
  float s = 0;
  for (float v : c) s += v;
  return s;
}
void write_png(const std::string& name, const Coverage& c) {
  std::vector<std::uint8_t> px(c.size());
  // Ink is stored dark on white: coverage 1 becomes 0 and coverage 0 becomes 255. The clamp keeps
  // the result within a byte.
  for (std::size_t i = 0; i < c.size(); ++i) px[i] = std::uint8_t(255.0f - 255.0f * std::clamp(c[i], 0.0f, 1.0f));
  stbi_write_png((std::string(TARVEL_TEST_OUTPUT_DIR) + "/" + name).c_str(), kW, kH, 1, px.data(), kW);
}

// FreeType's unhinted raster of `text` at `px` pixels per em, pen from (x, baseline).
Coverage freetype_raster(std::string_view text, float px, float x, int baseline) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, (std::string(testing::kRobotoDir) + "Roboto-Regular.ttf").c_str(), 0, &face), 0);
  // The size is in 1/64 points, and at 72 dpi a point is a pixel, so 32 pixels per em is passed as
  // 2048. The zero width means the same as the height.
  FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(px * 64)), 72, 72);
  Coverage out(kW * kH, 0.0f);
  // The pen runs in 1/64 pixel through the whole loop and is never rounded to a pixel, so spacing
  // errors do not add up along the line.
  long pen = std::lround(x * 64);
  FT_UInt previous = 0;
  for (char ch : text) {
    const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<unsigned char>(ch));
    // Glyph 0 is the missing glyph, and previous is 0 at the first character, so neither takes
    // part in a kerning pair.
    if (previous && glyph) {
      FT_Vector k{};
      FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNFITTED, &k);
      pen += k.x;
    }
    previous = glyph;
    // The pen is split in two: its fraction shifts the outline before rendering, its whole pixels
    // place the bitmap below. A pen of 100 gives a shift of 36/64 and a column offset of 1. The
    // transform has to be set before FT_Load_Glyph, which applies it while rendering.
    FT_Vector delta{pen & 63, 0};
    FT_Set_Transform(face, nullptr, &delta);
    FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
    const FT_GlyphSlot g = face->glyph;
    for (unsigned r = 0; r < g->bitmap.rows; ++r)
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int ox = int(pen >> 6) + g->bitmap_left + int(col);
        // bitmap_top counts upwards from the baseline while picture rows count downwards, hence
        // the subtraction.
        const int oy = baseline - g->bitmap_top + int(r);
        if (ox < 0 || oy < 0 || ox >= int(kW) || oy >= int(kH)) continue;
        float& v = out[oy * kW + ox];
        // Bitmaps of neighbouring glyphs can overlap, so coverage is added up and capped at 1
        // instead of overwritten.
        v = std::min(1.0f, v + g->bitmap.buffer[r * g->bitmap.pitch + col] / 255.0f);
      }
    // With hinting off the advance keeps its fraction of a pixel, which the next glyph takes up in
    // its shift.
    pen += g->advance.x;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return out;
}

// Holds one canvas host, the texture it draws into and a clock that the tests drive. SetUp gives
// the host its backend first, then places the camera and loads the fonts, so the first frame
// already has all it needs to draw text.
class TypedTextPixels : public renderer::testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // code below would go on with a device that was not made.
    if (HasFatalFailure()) return;
    // Host time is the fixture's own counter, which moves only in frame(), so runs do not depend
    // on the speed of the machine.
    host.now_ms = [this] { return now; };
    host.client_ids.set_client_ordinal(3);
    host.tool_manager.register_tool(std::make_unique<renderer::tools::SelectTool>());
    auto backend = std::make_unique<renderer::GpuBackend>();
    renderer::RenderTarget target = renderer::board_offscreen_target(instance, adapter, device, queue);
    target.config.width = kW;
    target.config.height = kH;
    // Has to match the format of the colour texture made below, which is the one the frames are
    // drawn into; frame() also relies on its four bytes per pixel.
    target.config.format = gpu::TextureFormat::Rgba8Unorm;
    backend->set_target(target);
    backend->set_clear_color(1.0, 1.0, 1.0, 1.0);
    renderer::host_set_up(host, renderer::BoardLoad{nlohmann::json::object(), "none", "#FFFFFF", std::nullopt},
                          std::move(backend));
    renderer::resize_viewport(host, kW, kH, 1.0f, kW, kH);
    // Placed, not flown to, so the first pointer lands where the pictures say.
    host.camera_controller.x = kW / 2 / kZoom;
    // The camera position is the middle of the view: (120, 30) in world units, with 120 by 30
    // units visible to each side of it.
    host.camera_controller.y = kH / 2 / kZoom;
    host.camera_controller.zoom = kZoom;
    renderer::sync_camera(host);
    load_roboto();
    // RenderAttachment lets a frame draw into the texture, CopySrc lets its pixels be copied out
    // again for the comparison.
    colour = *device.create_texture({.label = "board_texture",
                                     .size = {kW, kH, 1},
                                     .format = gpu::TextureFormat::Rgba8Unorm,
                                     .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
  }

  // The configuration and the generated atlases, as the font tasks leave them.
  void load_roboto() {
    plugin_text_element::TextElementPlugin* text = nullptr;
    for (auto& p : host.render_plugins())
      if (auto* t = dynamic_cast<plugin_text_element::TextElementPlugin*>(p.get())) text = t;
    ASSERT_NE(text, nullptr);
    const fs::path assets = TARVEL_FONT_ASSETS_DIR;
    auto s = text->font_store()->borrow_mut();
    auto config = plugin_text_element::decode_font_config(read_file(assets / "fonts.json"));
    ASSERT_TRUE(config) << config.error();
    s->replace_config(std::move(*config));
    // The position in this list is the variant number the atlases are stored under: 0 regular, 1
    // bold, 2 italic, 3 bold italic. Reordering it would file a face under the wrong variant.
    static const char* stems[] = {"roboto-regular", "roboto-bold", "roboto-italic", "roboto-bolditalic"};
    for (std::uint8_t v = 0; v < 4; ++v) {
      const fs::path sdf = assets / (std::string(stems[v]) + "-sdf");
      auto atlas = plugin_text_element::build_sdf_atlas(read_file(sdf / (std::string(stems[v]) + ".js")),
                                                        read_bytes(sdf / (std::string(stems[v]) + ".png")));
      ASSERT_TRUE(atlas) << atlas.error();
      s->store_font_atlas_record({"roboto", v}, std::move(*atlas));
      const fs::path vec = assets / (std::string(stems[v]) + "-vector");
      auto va = plugin_text_element::build_vector_atlas({read_file(vec / "atlas_meta.json"),
                                                         read_bytes(vec / "curves.bin"), read_bytes(vec / "glyphs.bin"),
                                                         read_bytes(vec / "grid_info.bin"), read_bytes(vec / "grid.bin")});
      ASSERT_TRUE(va) << va.error();
      s->store_font_atlas_record_b({"roboto", v}, std::move(*va));
    }
  }

  // One board frame into the texture; the coverage of dark ink.
  Coverage frame(const std::string& name) {
    now += 16;
    renderer::host_frame_update(host, colour.create_view(), kW, kH);
    const auto bytes = read(colour);
    EXPECT_EQ(bytes.size(), std::size_t(kW) * kH * 4);
    // The expectation above does not stop the function, so a short read returns a blank picture
    // here instead of running past the end of the bytes.
    if (bytes.size() != std::size_t(kW) * kH * 4) return Coverage(kW * kH, 0.0f);
    stbi_write_png((std::string(TARVEL_TEST_OUTPUT_DIR) + "/typed_" + name + ".png").c_str(), kW, kH, 4,
                   bytes.data(), kW * 4);
    Coverage c(kW * kH);
    // The green channel stands for all three, as board and text are white and grey. White 255
    // gives 0, black gives 1, and a 0.1 grey, byte 26, gives about 0.9.
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = 1.0f - bytes[i * 4 + 1] / 255.0f;
    return c;
  }

  // Takes canvas pixels, so callers multiply world units by kZoom.
  void pointer(float x, float y, std::uint8_t count) { plugin_text::testing::host_click(host, x, y, count); }
  void key(const std::string& code, const std::string& text) { plugin_text::testing::host_key(host, code, text); }
  void type_keys(std::string_view text) { plugin_text::testing::host_type_keys(host, text); }

  // Has to stay above host, which is bound to it during construction.
  std::unique_ptr<renderer::CanvasHost> owned_host = renderer::create_canvas_host(composition::default_plugin_set());
  renderer::CanvasHost& host = *owned_host;
  gpu::Texture colour;
  double now = 1'000'000.0;
};

TEST_F(TypedTextPixels, TypedCharactersAppearAsFreeTypeDrawsThem) {
  const Coverage blank = frame("blank");
  EXPECT_LT(total(blank), 1.0f) << "a white board without a grid";

  // The text tool drops a box at world (20, 10); a double click in it starts the edit.
  renderer::host_select_tool(host, "text", nlohmann::json::object());
  pointer(20 * kZoom, 10 * kZoom, 1);
  std::vector<Entity> boxes;
  host.world.view<TextBoxContent>().each([&](Entity e, TextBoxContent&) { boxes.push_back(e); });
  ASSERT_EQ(boxes.size(), 1u);
  const Entity box = boxes[0];
  EXPECT_FLOAT_EQ(host.world.get<core::Transform>(box)->x, 20);
  EXPECT_FLOAT_EQ(host.world.get<core::Transform>(box)->y, 10);
  // The new box is selected and in editing at once: its frame and caret show, nothing else.
  EXPECT_EQ(host.tool_state().editing, std::vector<Entity>{box});
  const Coverage empty = frame("empty_box");
  EXPECT_GT(total(empty), 1.0f) << "the new box shows its frame and caret";
  pointer(40 * kZoom, 20 * kZoom, 1);
  // The second click carries count 2 at the same point, pixel (80, 40), which makes the pair a
  // double click.
  pointer(40 * kZoom, 20 * kZoom, 2);
  ASSERT_EQ(host.tool_state().editing, std::vector<Entity>{box});

  const std::string typed = "Tarvel was here";
  type_keys(typed);
  const Coverage editing = frame("editing");
  EXPECT_GT(total(editing), 300.0f) << "the glyphs show while the box is edited";
  {
    // The caret is a line child; the line renderer does not draw yet, so it is checked as data.
    const auto& links = *host.world.get<TextBoxLinks>(box);
    ASSERT_TRUE(links.caret);
    const auto* line = host.world.get<plugin_line_element::LineGeometry>(*links.caret);
    EXPECT_NE(line, nullptr);
  }
  key("Escape", "Escape");
  frame("ended");
  // World (235, 55) is pixel (470, 110), near the bottom right corner of the picture and clear of
  // the typed line. A selection frame left in the picture would count as ink and widen the bounds
  // compared below.
  pointer(235 * kZoom, 55 * kZoom, 1);  // on the empty board: the selection frame goes
  ASSERT_TRUE(host.tool_state().selection.empty());
  const Coverage drawn = frame("drawn");

  const auto* c = host.world.get<TextBoxContent>(box);
  ASSERT_TRUE(c && c->layout);
  // freetype_raster draws a single line, so a wrapped text could not be compared with it.
  ASSERT_EQ(c->layout->lines.size(), 1u);
  const auto& links = *host.world.get<TextBoxLinks>(box);
  EXPECT_FALSE(links.caret) << "no caret once the edit ended";
  const auto& line = c->layout->lines[0];
  const auto* t = host.world.get<core::Transform>(box);
  ASSERT_NE(t, nullptr);
  // The pen starts at the first caret stop of the box's own layout, so the reference shares its
  // origin and the comparison judges the glyphs and their spacing.
  const float pen_x = (t->x + line.stops.at(0).x) * kZoom;
  // The reference takes a whole pixel row as baseline, so up to half a pixel of vertical
  // difference can come from this rounding.
  const int baseline = int(std::lround((t->y + line.baseline) * kZoom));
  const Coverage want = freetype_raster(typed, c->base_font_size * kZoom, pen_x, baseline);
  // Both pictures are written before the checks, so they are there to look at when one fails.
  write_png("typed_freetype.png", want);
  write_png("typed_drawn_coverage.png", drawn);

  ASSERT_GT(total(drawn), 300.0f) << "nothing drawn";
  EXPECT_GE(iou(drawn, want), 0.85f);
  const Box a = box_of(drawn), b = box_of(want);
  EXPECT_LE(std::abs(a.x0 - b.x0), 1);
  EXPECT_LE(std::abs(a.x1 - b.x1), 2);
  EXPECT_LE(std::abs(a.y0 - b.y0), 1);
  EXPECT_LE(std::abs(a.y1 - b.y1), 1);
  // Full coverage in 0.1 grey reads as 0.9, so 1000 pixels of FreeType ink should come out near
  // 900, and 750 to 1050 passes.
  EXPECT_NEAR(total(drawn), total(want) * 0.9f, total(want) * 0.15f) << "ink of a 0.1 grey text";
}

}  // namespace
}  // namespace tarvel::plugin_text
