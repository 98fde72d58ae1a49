// SDF text drawn on headless Mesa from the generated Roboto atlases, through a small driver
// that does what the canvas host does for a text draw (camera group, batch, transforms, pass),
// compared with FreeType's own raster of the same text.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless_device.hpp"
#include "tarvel/plugins/text-element/sdf_program.hpp"
#include "tarvel/plugins/text-element/sdf_renderer.hpp"
#include "tarvel/renderer/host/camera.hpp"

namespace tarvel::plugin_text_element {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kW = 160, kH = 64;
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

class SdfTextPixels : public renderer::testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    for (std::uint8_t v = 0; v < 4; ++v) {
      static const char* stems[] = {"roboto-regular", "roboto-bold", "roboto-italic", "roboto-bolditalic"};
      const fs::path sdf = kAssets / (std::string(stems[v]) + "-sdf");
      auto atlas = build_sdf_atlas(read_file(sdf / (std::string(stems[v]) + ".js")),
                                   read_bytes(sdf / (std::string(stems[v]) + ".png")));
      ASSERT_TRUE(atlas) << atlas.error();
      store.sdf_atlases.emplace(FontKey{"roboto", v}, std::move(*atlas));
      const fs::path vec = kAssets / (std::string(stems[v]) + "-vector");
      const auto meta = read_file(vec / "atlas_meta.json");
      const auto curves = read_bytes(vec / "curves.bin"), glyphs = read_bytes(vec / "glyphs.bin"),
                 info = read_bytes(vec / "grid_info.bin"), grid = read_bytes(vec / "grid.bin");
      auto va = build_vector_atlas({meta, curves, glyphs, info, grid});
      ASSERT_TRUE(va) << va.error();
      store.vector_atlases.emplace(FontKey{"roboto", v}, std::move(*va));
    }
    gpu::BindGroupLayoutEntry cam;
    cam.binding = 0;
    cam.visibility = gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment;
    cam.type = gpu::BindingType::UniformBuffer;
    camera_layout = *device.create_bind_group_layout({"text_camera_bind_group_layout", {cam}});
    // World units are target pixels, the origin at the top-left corner.
    const auto u = renderer::camera_uniform_from_camera({kW, kH, kW / 2.0f, kH / 2.0f, 1.0f});
    camera_buffer = *device.create_buffer_init("text_camera_buffer", gpu::BufferUsage::Uniform,
                                               std::as_bytes(std::span(&u, 1)));
    camera_group = *device.create_bind_group(
        {"text_camera_bind_group", camera_layout, {{0, gpu::BufferBinding{camera_buffer, 0, std::nullopt}}}});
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
  void place(SdfTextRenderer& r, ecs::Entity e, ElementTransform t) {
    r.transforms.transforms.at(r.element_slots.at(e)) = t;
    ASSERT_TRUE(upload_sdf_transforms(r.transforms, device, queue));
  }

  // The driver: one pass into an offscreen colour target with a Depth24PlusStencil8
  // attachment; `stencil_rect` (x, y, w, h) is first written with stencil 1.
  Coverage draw(SdfTextRenderer& r, bool clipped = false, std::array<std::uint32_t, 4> stencil_rect = {}) {
    auto color = *device.create_texture({"target", {kW, kH, 1}, 1, 1, gpu::TextureFormat::Rgba8Unorm,
                                         gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc, {}});
    auto depth = *device.create_texture({"depth", {kW, kH, 1}, 1, 1, gpu::TextureFormat::Depth24PlusStencil8,
                                         gpu::TextureUsage::RenderAttachment, {}});
    auto encoder = device.create_command_encoder("text-draw");
    {
      auto pass = encoder.begin_render_pass(
          {"text-pass",
           {gpu::RenderPassColorAttachment{color.create_view(), {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, {1, 1, 1, 1}}},
           gpu::RenderPassDepthStencilAttachment{depth.create_view()}});
      if (clipped) {
        pass.set_pipeline(stencil_writer());
        pass.set_stencil_reference(1);
        pass.set_scissor_rect(stencil_rect[0], stencil_rect[1], stencil_rect[2], stencil_rect[3]);
        pass.draw(3);
        pass.set_scissor_rect(0, 0, kW, kH);
      }
      pass.set_pipeline(clipped ? r.pipeline_stencil_test : r.pipeline);
      pass.set_stencil_reference(1);
      pass.set_bind_group(0, camera_group);
      pass.set_bind_group(2, r.transforms.bind_group);
      for (const auto& [key, batch] : r.batches) {
        if (batch.vertices.empty()) continue;
        pass.set_bind_group(1, batch.bind_group);
        pass.set_vertex_buffer(0, batch.vertex_buffer);
        pass.draw(static_cast<std::uint32_t>(batch.vertices.size()));
      }
      pass.end();
    }
    auto submitted = queue.submit(encoder.finish());
    EXPECT_TRUE(submitted) << submitted.error().to_string();
    const auto px = read(color);
    Coverage c(kW * kH);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = 1.0f - px[i * 4] / 255.0f;
    return c;
  }

  // Writes stencil 1 over the whole target (the scissor limits it) and no colour.
  gpu::RenderPipeline stencil_writer() {
    auto module = device.create_shader_module({"stencil-writer", R"glsl(
#ifdef TARVEL_VERTEX
void vs() { vec2 p = vec2(float((VERTEX_INDEX << 1) & 2), float(VERTEX_INDEX & 2)); gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 c;
void fs() { c = vec4(0.0); }
#endif
)glsl"});
    EXPECT_TRUE(module) << module.error().to_string();
    gpu::RenderPipelineDescriptor d;
    d.label = "stencil-writer";
    d.layout = *device.create_pipeline_layout({"stencil-writer-layout", {}});
    d.vertex = {*module, "vs", {}};
    gpu::DepthStencilState ds;
    ds.stencil_front = {gpu::CompareFunction::Always, gpu::StencilOperation::Keep, gpu::StencilOperation::Keep,
                        gpu::StencilOperation::Replace};
    ds.stencil_back = ds.stencil_front;
    d.depth_stencil = ds;
    d.fragment = gpu::FragmentState{*module, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm, {}, gpu::ColorWrites::None}}};
    auto p = device.create_render_pipeline(d);
    EXPECT_TRUE(p) << p.error().to_string();
    return *p;
  }

  FontLoader store;
  gpu::BindGroupLayout camera_layout;
  gpu::Buffer camera_buffer;
  gpu::BindGroup camera_group;
  const ecs::Entity e1 = *ecs::Entity::from_bits((1ull << 32) | 1);
  const ecs::Entity e2 = *ecs::Entity::from_bits((1ull << 32) | 2);
};

// The side samples sit a third of a screen pixel away, not a third of the atlas: with the
// offset taken as texture coordinates they missed the glyph and a third of the coverage was left.
TEST_F(SdfTextPixels, AbcAt24PxMatchesFreeTypeOnBothBackends) {
  const float x = 10.0f;
  const int baseline = 40;
  const Coverage want = freetype_raster("abc", 24.0f, x, baseline);
  write_png("sdf_abc_freetype.png", want);
  Coverage drawn[2];
  for (std::uint8_t backend : {0, 1}) {
    SdfTextRenderer r = renderer(backend);
    r.runs[e1] = run(e1, "abc", 24.0f);
    layout(r);
    place(r, e1, {{x, static_cast<float>(baseline)}, {1, 1}, 0, 0, {0, 0}});
    drawn[backend] = draw(r);
    write_png(backend == 0 ? "sdf_abc_storage.png" : "sdf_abc_datatex.png", drawn[backend]);
    // The atlas's ascent is fractional (44.53 at 48 px per em): with it rounded up the size
    // factor drew SDF text about 1 % small.
    const auto& batch = r.batches.at({"roboto", 0});
    const float drawn_em = 24.0f / batch.metrics.cap_height * batch.size_factor * 48.0f;
    EXPECT_NEAR(drawn_em, 24.0f, 24.0f * 0.002f);
    EXPECT_GE(iou(drawn[backend], want), 0.9f) << "backend " << int(backend);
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

TEST_F(SdfTextPixels, ProgramSourcesFitTheirBackend) {
  const std::string storage = assemble_sdf_program(false), texture = assemble_sdf_program(true);
  EXPECT_EQ(storage.find("DATA_TEX_WIDTH"), std::string::npos);
  EXPECT_EQ(texture.find("const uint DATA_TEX_WIDTH"), texture.rfind("const uint DATA_TEX_WIDTH"));
  EXPECT_NE(texture.find("element_transforms_tex"), std::string::npos);
}

TEST_F(SdfTextPixels, ColourAlphaWeightAndClippingChangeCoverageAsTheyShould) {
  auto coverage_of = [&](auto&& setup, bool clipped = false, std::array<std::uint32_t, 4> rect = {}) {
    SdfTextRenderer r = renderer(0);
    TextRun t = run(e1, "abc", 24.0f);
    setup(t);
    r.runs[e1] = t;
    layout(r);
    place(r, e1, {{10, 40}, {1, 1}, 0, 0, {0, 0}});
    return draw(r, clipped, rect);
  };
  const Coverage plain = coverage_of([](TextRun&) {});
  ASSERT_GT(total(plain), 100.0f);
  const Coverage half = coverage_of([](TextRun& t) { t.color[3] = 0.5f; });
  EXPECT_NEAR(total(half), total(plain) / 2, total(plain) * 0.02f) << "alpha 0.5 halves the coverage";

  // Synthetic bold: a renderer whose family has no bold batch draws bold text from Regular at
  // weight 0.2, which moves the edge outwards.
  SdfTextRenderer regular_only = renderer(0, {0});
  TextRun bold = run(e1, "abc", 24.0f);
  bold.bold = true;
  regular_only.runs[e1] = bold;
  layout(regular_only);
  place(regular_only, e1, {{10, 40}, {1, 1}, 0, 0, {0, 0}});
  const Coverage thick = draw(regular_only);
  write_png("sdf_abc_synthetic_bold.png", thick);
  EXPECT_GT(total(thick), total(plain) * 1.05f);

  const Coverage clipped = coverage_of([](TextRun&) {}, true, {0, 0, 24, kH});
  write_png("sdf_abc_clipped.png", clipped);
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

TEST_F(SdfTextPixels, MovingAnElementRewritesOnlyItsTransform) {
  SdfTextRenderer r = renderer(0);
  r.runs[e1] = run(e1, "abc", 24.0f);
  layout(r);
  place(r, e1, {{10, 40}, {1, 1}, 0, 0, {0, 0}});
  const auto vertices = r.batches.at({"roboto", 0}).vertices;
  const Coverage before = draw(r);
  place(r, e1, {{40, 40}, {1, 1}, 0, 0, {0, 0}});
  const Coverage after = draw(r);
  EXPECT_EQ(r.batches.at({"roboto", 0}).vertices, vertices);
  EXPECT_EQ(box_of(after).x0, box_of(before).x0 + 30);
  EXPECT_NEAR(total(after), total(before), total(before) * 0.01f);
}

TEST_F(SdfTextPixels, BatchChoiceFallsBackWithSyntheticBold) {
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

TEST_F(SdfTextPixels, LayoutSkipsMissingGlyphsAndGrowsItsBuffers) {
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
