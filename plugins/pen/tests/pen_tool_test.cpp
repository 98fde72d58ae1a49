// The pen tool fed input events: sampling, the built stroke, its live
// preview, the commit, Escape and options.
#include <cmath>

#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/pen-element/stroke_building.hpp"
#include "tarvel/plugins/pen/pen_tool.hpp"

namespace tarvel::plugin_pen {
namespace {

using nlohmann::json;

// Sets the primary button's bit, without which the tool ignores a move.
core::PointerMove held() {
  core::PointerMove m;
  m.buttons = 1;
  return m;
}
core::KeyDown escape() {
  core::KeyDown k;
  k.code = "Escape";
  return k;
}

// Runs a PenTool against its own world, input and state. The context is built from those members,
// so they must stay declared before it.
struct Drive {
  core::World world;
  core::InputState input;
  core::ToolState state;
  core::ToolContext ctx{world, input, {}, state, nullptr, nullptr};
  PenTool tool;
  // The tool takes the position from the input state and not from the event, so it has to be set
  // first.
  core::ToolResponse at(float x, float y, const core::ToolInputEvent& e) {
    input.world_position = {x, y};
    return tool.handle_input(ctx, e);
  }
  // Presses at the first point and releases at the last, so the path must not be empty. A path of
  // one point is a click.
  core::ToolResponse drag(const std::vector<LinePoint>& path) {
    (void)at(path[0].first, path[0].second, core::PointerDown{});
    for (std::size_t i = 1; i < path.size(); ++i) (void)at(path[i].first, path[i].second, held());
    return at(path.back().first, path.back().second, core::PointerUp{});
  }
  // Returns null JSON when there is no command, so the test reports a failure instead of indexing
  // an empty list.
  json committed(const core::ToolResponse& r) {
    EXPECT_EQ(r.commands.size(), 1u);
    if (r.commands.empty()) return json();
    return r.commands[0].as<core::WorldCommand::Spawn>()->components[0].get();
  }
};

TEST(PenTool, SampleSpacing) {
  // Dividing 2.5 by the zoom alone would give 50 at zoom 0.05 and 0.25 at zoom 10; the expected 6
  // and 0.4 show a limit at each end.
  const std::vector<std::pair<float, float>> cases{{1, 2.5f}, {0.05f, 6}, {10, 0.4f}};
  for (const auto& [zoom, want] : cases) EXPECT_FLOAT_EQ(plugin_pen_element::sample_spacing(zoom), want);
  Drive d;
  (void)d.at(0, 0, core::PointerDown{});
  for (float x : {1.0f, 2.0f, 4.0f}) (void)d.at(x, 0, held());
  // The sample at 2 is dropped, being only 1 from the last kept one, while 4 is 3 away and stays.
  // The sample at 1 is kept although it is just as close to the press.
  EXPECT_EQ(d.tool.points, (std::vector<LinePoint>{{0, 0}, {1, 0}, {4, 0}}));
}

TEST(PenTool, CommitsTheBuiltStroke) {
  Drive d;
  d.tool.apply_options(json{{"color", "#ff8000"}, {"opacity", 0.5}, {"thickness", 3}});
  const json j = d.committed(d.drag({{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}}));
  EXPECT_EQ(j["type"], "pen.element.geometry");
  // Five points on a straight line are simplified to the two ends.
  EXPECT_EQ(j["points"], (json{{0.0, 0.0}, {40.0, 0.0}}));
  EXPECT_EQ(j["handles"], nullptr);
  // The 80 in the hex text is 128, and the division is done in float to match the stored channel
  // exactly. The last entry is the opacity option.
  EXPECT_EQ(j["color"], (json{1.0, static_cast<double>(128.0f / 255.0f), 0.0, 0.5}));
  EXPECT_EQ(j["thickness"], 3.0);
  EXPECT_FALSE(d.state.has_named(plugin_pen_element::kPenPreviewName));
  // A zigzag keeps four points or more: they carry handles.
  const json zig = d.committed(d.drag({{0, 0}, {20, 20}, {40, 0}, {60, 20}, {80, 0}, {100, 20}}));
  EXPECT_GE(zig["points"].size(), 4u);
  EXPECT_TRUE(zig["handles"].is_array());
  EXPECT_EQ(zig["handles"].size(), zig["points"].size());
  // Nothing comes before the first point, so it has no incoming handle.
  EXPECT_EQ(zig["handles"][0]["in"], nullptr);
  // Three points: no handles.
  EXPECT_EQ(plugin_pen_element::stroke_handles(std::vector<LinePoint>{{0, 0}, {1, 1}, {2, 0}}), std::nullopt);
}

TEST(PenTool, PreviewEscapeAndAClick) {
  Drive d;
  (void)d.at(0, 0, core::PointerDown{});
  EXPECT_FALSE(d.state.has_named(plugin_pen_element::kPenPreviewName));  // one sample shows nothing
  (void)d.at(10, 0, held());
  const auto* preview = d.state.named<plugin_pen_element::PenStrokePreview>(plugin_pen_element::kPenPreviewName);
  ASSERT_NE(preview, nullptr);
  // Two samples skip smoothing and are shown as they are.
  EXPECT_EQ(preview->points.size(), 2u);
  EXPECT_EQ(preview->thickness, 5);
  EXPECT_TRUE(d.at(10, 0, escape()).consumed);
  EXPECT_FALSE(d.state.has_named(plugin_pen_element::kPenPreviewName));
  // Escape has already ended the stroke, so the later release commits nothing.
  EXPECT_TRUE(d.at(20, 0, core::PointerUp{}).commands.empty());
  EXPECT_FALSE(d.at(20, 0, escape()).consumed);  // not drawing
  const auto click = d.drag({{5, 5}});
  EXPECT_TRUE(click.consumed);
  EXPECT_TRUE(click.commands.empty());
}

TEST(PenStroke, CornersBendsAndTheEndHook) {
  using plugin_pen_element::corner_smooth;
  const auto corner = corner_smooth(std::vector<LinePoint>{{0, 0}, {10, 0}, {10, 10}});
  // A turn of 90 degrees counts as a corner and stays exactly in place, while the 20 degree bend
  // below is smoothed and moves.
  EXPECT_EQ(corner[1], (LinePoint{10, 0}));
  const float s = std::sin(20.0f * float(M_PI) / 180.0f), c = std::cos(20.0f * float(M_PI) / 180.0f);
  const auto bend = corner_smooth(std::vector<LinePoint>{{0, 0}, {10, 0}, {10 + 10 * c, 10 * s}});
  EXPECT_NE(bend[1], (LinePoint{10, 0}));
  // A length-1 flick turning back by 120 degrees after a length-10 segment folds to length 0.
  std::vector<LinePoint> hook{{0, 0}, {10, 0}, {10 - 0.5f, std::sqrt(3.0f) / 2}};
  plugin_pen_element::fold_end_hook(hook);
  // The last point is moved onto the one before it.
  EXPECT_EQ(hook.back(), (LinePoint{10, 0}));
}

TEST(PenTool, Options) {
  struct Case {
    json options;
    std::array<float, 4> color;
    float thickness, opacity;
  };
  // Thickness is raised to at least 1 and opacity is cut to 1. Hex works without the # sign. An
  // unknown name gives black, and an object with only "g" gets 0 for the other channels and alpha
  // 1.
  const std::vector<Case> cases{
      {{{"thickness", 0.2}}, {0.3f, 0.3f, 0.3f, 1}, 1, 1},
      {{{"opacity", 2}}, {0.3f, 0.3f, 0.3f, 1}, 5, 1},
      {{{"color", "ff8000"}}, {1, 128 / 255.f, 0, 1}, 5, 1},
      {{{"color", "red"}}, {0, 0, 0, 1}, 5, 1},
      {{{"color", {{"g", 0.5}}}}, {0, 0.5f, 0, 1}, 5, 1},
  };
  for (const Case& k : cases) {
    PenTool tool;
    // A grey that is neither the default nor an expected result, so an untouched colour can be
    // told from the black fallback.
    tool.color = {0.3f, 0.3f, 0.3f, 1};
    tool.apply_options(k.options);
    EXPECT_EQ(tool.color, k.color) << k.options.dump();
    EXPECT_EQ(tool.thickness, k.thickness) << k.options.dump();
    EXPECT_EQ(tool.opacity, k.opacity) << k.options.dump();
  }
}

}  // namespace
}  // namespace tarvel::plugin_pen
