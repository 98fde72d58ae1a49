// Text elements drawn through the canvas host's own render path (render_world, then the merged
// board pass) on headless Mesa, from the generated Roboto atlases, compared with FreeType's
// raster of the same text.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb/stb_image_write.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless_device.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text-element/register.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/plugins/text-element/vector_program.hpp"
#include "tarvel/plugins/text-element/vector_renderer.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::plugin_text_element {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kW = 320, kH = 120;
const fs::path kAssets = TARVEL_FONT_ASSETS_DIR;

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

using Coverage = std::vector<float>;  // kW × kH, 0..1

struct Box {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};
Box box_of(const Coverage& c) {
  Box b;
  for (int y = 0; y < static_cast<int>(kH); ++y)
    for (int x = 0; x < static_cast<int>(kW); ++x)
      if (c[y * kW + x] >= 0.5f) b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
  return b;
}
float iou(const Coverage& a, const Coverage& b) {
  int both = 0, either = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    both += a[i] >= 0.5f && b[i] >= 0.5f;
    either += a[i] >= 0.5f || b[i] >= 0.5f;
  }
  return either ? static_cast<float>(both) / static_cast<float>(either) : 0.0f;
}
float total(const Coverage& c) {
  float s = 0;
  for (float v : c) s += v;
  return s;
}
void write_png(const std::string& name, const Coverage& c) {
  std::vector<std::uint8_t> px(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) px[i] = static_cast<std::uint8_t>(255.0f - 255.0f * std::clamp(c[i], 0.0f, 1.0f));
  stbi_write_png((std::string(TARVEL_TEST_OUTPUT_DIR) + "/" + name).c_str(), kW, kH, 1, px.data(), kW);
}

// FreeType's unhinted raster of `text` at `px` pixels per em, pen from (x, baseline).
Coverage freetype_raster(std::string_view text, float px, float x, int baseline) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, TARVEL_ROBOTO_REGULAR, 0, &face), 0);
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(px * 64)), 72, 72);
  Coverage out(kW * kH, 0.0f);
  long pen = std::lround(x * 64);
  for (char ch : text) {
    FT_Vector delta{pen & 63, 0};
    FT_Set_Transform(face, nullptr, &delta);
    FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
    const FT_GlyphSlot g = face->glyph;
    for (unsigned r = 0; r < g->bitmap.rows; ++r)
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int ox = static_cast<int>(pen >> 6) + g->bitmap_left + static_cast<int>(col);
        const int oy = baseline - g->bitmap_top + static_cast<int>(r);
        if (ox < 0 || oy < 0 || ox >= static_cast<int>(kW) || oy >= static_cast<int>(kH)) continue;
        float& v = out[oy * kW + ox];
        v = std::min(1.0f, v + g->bitmap.buffer[r * g->bitmap.pitch + col] / 255.0f);
      }
    pen += g->advance.x;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return out;
}

// A canvas host whose one render plugin is the text element plugin, drawing into an offscreen
// Rgba8Unorm texture (white board), with Roboto's atlases already in the font store.
class TextBoard : public renderer::testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
  }

  void make_board(std::uint8_t backend_kind) {
    scene::PluginSet set;
    auto descriptor = make_descriptor();
    descriptor->register_behaviors(set);
    set.plugins.by_id.emplace(std::string(kPluginId), std::move(descriptor));
    renderer::host_adopt_plugin_set(*owned, std::move(set));
    auto made = std::make_unique<TextElementPlugin>();
    plugin = made.get();
    owned->render_plugins.clear();
    owned->render_plugins.push_back(std::move(made));
    owned->render_plugin_index[std::string(kPluginId)] = 0;
    auto b = std::make_unique<renderer::GpuBackend>();
    renderer::RenderTarget target = renderer::board_offscreen_target(instance, adapter, device, queue);
    target.config.width = kW;
    target.config.height = kH;
    target.config.format = gpu::TextureFormat::Rgba8Unorm;
    target.backend_kind = backend_kind;
    b->set_target(target);
    b->set_clear_color(1.0, 1.0, 1.0, 1.0);
    owned->backend = std::move(b);
    plugin->init_gpu(*owned->backend->target_mut());
    plugin->attach_world(owned->world);
    camera = core::Camera{float(kW), float(kH), kW / 2.0f, kH / 2.0f, 1.0f};
    colour = *device.create_texture({.label = "board_texture",
                                     .size = {kW, kH, 1},
                                     .format = gpu::TextureFormat::Rgba8Unorm,
                                     .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
    auto s = plugin->font_store()->borrow_mut();
    auto config = decode_font_config(read_file(kAssets / "fonts.json"));
    ASSERT_TRUE(config) << config.error();
    s->replace_config(std::move(*config));
    s->config_loaded = true;
    static const char* stems[] = {"roboto-regular", "roboto-bold", "roboto-italic", "roboto-bolditalic"};
    for (std::uint8_t v = 0; v < 4; ++v) {
      const fs::path sdf = kAssets / (std::string(stems[v]) + "-sdf");
      auto atlas = build_sdf_atlas(read_file(sdf / (std::string(stems[v]) + ".js")),
                                   read_bytes(sdf / (std::string(stems[v]) + ".png")));
      ASSERT_TRUE(atlas) << atlas.error();
      s->store_font_atlas_record({"roboto", v}, std::move(*atlas));
      const fs::path vec = kAssets / (std::string(stems[v]) + "-vector");
      const auto meta = read_file(vec / "atlas_meta.json");
      const auto curves = read_bytes(vec / "curves.bin"), glyphs = read_bytes(vec / "glyphs.bin"),
                 info = read_bytes(vec / "grid_info.bin"), grid = read_bytes(vec / "grid.bin");
      auto va = build_vector_atlas({meta, curves, glyphs, info, grid});
      ASSERT_TRUE(va) << va.error();
      s->store_font_atlas_record_b({"roboto", v}, std::move(*va));
    }
  }

  // A text with its baseline at (x, y).
  Entity text(std::string s, float size, float x, float y) {
    const Entity e = owned->world.spawn_empty_entity();
    TextContent c = text_content_new(std::move(s), size);
    c.font_family = "roboto";
    (void)owned->world.insert(e, std::move(c));
    (void)owned->world.insert(e, core::Transform{x, y});
    return e;
  }

  // One frame as the loop runs it: update, render_world, the board pass; coverage of black ink.
  Coverage frame() {
    std::vector<Entity> texts;
    owned->world.view<TextContent>().each([&](Entity e, TextContent&) { texts.push_back(e); });
    plugin->update_world(owned->world, texts);
    auto result = renderer::render_world(*owned, owned->world, camera, owned->backend->target_mut(), owned->tool_state(), 1.0f);
    owned->world.tracker() = {};
    auto f = renderer::begin_texture_frame(owned->backend->target(), colour.create_view(), kW, kH, {1.0, 1.0, 1.0, 1.0});
    EXPECT_TRUE(f.has_value());
    if (!f) return {};
    draw_calls = renderer::merged_board_pass(*owned, *owned->backend, *f, result.batches, camera, owned->tool_state(), 1.0f, true);
    EXPECT_TRUE(renderer::submit_frame(queue, std::move(*f)).has_value());
    const auto bytes = read(colour);
    Coverage c(kW * kH);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = 1.0f - bytes[i * 4 + 1] / 255.0f;
    return c;
  }

  std::unique_ptr<renderer::CanvasHost> owned = std::make_unique<renderer::CanvasHost>();
  TextElementPlugin* plugin = nullptr;
  core::Camera camera;
  gpu::Texture colour;
  std::uint32_t draw_calls = 0;
};

TEST_F(TextBoard, VectorAbcAt80PxMatchesFreeTypeOnBothBackends) {
  const float x = 10.0f;
  const int baseline = 90;
  const Coverage want = freetype_raster("abc", 80.0f, x, baseline);
  write_png("vector_abc_freetype.png", want);
  Coverage drawn[2];
  for (std::uint8_t backend : {0, 1}) {
    SCOPED_TRACE(int(backend));
    owned = std::make_unique<renderer::CanvasHost>();
    make_board(backend);
    const Entity e = text("abc", 80.0f, x, static_cast<float>(baseline));
    drawn[backend] = frame();
    write_png(backend == 0 ? "vector_abc_storage.png" : "vector_abc_datatex.png", drawn[backend]);
    EXPECT_EQ(plugin->render_paths.at(e), kVectorPath);
    ASSERT_GT(total(drawn[backend]), 500.0f) << "nothing drawn";
    EXPECT_GE(iou(drawn[backend], want), 0.9f);
    const Box a = box_of(drawn[backend]), b = box_of(want);
    EXPECT_LE(std::abs(a.x0 - b.x0), 1);
    EXPECT_LE(std::abs(a.x1 - b.x1), 1);
    EXPECT_LE(std::abs(a.y0 - b.y0), 1);
    EXPECT_LE(std::abs(a.y1 - b.y1), 1);
  }
  float worst = 0;
  for (std::size_t i = 0; i < drawn[0].size(); ++i) worst = std::max(worst, std::abs(drawn[0][i] - drawn[1][i]));
  EXPECT_LE(worst, 1.0f / 255.0f + 1e-6f) << "storage buffers and data textures draw the same pixels";
}

// Zooming across an on-screen size of 50 moves the element from the SDF to the vector renderer:
// the host asks for it again through the render-path changes and the picture scales with the zoom.
TEST_F(TextBoard, ZoomingAcross50PxSwitchesRendererInPixels) {
  make_board(0);
  const Entity e = text("abc", 40.0f, 10.0f, 50.0f);
  camera = core::Camera{float(kW), float(kH), 60.0f, 40.0f, 1.0f};
  const Coverage sdf = frame();
  write_png("switch_sdf_zoom1.png", sdf);
  EXPECT_EQ(plugin->render_paths.at(e), kSdfPath);
  EXPECT_GT(plugin->sdf_renderer->batches.at({"roboto", 0}).vertices.size(), 0u);
  camera.zoom = 49.99f / 40.0f;
  (void)frame();
  EXPECT_EQ(plugin->render_paths.at(e), kSdfPath) << "49.99 px stays SDF";
  camera.zoom = 1.25f;  // exactly 50 px on screen
  const Coverage vec = frame();
  write_png("switch_vector_zoom125.png", vec);
  EXPECT_EQ(plugin->render_paths.at(e), kVectorPath);
  EXPECT_EQ(plugin->vector_renderer->batches.at({"roboto", 0}).instances.size(), 3u);
  EXPECT_FALSE(plugin->sdf_renderer->runs.contains(e)) << "forgotten by the SDF renderer";
  // Ink grows with the square of the zoom; the two renderers agree on the glyphs' size.
  EXPECT_NEAR(total(vec) / total(sdf), 1.25f * 1.25f, 0.12f);
  const Box a = box_of(sdf), b = box_of(vec);
  // Both boxes around the camera centre (60, 40) at the screen centre (160, 60).
  auto screen = [&](float wx, float z) { return (wx - 60.0f) * z + 160.0f; };
  EXPECT_NEAR(b.x0, screen((a.x0 - 160.0f) / 1.0f + 60.0f, 1.25f), 2.0f);
  EXPECT_NEAR(b.x1, screen((a.x1 - 160.0f) / 1.0f + 60.0f, 1.25f), 2.0f);
}

// Moving an element without editing it rewrites only its element transform: no batch is
// rebuilt, and its glyphs move on screen by the distance moved.
TEST_F(TextBoard, MovingAnElementWritesOnlyItsTransformRecord) {
  make_board(1);  // texture transforms: 1 row up to 1,024 records
  const Entity e = text("abc", 80.0f, 10.0f, 90.0f);
  const Coverage before = frame();
  auto& batch = plugin->vector_renderer->batches.at({"roboto", 0});
  const auto instances = batch.instances;
  const gpu::Buffer buffer = batch.instance_buffer;
  const std::uint32_t slot = plugin->vector_renderer->element_slots.at(e);
  owned->world.get_mut<core::Transform>(e)->x += 100.0f;
  owned->world.tracker().mark_changed<core::Transform>(e);
  const Coverage after = frame();
  write_png("moved_by_100.png", after);
  EXPECT_EQ(batch.instances, instances);
  EXPECT_TRUE(batch.instance_buffer == buffer);
  EXPECT_FALSE(plugin->vector_renderer->layout_dirty);
  EXPECT_EQ(plugin->vector_renderer->transforms.transforms.at(slot).offset[0], 110.0f);
  const Box a = box_of(before), b = box_of(after);
  EXPECT_EQ(b.x0 - a.x0, 100);
  EXPECT_EQ(b.y0, a.y0);
  EXPECT_NEAR(total(after), total(before), total(before) * 0.01f);
}

// 300 vector glyphs need a buffer of 600 instances; the grid of 500 texels (2,000 bytes a row)
// is uploaded with rows padded to 2,048 bytes, and the glyphs it serves are drawn whole.
TEST_F(TextBoard, InstanceBufferGrowsToTwiceTheNeed) {
  make_board(0);
  (void)text(std::string(300, 'l'), 60.0f, 0.0f, 80.0f);
  (void)frame();
  const auto& batch = plugin->vector_renderer->batches.at({"roboto", 0});
  EXPECT_EQ(batch.instances.size(), 300u);
  EXPECT_EQ(batch.instance_capacity, 600u);
  EXPECT_EQ(batch.grid_width, 500u);
}

// The program's fixture cases on real glyphs: a glyph index with a fraction of .5 draws its quad
// solid (a line bar), half alpha halves the coverage, a transparent colour draws nothing.
TEST_F(TextBoard, LineGlyphsAndAlphaChangeCoverageAsTheyShould) {
  make_board(0);
  const Entity e = text("o", 80.0f, 20.0f, 90.0f);
  const Coverage plain = frame();
  ASSERT_GT(total(plain), 500.0f);
  auto& batch = plugin->vector_renderer->batches.at({"roboto", 0});
  ASSERT_EQ(batch.instances.size(), 1u);
  const VectorGlyphInstance glyph = batch.instances[0];

  auto with_instance = [&](VectorGlyphInstance changed) {
    ASSERT_TRUE(queue.write_buffer(batch.instance_buffer, 0, std::as_bytes(std::span(&changed, 1))).has_value());
  };
  VectorGlyphInstance bar = glyph;
  bar.glyph_index += 0.5f;
  with_instance(bar);
  owned->world.tracker().mark_changed<TextContent>(e);  // the host draws the element again
  const Coverage solid = frame();
  write_png("vector_line_glyph.png", solid);
  const float quad = glyph.size[0] * glyph.size[1];
  EXPECT_NEAR(total(solid), quad, quad * 0.03f) << "index n.5 fills the glyph's quad";
  EXPECT_GT(total(solid), total(plain) * 1.5f);
  with_instance(glyph);

  owned->world.get_mut<TextContent>(e)->color[3] = 0.5f;
  owned->world.tracker().mark_changed<TextContent>(e);
  const Coverage half = frame();
  EXPECT_NEAR(total(half), total(plain) / 2, total(plain) * 0.02f);
  owned->world.get_mut<TextContent>(e)->color[3] = 0.0f;
  owned->world.tracker().mark_changed<TextContent>(e);
  EXPECT_LT(total(frame()), 1.0f);
}

// SDF text through the host path: 24 px "abc" against FreeType at the size asked for.
TEST_F(TextBoard, SdfAbcAt24PxMatchesFreeType) {
  make_board(0);
  const Entity e = text("abc", 24.0f, 10.0f, 40.0f);
  const Coverage drawn = frame();
  write_png("host_sdf_abc.png", drawn);
  EXPECT_EQ(plugin->render_paths.at(e), kSdfPath);
  const Coverage want = freetype_raster("abc", 24.0f, 10.0f, 40);
  EXPECT_GE(iou(drawn, want), 0.9f);
  const Box a = box_of(drawn), b = box_of(want);
  EXPECT_LE(std::abs(a.x0 - b.x0), 1);
  EXPECT_LE(std::abs(a.x1 - b.x1), 1);
  EXPECT_LE(std::abs(a.y0 - b.y0), 1);
  EXPECT_LE(std::abs(a.y1 - b.y1), 1);
}

// A text under a parent that clips its children is drawn with the stencil-test pipelines at
// reference 1: on a board whose stencil holds 0 it leaves no ink; moved out of the parent it
// is drawn again.
TEST_F(TextBoard, ClippedChildDrawsOnlyWhereTheStencilAllows) {
  make_board(0);
  const Entity parent = owned->world.spawn_empty_entity();
  (void)owned->world.insert(parent, core::Transform{0.0f, 0.0f});
  (void)owned->world.insert(parent, core::ClipChildren{});
  (void)owned->world.insert(parent, core::BoundingBox{0, 0, float(kW), float(kH)});
  const Entity child = text("abc", 80.0f, 10.0f, 90.0f);
  (void)owned->world.insert(child, core::Parent{parent});
  const Coverage clipped = frame();
  EXPECT_TRUE(plugin->clipped.contains(child));
  EXPECT_GE(draw_calls, 1u) << "the clipped vector phase ran";
  EXPECT_LT(total(clipped), 1.0f) << "stencil 0 everywhere: nothing passes reference 1";
  (void)owned->world.remove<core::Parent>(child);
  owned->world.tracker().mark_changed<core::Transform>(child);
  const Coverage free = frame();
  EXPECT_FALSE(plugin->clipped.contains(child));
  EXPECT_GT(total(free), 500.0f);
}

// A variant whose atlases failed to load is settled: its text is laid out at once through the
// batch fallbacks (Regular with a synthetic slant) and does not wait for the font every frame.
TEST_F(TextBoard, TextOfAFailedVariantIsDrawnWithTheFallback) {
  make_board(0);
  {
    auto s = plugin->font_store()->borrow_mut();
    s->sdf_atlases.erase({"roboto", 2});
    s->vector_atlases.erase({"roboto", 2});
    s->mark_sdf_status({"roboto", 2}, FailedStatus{"HTTP error: 503 Service Unavailable"});
    s->mark_vector_status({"roboto", 2}, FailedStatus{"HTTP error: 503 Service Unavailable"});
  }
  const Entity e = text("abc", 80.0f, 10.0f, 90.0f);
  owned->world.get_mut<TextContent>(e)->italic = true;
  const Coverage drawn = frame();
  write_png("failed_italic_fallback.png", drawn);
  EXPECT_TRUE(plugin->waiting.empty());
  EXPECT_EQ(plugin->render_paths.at(e), kVectorPath);
  const auto& regular = plugin->vector_renderer->batches.at({"roboto", 0});
  ASSERT_EQ(regular.instances.size(), 3u);
  EXPECT_EQ(regular.instances[0].skew, kSyntheticItalicSkew);
  EXPECT_GT(total(drawn), 500.0f);
  (void)frame();
  EXPECT_TRUE(plugin->waiting.empty()) << "not pushed back on the next frame";
}

// Without a BoundingBox the culling box is estimated from the content: "abc" at (10, 20), size
// 10, scale 1 spans (10, 12) to (28, 23).
TEST_F(TextBoard, ElementWithoutABoxIsCulledWithTheEstimate) {
  make_board(0);
  const Entity e = text("abc", 10.0f, 10.0f, 20.0f);
  std::vector<scene::DrawItem> items;
  scene::RenderContext ctx;
  ctx.gpu = owned->backend->target_mut();
  ctx.camera = camera;
  const Entity list[] = {e};
  plugin->prepare(owned->world, list, ctx, items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FLOAT_EQ(items[0].bounds.min_x, 10.0f);
  EXPECT_FLOAT_EQ(items[0].bounds.min_y, 12.0f);
  EXPECT_FLOAT_EQ(items[0].bounds.max_x, 28.0f);
  EXPECT_FLOAT_EQ(items[0].bounds.max_y, 23.0f);
  // Moved past the right edge of the view it yields no item.
  owned->world.get_mut<core::Transform>(e)->x = float(kW) + 1.0f;
  items.clear();
  plugin->prepare(owned->world, list, ctx, items);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(plugin->visible_count, 0u);
  EXPECT_EQ(plugin->candidate_count, 1u);
}

TEST(GridUpload, RowsArePaddedTo256Bytes) {
  const struct {
    std::uint32_t width;
    std::uint32_t pitch;
    bool copied;
  } cases[] = {{70, 512, true}, {64, 256, false}, {500, 2048, true}, {128, 512, false}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> grid(std::size_t{c.width} * 4 * 3);
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const GridUpload up = grid_upload(grid, c.width, 3);
    EXPECT_EQ(up.bytes_per_row, c.pitch) << c.width;
    EXPECT_EQ(!up.bytes.empty(), c.copied) << c.width;
    if (!c.copied) continue;
    ASSERT_EQ(up.bytes.size(), std::size_t{c.pitch} * 3);
    for (std::uint32_t y = 0; y < 3; ++y) {
      EXPECT_TRUE(std::equal(grid.begin() + y * c.width * 4, grid.begin() + (y + 1) * c.width * 4,
                             up.bytes.begin() + y * c.pitch));
      EXPECT_TRUE(std::all_of(up.bytes.begin() + y * c.pitch + c.width * 4, up.bytes.begin() + (y + 1) * c.pitch,
                              [](std::uint8_t b) { return b == 0; }));
    }
  }
}

TEST(VectorProgram, SourcesFitTheirBackend) {
  const std::string storage = assemble_vector_program(false), texture = assemble_vector_program(true);
  for (const auto& s : {storage, texture}) {
    EXPECT_EQ(s.find(kVectorGeomMarker), std::string::npos);
    EXPECT_EQ(s.find(kVectorTransformMarker), std::string::npos);
  }
  EXPECT_NE(std::string(vector_program_template()).find(kVectorGeomMarker), std::string::npos);
  EXPECT_EQ(storage.find("DATA_TEX_WIDTH"), std::string::npos);
  const auto prelude = texture.find("const uint DATA_TEX_WIDTH");
  ASSERT_NE(prelude, std::string::npos);
  EXPECT_EQ(prelude, texture.rfind("const uint DATA_TEX_WIDTH")) << "one prelude";
  EXPECT_NE(texture.find("element_transforms_tex"), std::string::npos);
  EXPECT_NE(texture.find("glyphs_tex"), std::string::npos);
}

}  // namespace
}  // namespace tarvel::plugin_text_element
