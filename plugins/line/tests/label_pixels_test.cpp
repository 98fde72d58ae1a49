// Labels and end snapping on Mesa's software GL: a label's crossing gap cut
// into the connector under it, and the four side markers of a snapped end.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/geometry_readers.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/line_tool.hpp"
#include "tarvel/plugins/line/register.hpp"
#include "tarvel/plugins/overlay/register.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_line {
namespace {

using nlohmann::json;
using renderer::testing::BoardImage;

// Draws whole frames on a 300 × 300 board and checks single pixels of the result. The camera looks
// at (150, 150) with zoom 1, so world coordinates can be used directly as pixel coordinates. SetUp
// registers the plugins into one set, hands it over with adopt and only then makes the board. Each
// test then builds entities in the host's world, runs the label system or a tool function by hand,
// takes a frame and samples points on and off the expected shapes.
class LabelPixels : public renderer::testing::BoardPixelsTest {
 protected:
  static constexpr std::uint32_t kWidth = 300;
  static constexpr std::uint32_t kHeight = 300;

  void SetUp() override {
    BoardPixelsTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // code below would go on with a half-built host.
    if (HasFatalFailure()) return;
    auto set = scene::plugin_set_new();
    plugin_line_element::register_line_element(set, scene::Tools::without);
    register_line(set, scene::Tools::without);
    plugin_overlay::register_overlay(set, scene::Tools::without);
    // The set is moved from here, so every plugin has to be registered before this call.
    adopt(std::move(set));
    make_board(kWidth, kHeight);
    camera = core::Camera{float(kWidth), float(kHeight), kWidth / 2.0f, kHeight / 2.0f, 1.0f};
  }
  core::Entity line(float x0, float y0, float x1, float y1) {
    const core::Entity e = host->world.spawn_empty_entity();
    EXPECT_TRUE(plugin_line_element::line_geometry_from_json(
                    host->world, e, {{"startX", x0}, {"startY", y0}, {"endX", x1}, {"endY", y1}, {"thickness", 4}})
                    .has_value());
    return e;
  }
  // Darkness as 255 minus the mean of the channels: white gives 0, black 255. The tests take below
  // 10 as empty and above 150 as drawn.
  static int ink(const BoardImage& image, std::uint32_t x, std::uint32_t y) {
    const auto p = image.at(x, y);
    return 255 - (int(p.r) + int(p.g) + int(p.b)) / 3;
  }
};

TEST_F(LabelPixels, ALabelCutsTheConnectorUnderIt) {
  const core::Entity a = line(30, 150, 270, 150);
  line(150, 30, 150, 270);
  const core::Entity t = host->world.spawn_empty_entity();
  auto content = plugin_text::text_box_content_new(60);
  content.padding = 4;
  // The layout is filled in by hand and marked as done, so the width below is exact and does not
  // depend on a font.
  content.needs_layout = false;
  content.layout = plugin_text::TextLayout{};
  content.layout->lines.resize(1);
  content.layout->lines[0].width = 32;  // fits at 46: the crossing gap is 26 × 13
  (void)host->world.insert(t, content);
  (void)host->world.insert(t, core::Transform{});
  (void)host->world.insert(t, core::BoundingBox{-23, -10, 23, 10});
  (void)host->world.insert(t, core::Parent{a});
  (void)host->world.insert(a, LineLabel{t, 0.5f, 0, true});
  // Must run before the frame, because it works out the gaps that the drawing leaves open.
  line_label_system(host->world, std::nullopt, std::nullopt);
  const BoardImage image = frame();
  renderer::testing::write_test_png("label_crossing_gap", image);
  // The gap reaches 13 to each side of the centre, rows 137 to 163, so all three rows fall inside
  // it while 100 and 200 below lie well outside.
  for (std::uint32_t y : {140u, 150u, 160u}) EXPECT_LT(ink(image, 150, y), 10) << "the vertical line is cut at " << y;
  EXPECT_GT(ink(image, 150, 100), 150) << "above the label";
  EXPECT_GT(ink(image, 150, 200), 150) << "below it";
  // 10 right of the centre is clear of the vertical line, 4 thick, but within the labelled line's
  // own gap.
  EXPECT_LT(ink(image, 160, 150), 10) << "the labelled line has its own gap";
  EXPECT_GT(ink(image, 60, 150), 150);
}

TEST_F(LabelPixels, SnapMarkersSitOnTheSides) {
  const core::Entity box = host->world.spawn_empty_entity();
  (void)host->world.insert(box, core::Transform{150, 150, 1, 1, 0, 0});
  (void)host->world.insert(box, core::BoundingBox{-60, -40, 60, 40});
  (void)host->world.insert(box, core::Connectable{});
  const core::Entity c = line(20, 20, 60, 60);
  // Deep inside: the top side (local y 40, screen row 190) is taken and filled blue.
  (void)plugin_line_element::connector_adjust_point(1, {150, 155}, host->world, c, host->tool_state(), 1.0f);
  const BoardImage image = frame();
  renderer::testing::write_test_png("snap_markers", image);
  const auto blue = image.at(150, 190);
  // White and grey have equal channels, so a lead of 80 over red can only come from a coloured
  // fill.
  EXPECT_GT(int(blue.b), int(blue.r) + 80) << "the snapped side is filled blue";
  // Scans the 15 × 15 pixels around the centre for one clearly blue pixel. The coordinates are
  // unsigned, so the centre must be at least 7 from the top and left edges or the subtraction
  // wraps.
  const auto has_blue_ring = [&](std::uint32_t cx, std::uint32_t cy) {
    for (std::uint32_t y = cy - 7; y <= cy + 7; ++y) {
      for (std::uint32_t x = cx - 7; x <= cx + 7; ++x) {
        const auto p = image.at(x, y);
        if (int(p.b) - int(p.r) > 100) return true;
      }
    }
    return false;
  };
  // The remaining three sides: 150 + 60, 150 - 40 and 150 - 60.
  for (const auto& [x, y] : {std::pair{210u, 150u}, std::pair{150u, 110u}, std::pair{90u, 150u}}) {
    const auto p = image.at(x, y);
    EXPECT_GT(int(p.r), 240) << x << "," << y << " white inside";
    EXPECT_TRUE(has_blue_ring(x, y)) << x << "," << y << " blue border";
  }
  EXPECT_FALSE(has_blue_ring(150, 60)) << "nothing elsewhere";
}

TEST_F(LabelPixels, TheConnectorToolDrawsItsPreviewAndTheTargetsAnchors) {
  const core::Entity box = host->world.spawn_empty_entity();
  (void)host->world.insert(box, core::Transform{200, 150, 1, 1, 0, 0});
  (void)host->world.insert(box, core::BoundingBox{-50, -30, 50, 30});
  (void)host->world.insert(box, core::Connectable{});
  // An elbow from a free point to the box's left side, as the tool shows it while dragging.
  const BindCandidate at = find_bind_target_under_pointer(host->world, true, 1.0f, {152, 150});
  // The rest of the test copies this candidate into the tool, so it stops here if the pointer, 2
  // inside the left side at x 150, found no such target.
  ASSERT_EQ(at.binding.kind, kToolAutoCenter);
  LineToolState tool;
  tool.line_type = kLineTypeElbow;
  tool.start = {30, 30};
  tool.end = at.snap;
  tool.end_binding = at.binding;
  tool.thickness = 4;
  update_line_tool_preview(tool, host->world, host->tool_state());
  // The anchors are pushed separately from the preview line; both have to be in the tool state
  // before the frame is taken.
  plugin_line_element::push_side_anchor_markers(host->tool_state(), at.anchors, at.highlight);
  const BoardImage image = frame();
  renderer::testing::write_test_png("connector_tool_preview", image);
  EXPECT_GT(ink(image, 30, 90), 150) << "the first, vertical leg";
  EXPECT_GT(ink(image, 90, 150), 150) << "the second, horizontal leg";
  // (90, 90) lies on the straight diagonal from start to end, so ink here would mean the elbow was
  // drawn as a straight line.
  EXPECT_LT(ink(image, 90, 90), 10) << "nothing off the path";
  const auto blue = image.at(150, 150);
  EXPECT_GT(int(blue.b), int(blue.r) + 80) << "the left anchor the end snapped to";
  // The box's right side, 200 + 50.
  const auto white = image.at(250, 150);
  EXPECT_GT(int(white.r), 240) << "the right anchor is white inside";
}

}  // namespace
}  // namespace tarvel::plugin_line
