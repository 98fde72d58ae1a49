// Ink a peer writes to pile up in one place: a pen scribble and a marker scribble of 100,000
// points each over 40 × 40, read from the yjs npm peer's document and drawn through the host.
// Each is drawn within its bounds (grid entries, chunks, pieces), the stroke beside them draws,
// and nothing goes back to the document.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "board_pixels.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/highlighter/register.hpp"
#include "tarvel/plugins/highlighter/render_plugin.hpp"
#include "tarvel/plugins/pen-element/register.hpp"
#include "tarvel/plugins/pen-element/render_plugin.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_pen_element::kMaxSdfCellSegments;
using plugin_pen_element::kMaxSdfGridEntries;

constexpr const char* kInkKeys[] = {"pen.element.geometry", "highlighter.element.geometry"};

json ink_modes() {
  json m = board_modes();
  for (const char* key : kInkKeys) m[key] = "opaque";
  return m;
}

class InkBoundsYjs : public renderer::testing::BoardPixelsTest {
 protected:
  static constexpr std::uint32_t kSize = 100;

  InkBoundsYjs() : ours(service_base(), 11), yjs(process, "ink-bounds", 7, ink_modes()) {}

  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    yjs.apply(service_base());
    auto schema = board_schema();
    for (const char* key : kInkKeys) schema.storage_modes[key] = core::StorageMode::opaque;
    ours.state.schema = std::make_shared<const core::yrs_map::DocSchemaTable>(std::move(schema));
    auto set = scene::plugin_set_new();
    plugin_pen_element::register_pen_element(set, scene::Tools::without);
    plugin_highlighter::register_highlighter(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kSize, kSize);
    camera = core::Camera{float(kSize), float(kSize), kSize / 2.0f, kSize / 2.0f, 1.0f};
  }

  // Back and forth over 40 × 40 from (x, 5).
  static json scribble(float x, std::size_t n) {
    json pts = json::array();
    for (std::size_t i = 0; i < n; ++i) pts.push_back({x + float(i % 2) * 40 + float(i % 7), 5 + float(i % 41)});
    return pts;
  }

  YjsProcess process;
  OurPeer ours;
  YjsDoc yjs;
};

TEST_F(InkBoundsYjs, ScribblesOfAPeerAreDrawnWithinTheirBounds) {
  constexpr std::uint64_t kPen = 4294967601, kMarker = 4294967602, kLine = 4294967603;
  const json ops = json::array(
      {json{{"op", "spawn"},
            {"entity", kPen},
            {"components", {{{"type", "pen.element.geometry"}, {"points", scribble(5, 100000)}, {"thickness", 2}}}}},
       json{{"op", "spawn"},
            {"entity", kMarker},
            {"components",
             {{{"type", "highlighter.element.geometry"}, {"points", scribble(50, 100000)}, {"thickness", 8}}}}},
       json{{"op", "spawn"},
            {"entity", kLine},
            {"components",
             {{{"type", "pen.element.geometry"}, {"points", {{5, 80}, {95, 80}}}, {"thickness", 6},
               {"color", {1, 0, 0, 1}}}}}}});
  const Bytes update = yjs.commit(ops);
  ASSERT_FALSE(update.empty());
  const json before = yjs.snapshot();
  receive_into_world(ours, host->world, host->plugin_set()->components, update);
  const auto pen = host->world.resolve_entity(kPen), marker = host->world.resolve_entity(kMarker);
  const auto line = host->world.resolve_entity(kLine);
  ASSERT_TRUE(pen && marker && line);
  (void)frame();
  const renderer::testing::BoardImage image = frame();
  renderer::testing::write_test_png("ink_bounds_scribbles", image);

  // The pen's grid: at most kMaxSdfCellSegments in a cell, where each cell held all 99,999.
  const auto* pens = plugin<plugin_pen_element::PenElementRenderPlugin>();
  const plugin_pen_element::SdfGrid& grid = pens->record(*pen)->grid();
  EXPECT_TRUE(grid.reduced);
  EXPECT_LE(grid.offsets.back(), std::uint64_t{grid.width} * grid.height * kMaxSdfCellSegments);
  EXPECT_LE(grid.offsets.back(), kMaxSdfGridEntries);
  // The marker's chunks: a handful of tiles, each of at most kMaxChunkPieces.
  const auto* recs = plugin<plugin_highlighter::HighlighterRenderer>()->records(*marker);
  ASSERT_NE(recs, nullptr);
  EXPECT_LE(recs->size(), 4u);
  std::size_t pieces = 0;
  for (const auto& r : *recs) pieces += r.segment_count();
  EXPECT_LE(pieces, recs->size() * plugin_highlighter::kMaxChunkPieces);

  // Both scribbles paint their area and the line beside them its own.
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return image.at(x, y); };
  EXPECT_LT(at(25, 25).r, 100);  // the black pen
  EXPECT_LT(at(75, 25).b, 200);  // the yellow marker over white
  EXPECT_GT(at(75, 25).r, 200);
  EXPECT_EQ(at(50, 80).r, 255);
  EXPECT_LT(at(50, 80).g, 30);
  // Reading and drawing wrote nothing into the document.
  EXPECT_EQ(yjs.snapshot(), before);
}

}  // namespace
