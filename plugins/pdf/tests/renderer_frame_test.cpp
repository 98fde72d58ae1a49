// The renderer's frames on a headless device with a set clock: debounced loads one at a time,
// builds once per element and URL, fits, eviction, and the draw's low-detail switch.
#include <gtest/gtest.h>

#include "headless_device.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pdf/page.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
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
  EXPECT_TRUE(pdf.assets_ready(world));
  page("b.svg");
  frame();
  EXPECT_FALSE(pdf.assets_ready(world));
}

}  // namespace
}  // namespace tarvel::plugin_pdf
