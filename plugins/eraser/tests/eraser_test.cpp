// The eraser over pen, marker and brush strokes read through the real
// registry: what a drag collects, the one commit, the trail and ring, and
// the bounds-index candidates against a pass over every stroke.
#include <random>

#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/world_bounds_index.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/eraser/eraser_tool.hpp"
#include "tarvel/plugins/freedraw/components.hpp"
#include "tarvel/plugins/freedraw/register.hpp"
#include "tarvel/plugins/highlighter/register.hpp"
#include "tarvel/plugins/pen-element/register.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_eraser {
namespace {

using nlohmann::json;

core::PointerMove held() {
  core::PointerMove m;
  m.buttons = 1;
  return m;
}

struct EraseBoard {
  double now = 5000;
  scene::PluginSet set = scene::plugin_set_new();
  core::World world;
  core::InputState input;
  core::ToolState state;
  std::optional<core::ToolContext> ctx;
  EraserTool tool{[this] { return now; }};
  EraseBoard() {
    plugin_pen_element::register_pen_element(set, scene::Tools::without);
    plugin_highlighter::register_highlighter(set, scene::Tools::without);
    plugin_freedraw::register_freedraw(set, scene::Tools::without);
    ctx.emplace(core::ToolContext{world, input, set.element_behaviors, state, &set.components, nullptr});
  }
  core::Entity add(std::string_view key, json j) {
    j["type"] = key;
    const core::Entity e = world.spawn_empty_entity();
    const utils::JsonBox components[] = {j};
    EXPECT_TRUE(core::spawn_world_command_core(set.components, world, e, components).has_value());
    return e;
  }
  core::Entity pen(json points, float thickness = 2) {
    return add("pen.element.geometry", {{"points", points}, {"thickness", thickness}});
  }
  core::ToolResponse at(float x, float y, const core::ToolInputEvent& e) {
    input.world_position = {x, y};
    return tool.handle_input(*ctx, e);
  }
  std::vector<core::Entity> erased(const core::ToolResponse& r) {
    std::vector<core::Entity> out;
    for (const auto& c : r.commands) {
      if (const auto* d = c.as<core::WorldCommand::Despawn>()) out.push_back(*core::Entity::from_bits(d->entity));
    }
    return out;
  }
  std::vector<core::Entity> drag(std::vector<std::pair<float, float>> path) {
    (void)at(path[0].first, path[0].second, core::PointerDown{});
    for (std::size_t i = 1; i < path.size(); ++i) (void)at(path[i].first, path[i].second, held());
    return erased(at(path.back().first, path.back().second, core::PointerUp{}));
  }
};

TEST(Eraser, Radius) {
  for (const auto& [zoom, r] : std::vector<std::pair<float, float>>{{1, 8}, {0.5f, 16}, {0, 800}, {-3, 800}}) {
    EXPECT_FLOAT_EQ(eraser_radius(zoom), r);
  }
}

TEST(Eraser, WhatADragCollects) {
  EraseBoard b;
  const core::Entity line = b.pen({{0, 0}, {100, 0}});
  const core::Entity marker = b.add("highlighter.element.geometry", {{"points", {{0, 50}, {100, 50}}}, {"thickness", 10}});
  const core::Entity brush = b.add("freedraw.stroke", {{"points", {{200, 0}, {300, 0}, {300, 100}, {200, 100}}}});
  const core::Entity dot = b.pen({{400, 0}});
  (void)b.world.insert(marker, core::Locked{});
  // Press and release erases under the press; deep inside a brush outline hits.
  EXPECT_EQ(b.drag({{50, 5}}), (std::vector<core::Entity>{line}));
  EXPECT_EQ(b.drag({{250, 50}}), (std::vector<core::Entity>{brush}));
  // A drag across both lines twice: one despawn each, first hit first; a locked stroke goes too.
  EXPECT_EQ(b.drag({{10, -20}, {10, 70}, {20, -20}, {20, 70}}), (std::vector<core::Entity>{line, marker}));
  // Nothing collected: consumed, no commands. A one-point stroke is never hit.
  (void)b.at(400, 0, core::PointerDown{});
  const auto none = b.at(400, 0, core::PointerUp{});
  EXPECT_TRUE(none.consumed);
  EXPECT_TRUE(none.commands.empty());
  (void)dot;
  // A second press drops what the first collected.
  (void)b.at(50, 0, core::PointerDown{});
  (void)b.at(600, 600, core::PointerDown{});
  EXPECT_TRUE(b.erased(b.at(600, 600, core::PointerUp{})).empty());
  // Escape erases nothing.
  (void)b.at(50, 0, core::PointerDown{});
  core::KeyDown escape;
  escape.code = "Escape";
  EXPECT_TRUE(b.at(50, 0, escape).consumed);
  EXPECT_TRUE(b.at(50, 0, core::PointerUp{}).commands.empty());
}

TEST(Eraser, ScaledStrokesAndStraightHandles) {
  EraseBoard b;
  const core::Entity e = b.pen({{0, 0}, {100, 0}}, 4);
  *b.world.get_mut<core::Transform>(e) = core::Transform{0, 0, 2, 2, 0, 0};
  // Scaled about the box centre (50, 0): the line runs from -50 to 150, 8 wide; reach 4 + 8 = 12.
  EXPECT_EQ(b.drag({{0, 11.9f}}).size(), 1u);
  EXPECT_TRUE(b.drag({{0, 12.5f}}).empty());
  // Handles without offsets: a straight segment.
  const core::Entity h = b.add("pen.element.geometry", {{"points", {{0, 300}, {100, 300}}}, {"handles", json::parse("[{},{}]")}});
  EXPECT_EQ(b.drag({{50, 308}}), (std::vector<core::Entity>{h}));
  // A two-point outline is a segment.
  const core::Entity two = b.world.spawn_empty_entity();
  (void)b.world.insert(two, plugin_freedraw::FreedrawGeometry{{{500, 0}, {600, 0}}, {0, 0, 0, 1}});
  (void)b.world.insert(two, core::BoundingBox{500, 0, 600, 0});
  (void)b.world.insert(two, core::Transform{});
  EXPECT_EQ(b.drag({{550, 7}}), (std::vector<core::Entity>{two}));
}

TEST(Eraser, TrailAndRing) {
  EraseBoard b;
  (void)b.at(0, 0, held());  // the button is up: the ring follows the pointer
  ASSERT_EQ(b.state.overlays.size(), 1u);
  EXPECT_EQ(b.state.overlays[0], core::OverlayItem(core::Ring{8, 1, 0, 0, {0.5f, 0.5f, 0.5f, 0.8f}}));
  (void)b.at(0, 0, core::PointerDown{});
  (void)b.at(30, 0, held());
  ASSERT_EQ(b.tool.trail.size(), 1u);
  ASSERT_EQ(b.state.overlays.size(), 0u);  // drawn at the next move or frame
  b.now += 125;
  (void)b.tool.update(*b.ctx);
  ASSERT_EQ(b.state.overlays.size(), 1u);
  EXPECT_EQ(b.state.overlays[0], core::OverlayItem(core::SolidLine{5, 0, 0, 30, 0, {0.85f, 0.85f, 0.85f, 0.2f}}));
  b.now += 125;
  (void)b.tool.update(*b.ctx);
  EXPECT_TRUE(b.tool.trail.empty());
}

TEST(Eraser, IndexCandidatesEqualTheFullPass) {
  std::mt19937 rng(81);
  const auto coord = [&] { return float(rng() % 2000); };
  EraseBoard b;
  for (int i = 0; i < 300; ++i) {
    const float x = coord(), y = coord();
    switch (i % 3) {
      case 0: b.pen({{x, y}, {x + 40, y + 10}, {x + 60, y - 20}}); break;
      case 1: b.add("highlighter.element.geometry", {{"points", {{x, y}, {x + 30, y + 30}}}}); break;
      default: b.add("freedraw.stroke", {{"points", {{x, y}, {x + 50, y}, {x + 25, y + 40}}}}); break;
    }
  }
  b.world.view<plugin_pen_element::PenGeometry>().each([&](core::Entity e, auto&) {
    if (rng() % 4 == 0) *b.world.get_mut<core::Transform>(e) = core::Transform{5, -5, 1.5f, 1.5f, 0.4f, 0};
  });
  // What the host's render pass keeps: every bounded entity's world rectangle.
  auto& index = b.world.resources().get_or_insert_with<core::WorldBoundsIndex>([] { return core::WorldBoundsIndex{}; });
  b.world.view<core::BoundingBox>().each([&](core::Entity e, core::BoundingBox&) {
    if (auto r = core::element_world_bounds(b.set.element_behaviors, b.world, e)) core::spatial_update_entity(index.index, e, *r);
  });
  for (int i = 0; i < 400; ++i) {
    const float x = coord(), y = coord(), r = 8 + float(rng() % 40);
    auto fast = eraser_hit_strokes(b.world, b.set.element_behaviors, x, y, r, true);
    auto full = eraser_hit_strokes(b.world, b.set.element_behaviors, x, y, r, false);
    std::ranges::sort(fast);
    std::ranges::sort(full);
    ASSERT_EQ(fast, full) << x << "," << y << " r " << r;
  }
}

}  // namespace
}  // namespace tarvel::plugin_eraser
