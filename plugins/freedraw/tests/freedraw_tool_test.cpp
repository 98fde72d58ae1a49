// The brush tool fed input events and the outline generator it calls.
#include <cmath>

#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/freedraw/components.hpp"
#include "tarvel/plugins/freedraw/freedraw_element.hpp"
#include "tarvel/plugins/freedraw/outline.hpp"
#include "tarvel/plugins/freedraw/tool.hpp"

namespace tarvel::plugin_freedraw {
namespace {

using nlohmann::json;

// A move with bit 0 of the button mask set, the bit the tool tests before it adds a sample to an
// open stroke.
core::PointerMove held(float pressure = 0.5f) {
  core::PointerMove m;
  m.buttons = 1;
  m.pressure = pressure;
  return m;
}

// Runs the tool without a host. The context refers to the world, input and state above it, so they
// must be declared first. The tool reads the position from the input state and not from the event,
// which is why at() sets it before each call.
struct Drive {
  core::World world;
  core::InputState input;
  core::ToolState state;
  core::ToolContext ctx{world, input, {}, state, nullptr, nullptr};
  FreedrawTool tool;
  core::ToolResponse at(float x, float y, const core::ToolInputEvent& e) {
    input.world_position = {x, y};
    return tool.handle_input(ctx, e);
  }
};

TEST(FreedrawTool, SpacingAndPressure) {
  struct Case {
    float zoom, step;
    std::size_t kept;
  };
  // Two points are always kept; then a move shorter than the spacing is dropped.
  for (const Case& c : {Case{1, 1.9f, 2}, Case{1, 2.0f, 3}, Case{0.05f, 4.9f, 2}, Case{0.05f, 5, 3}, Case{10, 0.49f, 2}, Case{10, 0.5f, 3}}) {
    Drive d;
    d.input.zoom = c.zoom;
    (void)d.at(0, 0, core::PointerDown{});
    (void)d.at(10, 0, held());
    (void)d.at(10 + c.step, 0, held());
    EXPECT_EQ(d.tool.points.size(), c.kept) << c.zoom << " " << c.step;
  }
  Drive d;
  core::PointerDown down;
  down.pressure = 1.7f;
  (void)d.at(0, 0, down);
  (void)d.at(10, 0, held(-0.2f));
  EXPECT_EQ(d.tool.points[0].pressure, 1);
  EXPECT_EQ(d.tool.points[1].pressure, 0);
}

TEST(FreedrawTool, StrokeLifecycle) {
  Drive d;
  // Called on the spot: a press and release without a move leaves one sample, which gives no
  // outline. The release is consumed but spawns nothing.
  const auto click = [&] {
    (void)d.at(5, 5, core::PointerDown{});
    return d.at(5, 5, core::PointerUp{});
  }();
  EXPECT_TRUE(click.consumed);
  EXPECT_TRUE(click.commands.empty());
  EXPECT_FALSE(d.state.has_named(kFreedrawPreviewName));

  d.tool.apply_options(json{{"color", "#336699"}});
  (void)d.at(0, 0, core::PointerDown{});
  (void)d.at(20, 0, held());
  EXPECT_TRUE(d.state.has_named(kFreedrawPreviewName));
  core::PointerUp secondary;
  secondary.button = 2;
  EXPECT_FALSE(d.at(20, 0, secondary).consumed);  // the stroke stays open
  core::PointerMove free_move;
  // With no button held the move is ignored and the stroke stays open, so the next held move
  // carries on with it.
  EXPECT_FALSE(d.at(30, 0, free_move).consumed);
  (void)d.at(40, 10, held());
  const auto r = d.at(40, 10, core::PointerUp{});
  ASSERT_EQ(r.commands.size(), 1u);
  const json j = r.commands[0].as<core::WorldCommand::Spawn>()->components[0].get();
  EXPECT_EQ(j["type"], "freedraw.stroke");
  // The tool leaves the stacking order out of the component it spawns.
  EXPECT_FALSE(j.contains("zIndex"));
  EXPECT_TRUE(j["color"].is_object());
  // The colour object reads back equal through the element's reader.
  core::ComponentRegistry registry = core::component_registry_new();
  registry.register_component_factory(make_freedraw_factory());
  const core::Entity e = d.world.spawn_empty_entity();
  ASSERT_TRUE(registry.lookup("freedraw.stroke")->insert_from_json(d.world, e, j));
  // Exact equality: the channels must survive the trip from float to JSON and back without
  // rounding.
  EXPECT_EQ(d.world.get<FreedrawGeometry>(e)->color, (StrokeColor{0x33 / 255.f, 0x66 / 255.f, 0x99 / 255.f, 1}));

  (void)d.at(0, 0, core::PointerDown{});
  (void)d.at(20, 0, held());
  core::KeyDown escape;
  escape.code = "Escape";
  EXPECT_TRUE(d.at(20, 0, escape).consumed);
  EXPECT_FALSE(d.state.has_named(kFreedrawPreviewName));
  // Escape has already closed the stroke, so the release that follows finds nothing to finish.
  EXPECT_TRUE(d.at(20, 0, core::PointerUp{}).commands.empty());
}

TEST(FreedrawTool, Options) {
  FreedrawTool tool;
  // Each value but the last is out of range: size is raised to 1, thinning cut to 1 and smoothing
  // raised to 0.
  tool.apply_options(json{{"size", 0.2}, {"thinning", 3}, {"smoothing", -1}, {"taperStart", 0.5}});
  EXPECT_EQ(tool.options.outline.size, 1);
  EXPECT_EQ(tool.options.outline.thinning, 1);
  EXPECT_EQ(tool.options.outline.smoothing, 0);
  EXPECT_EQ(tool.options.outline.taper_start, 0.5f);
  tool.apply_options(json{{"color", "#00ff80"}});
  EXPECT_EQ(tool.options.color, (StrokeColor{0, 1, 128 / 255.f, 1}));
  tool.apply_options(json{{"size", 9}});
  EXPECT_EQ(tool.options.color, (StrokeColor{0, 1, 128 / 255.f, 1}));  // an absent colour stays
  // An unreadable colour is not treated like an absent one: it resets the option to opaque black.
  for (const json& bad : {json("not a colour"), json(5)}) {
    tool.apply_options(json{{"color", bad}});
    EXPECT_EQ(tool.options.color, (StrokeColor{0, 0, 0, 1}));
  }
}

TEST(FreehandOutline, ShapeAndBounds) {
  EXPECT_FALSE(freehand_outline(std::vector<StrokeSample>{{0, 0, 0.5f}}, {}).has_value());
  // Repeated samples: a finite dot.
  const auto dot = freehand_outline(std::vector<StrokeSample>(5, StrokeSample{3, 3, 0.5f}), {});
  ASSERT_TRUE(dot.has_value());
  // With the default options, each outline point lies 2 units from the repeated sample.
  for (const auto& p : *dot) EXPECT_NEAR(std::hypot(p.first - 3, p.second - 3), 2, 1e-4);
  std::vector<StrokeSample> line;
  for (int i = 0; i <= 100; ++i) line.push_back({float(i), 0, 0.5f});
  OutlineOptions o;
  o.size = 10;
  const auto plain = *freehand_outline(line, o);
  // Half the ribbon's width near x: the largest distance from the axis among outline points within
  // 1.5 of it. This works because the samples all lie on y = 0.
  const auto extent = [](const std::vector<LinePoint>& pts, float x) {
    float top = 0;
    for (const auto& p : pts)
      if (std::abs(p.first - x) < 1.5f) top = std::max(top, std::abs(p.second));
    return top;
  };
  EXPECT_NEAR(extent(plain, 50), 5, 0.01f);  // half the size at pressure 0.5
  o.taper_start = 0.5f;
  const auto tapered = *freehand_outline(line, o);
  // The taper narrows the stroke near its start, under 2 at x = 10 where the plain stroke's middle
  // has 5, and leaves the far end at full width.
  EXPECT_LT(extent(tapered, 10), 2.0f);
  EXPECT_NEAR(extent(tapered, 90), 5, 0.01f);
  for (const auto& p : tapered) EXPECT_TRUE(std::isfinite(p.first) && std::isfinite(p.second));
}

}  // namespace
}  // namespace tarvel::plugin_freedraw
