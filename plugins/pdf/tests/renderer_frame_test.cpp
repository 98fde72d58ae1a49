// The renderer's frames on a headless device with a set clock: debounced loads one at a time,
// builds once per element and URL, fits, eviction, and the draw's low-detail switch.
#include <gtest/gtest.h>

#include <limits>

#include "headless_device.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pdf/page.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_pdf {
namespace {

// A document with one glyph placement and a mesh, enough for every part of the build.
PdfPageDocument small_document() {
  PdfPageDocument d;
  auto outline = std::make_shared<GlyphOutline>();
  outline->curves = {{{0, 0}, {10, 0}, {10, 0}}, {{10, 0}, {10, 10}, {10, 10}}, {{10, 10}, {0, 0}, {0, 0}}};
  outline->bounds = {0, 0, 10, 10};
  d.glyphs.push_back({outline, outline->bounds});
  d.glyph_placements.push_back({{0, 0, 0}, 1, {1, 0, 0, 1, 20, 20}, 0});
  d.mesh_vertices = {{{0, 0}, {0, 0}, {1, 0, 0, 1}}, {{10, 0}, {0, 0}, {1, 0, 0, 1}}, {{0, 10}, {0, 0}, {1, 0, 0, 1}}};
  d.draw_items = {{kDrawMesh, 0, 3}};
  d.view_box = {0, 0, 100, 200};
  return d;
}

class PdfFrames : public renderer::testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    target = renderer::board_offscreen_target(instance, adapter, device, queue);
    pdf.init_gpu(target);
    pdf.clock = [this] { return now; };
    ctx.gpu = &target;
  }

  core::Entity page(const std::string& url, float x = 0) {
    const core::Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::Transform{x, 0, 1, 1, 0, 0});
    PdfPageSource s;
    s.svg_url = url;
    s.width = 50;
    s.height = 100;
    (void)world.insert(e, s);
    entities.push_back(e);
    return e;
  }
  void set_url(core::Entity e, const std::string& url) { world.get_mut<PdfPageSource>(e)->svg_url = url; }
  void arrive(const std::string& url, bool ok = true) {
    pdf.results->borrow_mut()->push_back({url, ok ? std::optional(small_document()) : std::nullopt});
  }
  std::vector<scene::DrawItem> frame(std::optional<std::vector<core::Entity>> prepared = std::nullopt) {
    pdf.update_world(world, entities);
    std::vector<scene::DrawItem> items;
    const auto& dirty = prepared ? *prepared : entities;
    pdf.prepare(world, dirty, ctx, items);
    return items;
  }

  utils::tasks::LocalSet local;
  utils::tasks::LocalSet::Enter enter{local};  // loads start but never run: results are handed in
  renderer::RenderTarget target;
  PdfRenderer pdf;
  scene::RenderContext ctx;
  core::World world;
  std::vector<core::Entity> entities;
  double now = 1000;
};

TEST_F(PdfFrames, OneLoadPerUrlAfterTheDebounceAndOneBuildPerElement) {
  const auto a = page("a.svg"), b = page("a.svg", 200);
  frame();
  EXPECT_FALSE(pdf.in_flight_url);  // not due before 150 ms
  now += 150;
  frame();
  EXPECT_EQ(pdf.in_flight_url, "a.svg");
  EXPECT_EQ(pdf.pages.size(), 1u);
  arrive("a.svg");
  frame();
  EXPECT_EQ(pdf.builds, 2u);
  ASSERT_TRUE(pdf.page_gpu.contains(a) && pdf.page_gpu.contains(b));
  // The fit: 100 × 200 page into a 50 × 100 box centred on the element.
  EXPECT_EQ(*pdf.page_gpu.at(b).page_to_world, (Affine6{0.5f, 0, 0, 0.5f, 175, -50}));
  frame();
  EXPECT_EQ(pdf.builds, 2u);
  // A new element on a loaded URL has its state in its first frame.
  const auto c = page("a.svg", 400);
  frame();
  EXPECT_TRUE(pdf.page_gpu.contains(c));
  EXPECT_EQ(pdf.builds, 3u);
}

TEST_F(PdfFrames, ChangesWithinTheDebounceStartNothing) {
  const auto e = page("a.svg");
  now += 200;
  frame();
  frame();  // a.svg in flight
  arrive("a.svg");
  frame();
  // B and back to A within 150 ms: no load.
  set_url(e, "b.svg");
  frame();
  now += 100;
  set_url(e, "a.svg");
  frame();
  now += 100;
  frame();
  EXPECT_FALSE(pdf.in_flight_url);
  EXPECT_FALSE(pdf.pages.contains("b.svg"));
  // A URL changing every frame under 150 ms never loads.
  for (int i = 0; i < 10; ++i) {
    set_url(e, "c" + std::to_string(i) + ".svg");
    frame();
    now += 100;
  }
  EXPECT_FALSE(pdf.in_flight_url);
}

TEST_F(PdfFrames, ResultsDueLoadsFailuresAndEviction) {
  const auto e = page("a.svg");
  const auto f = page("b.svg");
  frame();
  now += 200;
  frame();
  ASSERT_TRUE(pdf.in_flight_url);
  const std::string first = *pdf.in_flight_url;
  // The next due load starts in the frame that drains the running one.
  arrive(first);
  frame();
  ASSERT_TRUE(pdf.in_flight_url);
  EXPECT_NE(*pdf.in_flight_url, first);
  // A failed page is kept failed and not asked for again.
  const std::string second = *pdf.in_flight_url;
  arrive(second, false);
  frame();
  now += 1000;
  frame();
  EXPECT_FALSE(pdf.in_flight_url);
  EXPECT_TRUE(std::holds_alternative<PageFailed>(pdf.pages.at(second)));
  // A result nobody wants leaves no state.
  arrive("z.svg");
  frame();
  EXPECT_FALSE(pdf.pages.contains("z.svg"));
  (void)e, (void)f;
}

TEST_F(PdfFrames, EveryPageTheHostHoldsIsBuiltOnceEvenWhenOnlyOneIsPrepared) {
  // Ten pages; their documents arrive in frames in which only another element is prepared.
  for (int i = 0; i < 10; ++i) page("p" + std::to_string(i) + ".svg", float(i) * 100);
  const core::Entity other = entities[0];
  frame(std::vector<core::Entity>{other});
  now += 200;
  for (int i = 0; i < 10; ++i) {
    frame(std::vector<core::Entity>{other});
    ASSERT_TRUE(pdf.in_flight_url) << i;
    arrive(*pdf.in_flight_url);
    now += 200;
  }
  for (int i = 0; i < 3; ++i) frame(std::vector<core::Entity>{other});
  EXPECT_EQ(pdf.builds, 10u);
  EXPECT_EQ(pdf.page_gpu.size(), 10u);
  // Eviction keeps at most 8 loaded documents; GPU states stay.
  std::size_t loaded = 0;
  for (const auto& [u, s] : pdf.pages) loaded += std::holds_alternative<PageLoaded>(s);
  EXPECT_LE(loaded, 8u);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(pdf.builds, 10u);
}

TEST_F(PdfFrames, AssetsAreReadyOnceEveryPageIsBuiltOrFailed) {
  page("a.svg");
  EXPECT_FALSE(pdf.assets_ready(world));
  now += 200;
  frame();
  EXPECT_FALSE(pdf.assets_ready(world));
  arrive("a.svg");
  frame();
  EXPECT_FALSE(pdf.assets_ready(world));  // built; its card goes with the next update
  frame();
  EXPECT_TRUE(pdf.assets_ready(world));
  page("b.svg");
  frame();
  EXPECT_FALSE(pdf.assets_ready(world));
}

}  // namespace
}  // namespace tarvel::plugin_pdf

namespace tarvel::plugin_pdf {
namespace {

TEST_F(PdfFrames, PlaceholdersStandUntilThePageIsBuilt) {
  struct Case {
    float height;
    std::optional<std::int32_t> local_z;
    std::optional<core::ZIndex> z;
    float font;
    std::int32_t background_local, text_local, text_z;
  };
  const std::int32_t top = std::numeric_limits<std::int32_t>::max();
  const std::vector<Case> cases{
      {842.25f, std::nullopt, std::nullopt, 42, 1, 2, 1},
      {100, 4, core::ZIndex{7, core::kNormalLayer}, 12, 5, 6, 8},
      {500, top, std::nullopt, 25, top, top, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    core::World w;
    const core::Entity e = w.spawn_empty_entity();
    (void)w.insert(e, core::Transform{});
    PdfPageSource s;
    s.svg_url = "x.svg";
    s.width = 595.5f;
    s.height = c.height;
    (void)w.insert(e, s);
    if (c.local_z) (void)w.insert(e, core::LocalZ{*c.local_z});
    if (c.z) (void)w.insert(e, *c.z);
    const core::Entity other = w.spawn_empty_entity();  // no pdf page: no card
    (void)w.insert(other, core::Transform{});
    PdfRenderer r;
    const std::vector<core::Entity> list{e, other};
    r.update_world(w, list);
    r.update_world(w, list);  // made once
    ASSERT_EQ(r.placeholders.size(), 1u);
    const auto parts = r.placeholders.at(e);
    const auto* box = w.get<core::BoundingBox>(parts.background);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, (core::BoundingBox{-297.75f, -c.height / 2, 297.75f, c.height / 2}));
    EXPECT_EQ(w.get<core::Parent>(parts.background)->entity, e);
    EXPECT_TRUE(w.has<core::NonSelectable>(parts.text));
    EXPECT_FALSE(w.has<core::ElementMarker>(parts.text));
    EXPECT_EQ(w.get<core::LocalZ>(parts.background)->value, c.background_local);
    EXPECT_EQ(w.get<core::LocalZ>(parts.text)->value, c.text_local);
    EXPECT_EQ(w.get<core::ZIndex>(parts.text)->z, c.text_z);
    const auto* content = w.get<plugin_text::TextBoxContent>(parts.text);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->base_font_size, c.font);
    // Despawning the page while it loads takes both parts on the next update.
    (void)w.world_despawn(e);
    r.update_world(w, std::vector<core::Entity>{other});
    EXPECT_TRUE(r.placeholders.empty());
    EXPECT_FALSE(w.alive(parts.background));
    EXPECT_FALSE(w.alive(parts.text));
  }
}

// The host lists a new page for update_world only from the frame after the one that prepares it.
TEST_F(PdfFrames, APageNewOnAFailedUrlGetsItsCardInTheNextFrame) {
  const auto e = page("a.svg");
  frame();
  now += 200;
  frame();
  arrive("a.svg", false);
  frame();
  ASSERT_TRUE(std::holds_alternative<PageFailed>(pdf.pages.at("a.svg")));
  EXPECT_TRUE(pdf.placeholders.contains(e)) << "a failed page keeps its card";
  EXPECT_FALSE(pdf.is_animating());
  const auto copy = page("a.svg");
  entities.pop_back();
  (void)frame(std::vector{e, copy});
  EXPECT_FALSE(pdf.placeholders.contains(copy));
  EXPECT_TRUE(pdf.is_animating()) << "update_world must run again";
  entities.push_back(copy);
  frame();
  EXPECT_TRUE(pdf.placeholders.contains(copy));
  EXPECT_FALSE(pdf.is_animating());
}

TEST_F(PdfFrames, TheCardGoesWhenThePageIsBuiltAndTheOldPageStaysWhileANewOneLoads) {
  const auto e = page("a.svg");
  frame();
  ASSERT_TRUE(pdf.placeholders.contains(e));
  const auto card = pdf.placeholders.at(e).background;
  now += 200;
  frame();
  arrive("a.svg");
  frame();
  EXPECT_TRUE(pdf.placeholders_dirty);
  EXPECT_TRUE(pdf.is_animating());
  frame();
  EXPECT_FALSE(pdf.placeholders.contains(e));
  EXPECT_FALSE(world.alive(card));
  // A page switch keeps the built page until the new one is built: no card in between.
  set_url(e, "b.svg");
  for (int i = 0; i < 3; ++i) {
    frame();
    now += 100;
    EXPECT_FALSE(pdf.placeholders.contains(e));
    EXPECT_EQ(pdf.page_gpu.at(e).url, "a.svg");
  }
  ASSERT_EQ(pdf.in_flight_url, "b.svg");
  arrive("b.svg");
  frame();
  EXPECT_EQ(pdf.page_gpu.at(e).url, "b.svg");
}

}  // namespace
}  // namespace tarvel::plugin_pdf

namespace tarvel::plugin_pdf {
namespace {

TEST_F(PdfFrames, APageOverTheDeviceLimitsDrawsWhatFits) {
  PdfPageDocument doc = small_document();
  for (int i = 0; i < 40; ++i) doc.glyphs.push_back(doc.glyphs[0]);
  doc.glyph_placements.push_back({{0, 0, 0}, 1, {1, 0, 0, 1, 30, 30}, 39});  // beyond the first row
  PdfImagePlacement image;
  image.image = {200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 200)};
  image.width = 20;
  image.height = 10;
  doc.images.push_back(image);
  doc.draw_items.push_back({kDrawImage, 0, 0});
  // A device whose textures are 32 texels: one row of 32 glyph regions, the picture reduced.
  const PdfPageGpu page = build_page_gpu(doc, "big.svg", pdf.passes, device, queue, 32);
  EXPECT_EQ(page.glyphs_left_out, 9u);
  EXPECT_EQ(page.page_placements.size(), 1u);  // the placement of glyph 39 is left out
  EXPECT_EQ(page.page_images.size(), 1u);
  EXPECT_TRUE(page.paper.has_value());
  EXPECT_TRUE(page.mesh.has_value());
  EXPECT_TRUE(page.vector_bind_group);
}

}  // namespace
}  // namespace tarvel::plugin_pdf
