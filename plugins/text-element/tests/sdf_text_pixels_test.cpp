// SDF text on headless Mesa from the generated Roboto atlases, drawn through the canvas host's
// render path (render_world, then the merged board pass) and compared with FreeType's own raster
// of the same text; and the SDF renderer's layout on its own: batch choice, missing glyphs and
// buffer growth.
#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/text-element/sdf_program.hpp"
#include "tarvel/plugins/text-element/sdf_renderer.hpp"
#include "text_board.hpp"

namespace tarvel::plugin_text_element {
namespace {

using namespace testing;

constexpr std::uint32_t kW = 160, kH = 64;

class SdfTextPixels : public TextBoard {
 protected:
  // "abc" at 24 px with its baseline at (10, 40).
  Entity abc() { return text("abc", 24.0f, 10.0f, 40.0f); }
  void changed(Entity e) { host->world.tracker().mark_changed<TextContent>(e); }
};

// The side samples sit a third of a screen pixel away, not a third of the atlas: with the
// offset taken as texture coordinates they missed the glyph and a third of the coverage was left.
TEST_F(SdfTextPixels, AbcAt24PxMatchesFreeTypeOnBothBackends) {
  const Coverage want = freetype_raster("abc", 24.0f, 10.0f, 40, kW, kH);
  write_png("sdf_abc_freetype", want);
  Coverage drawn[2];
  for (std::uint8_t backend : {0, 1}) {
    SCOPED_TRACE(int(backend));
    make_text_board(backend, kW, kH);
    const Entity e = abc();
    drawn[backend] = ink_frame();
    write_png(backend == 0 ? "sdf_abc_storage" : "sdf_abc_datatex", drawn[backend]);
    EXPECT_EQ(plugin->render_paths.at(e), kSdfPath);
    // The atlas's ascent is fractional (44.53 at 48 px per em): with it rounded up the size
    // factor drew SDF text about 1 % small.
    const auto& batch = plugin->sdf_renderer->batches.at({"roboto", 0});
    const float drawn_em = 24.0f / batch.metrics.cap_height * batch.size_factor * 48.0f;
    EXPECT_NEAR(drawn_em, 24.0f, 24.0f * 0.002f);
    EXPECT_GE(iou(drawn[backend], want), 0.9f);
    expect_boxes_near(drawn[backend], want);
  }
  float worst = 0;
  for (std::size_t i = 0; i < drawn[0].size(); ++i) worst = std::max(worst, std::abs(drawn[0][i] - drawn[1][i]));
  EXPECT_LE(worst, 1.0f / 255.0f + 1e-6f) << "storage buffers and data textures draw the same pixels";
}

TEST(SdfProgram, SourcesFitTheirBackend) {
  const std::string storage = assemble_sdf_program(false), texture = assemble_sdf_program(true);
  EXPECT_EQ(storage.find("DATA_TEX_WIDTH"), std::string::npos);
  EXPECT_EQ(texture.find("const uint DATA_TEX_WIDTH"), texture.rfind("const uint DATA_TEX_WIDTH"));
  EXPECT_NE(texture.find("element_transforms_tex"), std::string::npos);
}

TEST_F(SdfTextPixels, ColourAlphaAndWeightChangeCoverageAsTheyShould) {
  make_text_board(0, kW, kH);
  const Entity e = abc();
  const Coverage plain = ink_frame();
  ASSERT_GT(total(plain), 100.0f);
  host->world.get_mut<TextContent>(e)->color[3] = 0.5f;
  changed(e);
  const Coverage half = ink_frame();
  EXPECT_NEAR(total(half), total(plain) / 2, total(plain) * 0.02f) << "alpha 0.5 halves the coverage";

  // Synthetic bold: a family whose Bold failed to load draws bold text from Regular at weight
  // 0.2, which moves the edge outwards.
  make_text_board(0, kW, kH);
  {
    auto s = plugin->font_store()->borrow_mut();
    s->sdf_atlases.erase({"roboto", 1});
    s->vector_atlases.erase({"roboto", 1});
    s->mark_sdf_status({"roboto", 1}, FailedStatus{"HTTP error: 404 Not Found"});
    s->mark_vector_status({"roboto", 1}, FailedStatus{"HTTP error: 404 Not Found"});
  }
  const Entity bold = abc();
  host->world.get_mut<TextContent>(bold)->bold = true;
  const Coverage thick = ink_frame();
  write_png("sdf_abc_synthetic_bold", thick);
  EXPECT_EQ(plugin->render_paths.at(bold), kSdfPath);
  ASSERT_EQ(plugin->sdf_renderer->glyph_ranges.at(bold).size(), 1u);
  const GlyphRange& range = plugin->sdf_renderer->glyph_ranges.at(bold)[0];
  EXPECT_EQ(range.key.variant, 0);
  EXPECT_EQ(plugin->sdf_renderer->batches.at(range.key).vertices[range.first].weight, 0.2f);
  EXPECT_GT(total(thick), total(plain) * 1.05f);
}

// A text under a shape that clips its children and marks the stencil over x < 24 only: drawn
// with the stencil-test pipeline, it keeps its pixels there and leaves none beyond.
TEST_F(SdfTextPixels, ClippedTextDrawsOnlyWhereItsParentMarkedTheStencil) {
  make_text_board(0, kW, kH);
  (void)abc();
  const Coverage plain = ink_frame();

  make_text_board(0, kW, kH, plugin_shape_element::register_shape_element);
  const Entity parent = host->world.spawn_empty_entity();
  (void)host->world.insert(parent, core::Transform{0.0f, 0.0f});
  (void)host->world.insert(parent, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, 48.0f,
                                                                         2.0f * kH));
  (void)host->world.insert(parent, core::BoundingBox{-24.0f, -float(kH), 24.0f, float(kH)});
  (void)host->world.insert(parent, core::ClipChildren{});
  const Entity child = abc();
  (void)host->world.insert(child, core::Parent{parent});
  const Coverage clipped = ink_frame();
  write_png("sdf_abc_clipped", clipped);
  EXPECT_TRUE(plugin->clipped.contains(child));
  EXPECT_EQ(last.stencil(10, 40), 1);
  EXPECT_EQ(last.stencil(30, 40), 0);
  float outside = 0, inside_diff = 0;
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      const std::size_t i = y * kW + x;
      if (x >= 24)
        outside = std::max(outside, clipped[i]);
      else
        inside_diff = std::max(inside_diff, std::abs(clipped[i] - plain[i]));
    }
  EXPECT_EQ(outside, 0.0f) << "nothing is drawn where the stencil is not 1";
  EXPECT_LE(inside_diff, 1.0f / 255.0f);
  EXPECT_GT(total(clipped), 5.0f);
}

// Moving an element without editing it rewrites only its transform: the batch keeps its
// vertices and the glyphs move on screen by the distance moved.
TEST_F(SdfTextPixels, MovingAnElementRewritesOnlyItsTransform) {
  make_text_board(0, kW, kH);
  const Entity e = abc();
  const Coverage before = ink_frame();
  const auto vertices = plugin->sdf_renderer->batches.at({"roboto", 0}).vertices;
  host->world.get_mut<core::Transform>(e)->x += 30.0f;
  host->world.tracker().mark_changed<core::Transform>(e);
  const Coverage after = ink_frame();
  EXPECT_EQ(plugin->sdf_renderer->batches.at({"roboto", 0}).vertices, vertices);
  EXPECT_EQ(box_of(after).x0, box_of(before).x0 + 30);
  EXPECT_NEAR(total(after), total(before), total(before) * 0.01f);
}

// The SDF renderer alone, laid out without drawing.
class SdfLayout : public renderer::testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(load_generated_roboto(store));
    gpu::BindGroupLayoutEntry cam;
    cam.binding = 0;
    cam.visibility = gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment;
    cam.type = gpu::BindingType::UniformBuffer;
    camera_layout = *device.create_bind_group_layout({"text_camera_bind_group_layout", {cam}});
  }

  SdfTextRenderer renderer(std::uint8_t backend, const std::vector<std::uint8_t>& variants = {0, 1, 2, 3}) {
    TextGpuContext ctx{device, queue, gpu::TextureFormat::Rgba8Unorm, 1, backend};
    auto r = create_sdf_renderer(ctx, camera_layout);
    EXPECT_TRUE(r) << r.error().to_string();
    for (std::uint8_t v : variants) {
      const FontKey key{"roboto", v};
      auto made = make_sdf_batch(*r, device, queue, key, store.sdf_atlases.at(key));
      EXPECT_TRUE(made) << made.error().to_string();
      apply_sdf_size_factor(*r, store, key);
    }
    return std::move(*r);
  }
  static TextRun run(ecs::Entity e, std::string text, float size) {
    TextRun t;
    t.has_entity = true;
    t.entity = e;
    t.text = std::move(text);
    t.family = "roboto";
    t.font_size = size;
    return t;
  }
  void layout(SdfTextRenderer& r) {
    r.layout_dirty = true;
    ASSERT_TRUE(write_sdf_uniforms(r, queue));
    ASSERT_TRUE(rebuild_sdf_batches(r, device, queue));
  }

  FontLoader store;
  gpu::BindGroupLayout camera_layout;
  const ecs::Entity e1 = *ecs::Entity::from_bits((1ull << 32) | 1);
  const ecs::Entity e2 = *ecs::Entity::from_bits((1ull << 32) | 2);
};

TEST_F(SdfLayout, BatchChoiceFallsBackWithSyntheticBold) {
  struct Case {
    std::vector<std::uint8_t> batches;
    bool bold, italic;
    std::uint8_t used;
    float weight;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, true, true, 3, 0.0f},
      {{0}, true, false, 0, 0.2f},     // no bold face: Regular, thickened
      {{0, 2}, true, true, 2, 0.2f},   // bold italic from Italic, thickened
      {{0, 1, 2}, true, true, 1, 0.0f},
      {{0, 1}, false, true, 0, 0.0f},  // italic alone falls back to Regular as is
  };
  for (const auto& c : cases) {
    SdfTextRenderer r = renderer(0, c.batches);
    TextRun t = run(e1, "ab", 24.0f);
    t.bold = c.bold;
    t.italic = c.italic;
    r.runs[e1] = t;
    layout(r);
    ASSERT_EQ(r.glyph_ranges.at(e1).size(), 1u);
    const GlyphRange& range = r.glyph_ranges.at(e1)[0];
    EXPECT_EQ(range.key.variant, c.used);
    EXPECT_EQ(r.batches.at(range.key).vertices[range.first].weight, c.weight);
  }
}

TEST_F(SdfLayout, LayoutSkipsMissingGlyphsAndGrowsItsBuffers) {
  SdfTextRenderer r = renderer(0, {0});
  r.runs[e1] = run(e1, "a\U0001F600b", 24.0f);  // no emoji in the atlas
  r.runs[e2] = run(e2, "ab", 24.0f);
  layout(r);
  const auto& v = r.batches.at({"roboto", 0}).vertices;
  ASSERT_EQ(v.size(), 24u);
  EXPECT_EQ(v[6].position, v[18].position) << "the glyph after a missing one takes its place";
  EXPECT_EQ(r.element_slots.at(e1), 1u);
  EXPECT_EQ(r.element_slots.at(e2), 2u);
  EXPECT_EQ(v[0].element_id, 1u);
  EXPECT_EQ(v[12].element_id, 2u);

  r.runs[e1] = run(e1, std::string(171, 'x'), 24.0f);  // 1026 vertices
  r.runs.erase(e2);
  layout(r);
  const auto& b = r.batches.at({"roboto", 0});
  EXPECT_EQ(b.vertices.size(), 1026u);
  EXPECT_EQ(b.vertex_capacity, 2052u);
  EXPECT_EQ(b.vertex_buffer.size(), 2052u * 56);
  EXPECT_EQ(b.vertex_buffer.label(), "sdf-vertex-buffer");
}

}  // namespace
}  // namespace tarvel::plugin_text_element
