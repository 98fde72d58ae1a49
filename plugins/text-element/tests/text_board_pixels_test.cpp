// Text elements drawn through the canvas host's own render path (render_world, then the merged
// board pass) on headless Mesa, from the generated Roboto atlases, compared with FreeType's
// raster of the same text.
#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/plugins/text-element/vector_program.hpp"
#include "tarvel/plugins/text-element/vector_renderer.hpp"
#include "text_board.hpp"

namespace tarvel::plugin_text_element {
namespace {

using namespace testing;

constexpr std::uint32_t kW = 320, kH = 120;

TEST_F(TextBoard, VectorAbcAt80PxMatchesFreeTypeOnBothBackends) {
  const float x = 10.0f;
  const int baseline = 90;
  const Coverage want = freetype_raster("abc", 80.0f, x, baseline, kW, kH);
  write_png("vector_abc_freetype", want);
  Coverage drawn[2];
  for (std::uint8_t backend : {0, 1}) {
    SCOPED_TRACE(int(backend));
    make_text_board(backend);
    const Entity e = text("abc", 80.0f, x, static_cast<float>(baseline));
    drawn[backend] = ink_frame();
    write_png(backend == 0 ? "vector_abc_storage" : "vector_abc_datatex", drawn[backend]);
    EXPECT_EQ(plugin->render_paths.at(e), kVectorPath);
    ASSERT_GT(total(drawn[backend]), 500.0f) << "nothing drawn";
    EXPECT_GE(iou(drawn[backend], want), 0.9f);
    expect_boxes_near(drawn[backend], want);
  }
  float worst = 0;
  for (std::size_t i = 0; i < drawn[0].size(); ++i) worst = std::max(worst, std::abs(drawn[0][i] - drawn[1][i]));
  EXPECT_LE(worst, 1.0f / 255.0f + 1e-6f) << "storage buffers and data textures draw the same pixels";
}

// Zooming across an on-screen size of 50 moves the element from the SDF to the vector renderer:
// the host asks for it again through the render-path changes and the picture scales with the zoom.
TEST_F(TextBoard, ZoomingAcross50PxSwitchesRendererInPixels) {
  make_text_board(0);
  const Entity e = text("abc", 40.0f, 10.0f, 50.0f);
  camera = core::Camera{float(kW), float(kH), 60.0f, 40.0f, 1.0f};
  const Coverage sdf = ink_frame();
  write_png("switch_sdf_zoom1", sdf);
  EXPECT_EQ(plugin->render_paths.at(e), kSdfPath);
  EXPECT_GT(plugin->sdf_renderer->batches.at({"roboto", 0}).vertices.size(), 0u);
  camera.zoom = 49.99f / 40.0f;
  (void)ink_frame();
  EXPECT_EQ(plugin->render_paths.at(e), kSdfPath) << "49.99 px stays SDF";
  camera.zoom = 1.25f;  // exactly 50 px on screen
  const Coverage vec = ink_frame();
  write_png("switch_vector_zoom125", vec);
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
  make_text_board(1);  // texture transforms: 1 row up to 1,024 records
  const Entity e = text("abc", 80.0f, 10.0f, 90.0f);
  const Coverage before = ink_frame();
  auto& batch = plugin->vector_renderer->batches.at({"roboto", 0});
  const auto instances = batch.instances;
  const gpu::Buffer buffer = batch.instance_buffer;
  const std::uint32_t slot = plugin->vector_renderer->element_slots.at(e);
  host->world.get_mut<core::Transform>(e)->x += 100.0f;
  host->world.tracker().mark_changed<core::Transform>(e);
  const Coverage after = ink_frame();
  write_png("moved_by_100", after);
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
  make_text_board(0);
  (void)text(std::string(300, 'l'), 60.0f, 0.0f, 80.0f);
  (void)ink_frame();
  const auto& batch = plugin->vector_renderer->batches.at({"roboto", 0});
  EXPECT_EQ(batch.instances.size(), 300u);
  EXPECT_EQ(batch.instance_capacity, 600u);
  EXPECT_EQ(batch.grid_width, 500u);
}

// The program's fixture cases on real glyphs: a glyph index with a fraction of .5 draws its quad
// solid (a line bar), half alpha halves the coverage, a transparent colour draws nothing.
TEST_F(TextBoard, LineGlyphsAndAlphaChangeCoverageAsTheyShould) {
  make_text_board(0);
  const Entity e = text("o", 80.0f, 20.0f, 90.0f);
  const Coverage plain = ink_frame();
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
  host->world.tracker().mark_changed<TextContent>(e);  // the host draws the element again
  const Coverage solid = ink_frame();
  write_png("vector_line_glyph", solid);
  const float quad = glyph.size[0] * glyph.size[1];
  EXPECT_NEAR(total(solid), quad, quad * 0.03f) << "index n.5 fills the glyph's quad";
  EXPECT_GT(total(solid), total(plain) * 1.5f);
  with_instance(glyph);

  host->world.get_mut<TextContent>(e)->color[3] = 0.5f;
  host->world.tracker().mark_changed<TextContent>(e);
  const Coverage half = ink_frame();
  EXPECT_NEAR(total(half), total(plain) / 2, total(plain) * 0.02f);
  host->world.get_mut<TextContent>(e)->color[3] = 0.0f;
  host->world.tracker().mark_changed<TextContent>(e);
  EXPECT_LT(total(ink_frame()), 1.0f);
}

// SDF text through the host path: 24 px "abc" against FreeType at the size asked for.
TEST_F(TextBoard, SdfAbcAt24PxMatchesFreeType) {
  make_text_board(0);
  const Entity e = text("abc", 24.0f, 10.0f, 40.0f);
  const Coverage drawn = ink_frame();
  write_png("host_sdf_abc", drawn);
  EXPECT_EQ(plugin->render_paths.at(e), kSdfPath);
  const Coverage want = freetype_raster("abc", 24.0f, 10.0f, 40, kW, kH);
  EXPECT_GE(iou(drawn, want), 0.9f);
  expect_boxes_near(drawn, want);
}

// A text under a parent that clips its children is drawn with the stencil-test pipelines at
// reference 1: on a board whose stencil holds 0 it leaves no ink; moved out of the parent it
// is drawn again.
TEST_F(TextBoard, ClippedChildDrawsOnlyWhereTheStencilAllows) {
  make_text_board(0);
  const Entity parent = host->world.spawn_empty_entity();
  (void)host->world.insert(parent, core::Transform{0.0f, 0.0f});
  (void)host->world.insert(parent, core::ClipChildren{});
  (void)host->world.insert(parent, core::BoundingBox{0, 0, float(kW), float(kH)});
  const Entity child = text("abc", 80.0f, 10.0f, 90.0f);
  (void)host->world.insert(child, core::Parent{parent});
  const Coverage clipped = ink_frame();
  EXPECT_TRUE(plugin->clipped.contains(child));
  EXPECT_GE(draw_calls, 1u) << "the clipped vector phase ran";
  EXPECT_LT(total(clipped), 1.0f) << "stencil 0 everywhere: nothing passes reference 1";
  (void)host->world.remove<core::Parent>(child);
  host->world.tracker().mark_changed<core::Transform>(child);
  const Coverage free = ink_frame();
  EXPECT_FALSE(plugin->clipped.contains(child));
  EXPECT_GT(total(free), 500.0f);
}

// A variant whose atlases failed to load is settled: its text is laid out at once through the
// batch fallbacks (Regular with a synthetic slant) and does not wait for the font every frame.
TEST_F(TextBoard, TextOfAFailedVariantIsDrawnWithTheFallback) {
  make_text_board(0);
  {
    auto s = plugin->font_store()->borrow_mut();
    s->sdf_atlases.erase({"roboto", 2});
    s->vector_atlases.erase({"roboto", 2});
    s->mark_sdf_status({"roboto", 2}, FailedStatus{"HTTP error: 503 Service Unavailable"});
    s->mark_vector_status({"roboto", 2}, FailedStatus{"HTTP error: 503 Service Unavailable"});
  }
  const Entity e = text("abc", 80.0f, 10.0f, 90.0f);
  host->world.get_mut<TextContent>(e)->italic = true;
  const Coverage drawn = ink_frame();
  write_png("failed_italic_fallback", drawn);
  EXPECT_TRUE(plugin->waiting.empty());
  EXPECT_EQ(plugin->render_paths.at(e), kVectorPath);
  const auto& regular = plugin->vector_renderer->batches.at({"roboto", 0});
  ASSERT_EQ(regular.instances.size(), 3u);
  EXPECT_EQ(regular.instances[0].skew, kSyntheticItalicSkew);
  EXPECT_GT(total(drawn), 500.0f);
  (void)ink_frame();
  EXPECT_TRUE(plugin->waiting.empty()) << "not pushed back on the next frame";
}

// A text's box keeps one line's height, but its draw item holds every line it draws: a repaint
// of the item's bounds repaints all of its ink, on either renderer.
TEST_F(TextBoard, ItemOfATextWithLineBreaksHoldsTheInkOfEveryLine) {
  struct Case {
    const char* text;
    float size;
    std::uint8_t path;
  };
  for (const Case& c : {Case{"ab\ncd\nefgy", 20.0f, kSdfPath}, Case{"ab\ngy", 60.0f, kVectorPath}}) {
    SCOPED_TRACE(c.text);
    make_text_board(0, kW, 240);
    const Entity e = text(c.text, c.size, 10.0f, 40.0f);
    const Coverage drawn = ink_frame();
    ASSERT_EQ(plugin->render_paths.at(e), c.path);
    ASSERT_EQ(last.item_count(), 1u);
    const scene::DrawBounds b = last.batches.at(0).items.at(0).bounds;
    int outside = 0, lowest = -1;
    for (std::uint32_t y = 0; y < drawn.height; ++y) {
      for (std::uint32_t x = 0; x < drawn.width; ++x) {
        if (drawn[std::size_t(y) * drawn.width + x] <= 0.0f) continue;
        lowest = std::max(lowest, int(y));
        outside += !(float(x) + 1 > b.min_x && float(x) < b.max_x && float(y) + 1 > b.min_y && float(y) < b.max_y);
      }
    }
    EXPECT_GT(lowest, 40 + int(c.size)) << "the last line is drawn below the first";
    EXPECT_EQ(outside, 0) << "ink down to row " << lowest << ", bounds to " << b.max_y;
  }
}

// Without a BoundingBox the culling box is estimated from the content: "abc" at (10, 20), size
// 10, scale 1 spans (10, 12) to (28, 23).
TEST_F(TextBoard, ElementWithoutABoxIsCulledWithTheEstimate) {
  make_text_board(0);
  const Entity e = text("abc", 10.0f, 10.0f, 20.0f);
  std::vector<scene::DrawItem> items;
  scene::RenderContext ctx;
  ctx.gpu = host->backend()->target_mut();
  ctx.camera = camera;
  const Entity list[] = {e};
  plugin->prepare(host->world, list, ctx, items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FLOAT_EQ(items[0].bounds.min_x, 10.0f);
  EXPECT_FLOAT_EQ(items[0].bounds.min_y, 12.0f);
  EXPECT_FLOAT_EQ(items[0].bounds.max_x, 28.0f);
  EXPECT_FLOAT_EQ(items[0].bounds.max_y, 23.0f);
  // Moved past the right edge of the view it yields no item.
  host->world.get_mut<core::Transform>(e)->x = float(kW) + 1.0f;
  items.clear();
  plugin->prepare(host->world, list, ctx, items);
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
