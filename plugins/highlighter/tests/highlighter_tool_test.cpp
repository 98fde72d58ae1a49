// The marker tool fed input events on a set clock: the built stroke, the
// freezing live stroke, the commit and options.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/highlighter/tool.hpp"

namespace tarvel::plugin_highlighter {
namespace {

using nlohmann::json;

// A move with button bit 1 set, so the tool takes it as part of a drag.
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

// Member order matters: ctx is built from world, input and state, so they come first. The tool's
// clock captures this, so a copied or moved Drive would go on reading the old object's now.
struct Drive {
  double now = 1000;
  core::World world;
  core::InputState input;
  core::ToolState state;
  core::ToolContext ctx{world, input, {}, state, nullptr, nullptr};
  HighlighterTool tool{[this] { return now; }};
  // The position travels in the input state, not in the event, so it is set before the event is
  // handed over.
  core::ToolResponse at(float x, float y, const core::ToolInputEvent& e) {
    input.world_position = {x, y};
    return tool.handle_input(ctx, e);
  }
};

TEST(HighlighterStroke, Building) {
  // The three values fit 0.8 divided by the argument and held within 0.15 and 2.5: 0.8 / 0.2 = 4
  // comes down to 2.5, and 0.8 / 10 = 0.08 goes up to 0.15.
  EXPECT_DOUBLE_EQ(plugin_pen_element::simplify_tolerance(1), 0.8);
  EXPECT_DOUBLE_EQ(plugin_pen_element::simplify_tolerance(0.2f), 2.5);
  EXPECT_DOUBLE_EQ(plugin_pen_element::simplify_tolerance(10), 0.15);
  struct Case {
    std::vector<LinePoint> in, want;
  };
  // In the first case the middle point is averaged with its neighbours, weighted 1-2-1: y = (0 + 2
  // * 0 + 1) / 4 = 0.25. The right angle in the second stays sharp. In the third the last point,
  // about 3.04 from its neighbour, is levelled to y = 0; in the fourth, about 3.61 away, it stays.
  const std::vector<Case> cases{
      {{{0, 0}, {10, 0}, {20, 1}}, {{0, 0}, {10, 0.25f}, {20, 1}}},
      {{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {10, 0}, {10, 10}}},
      {{{0, 0}, {10, 0}, {10.5f, 3}}, {{0, 0}, {10, 0}, {10.5f, 0}}},
      {{{0, 0}, {10, 0}, {12, 3}}, {{0, 0}, {10, 0}, {12, 3}}},
      // Four points are not simplified even when they lie on a line.
      {{{0, 0}, {10, 0}, {20, 0}, {30, 0}}, {{0, 0}, {10, 0}, {20, 0}, {30, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(build_highlighter_stroke(c.in, 1, true), c.want);
}

TEST(HighlighterTool, CommitColourAndHandles) {
  Drive d;
  d.tool.apply_options(json{{"color", "#00ff00"}, {"opacity", 0.3}});
  (void)d.at(0, 0, core::PointerDown{});
  // With the press this makes (0,0), (10,0), (20,5) and (30,5). The release repeats the last
  // position and must not add a fifth point.
  for (float x : {10.0f, 20.0f, 30.0f}) (void)d.at(x, x > 15 ? 5.0f : 0.0f, held());
  const auto r = d.at(30, 5, core::PointerUp{});
  ASSERT_EQ(r.commands.size(), 1u);
  const json j = r.commands[0].as<core::WorldCommand::Spawn>()->components[0].get();
  EXPECT_EQ(j["type"], "highlighter.element.geometry");
  // Opacity becomes the committed alpha. The tool keeps it as a float, so the expected value goes
  // through 0.3f; a plain double 0.3 would not compare equal.
  EXPECT_EQ(j["color"], (json{0.0, 1.0, 0.0, static_cast<double>(0.3f)}));
  EXPECT_EQ(j["points"].size(), 4u);
  EXPECT_TRUE(j["handles"].is_array());
  EXPECT_EQ(j["thickness"], 20.0);
  EXPECT_FALSE(d.state.has_named(kHighlighterPreviewName));
}

TEST(HighlighterTool, LiveStrokeFreezesItsSettledPart) {
  Drive d;
  (void)d.at(0, 0, core::PointerDown{});
  // The y values cycle through 0 to 3, so the stroke is never one straight line, and the clock
  // moves on by about 498 in total.
  for (int i = 1; i <= 60; ++i) {
    d.now += 8.3;  // 120 samples a second
    (void)d.at(float(i) * 3, float(i % 4), held());
  }
  EXPECT_GT(d.tool.frozen_count, 0u);
  const auto* live = d.state.named<HighlighterStrokePreview>(kHighlighterPreviewName);
  ASSERT_NE(live, nullptr);
  EXPECT_GE(live->points.size(), 2u);
  EXPECT_FLOAT_EQ(live->color[3], 0.4f);
  // Escape drops the stroke in progress, so the release after it commits nothing. A second Escape
  // finds nothing to cancel and is left unconsumed.
  EXPECT_TRUE(d.at(0, 0, escape()).consumed);
  EXPECT_FALSE(d.state.has_named(kHighlighterPreviewName));
  EXPECT_TRUE(d.at(0, 0, core::PointerUp{}).commands.empty());
  const auto idle = d.at(0, 0, escape());
  EXPECT_FALSE(idle.consumed);
}

TEST(HighlighterTool, Options) {
  struct Case {
    json options;
    std::array<float, 4> color;
    float thickness, opacity;
  };
  const std::array<float, 4> yellow{1, 0.922f, 0.231f, 1};
  // Out-of-range numbers are clamped: thickness 0.2 becomes 1, opacity -1 becomes 0. A colour
  // object with only "r" gets 0 for green and blue and 1 for alpha, while a value that is no
  // colour leaves the default yellow.
  const std::vector<Case> cases{
      {{{"thickness", 0.2}}, yellow, 1, 0.4f},
      {{{"opacity", -1}}, yellow, 20, 0},
      {{{"color", "#00ff00"}}, {0, 1, 0, 1}, 20, 0.4f},
      {{{"color", {{"r", 0.5}}}}, {0.5f, 0, 0, 1}, 20, 0.4f},
      {{{"color", 5}}, yellow, 20, 0.4f},
  };
  for (const Case& k : cases) {
    HighlighterTool tool;
    tool.apply_options(k.options);
    EXPECT_EQ(tool.color, k.color) << k.options.dump();
    EXPECT_EQ(tool.thickness, k.thickness) << k.options.dump();
    EXPECT_EQ(tool.opacity, k.opacity) << k.options.dump();
  }
}

}  // namespace
}  // namespace tarvel::plugin_highlighter
