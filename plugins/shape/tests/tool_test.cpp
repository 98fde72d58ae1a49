// The shape tool through the tool context: drags, clicks, Escape, options,
// previews and the spawn that the shape codec turns into an entity.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/shape/factory.hpp"
#include "tarvel/plugins/shape/outline.hpp"
#include "tarvel/plugins/shape/register.hpp"
#include "tarvel/plugins/shape/tool.hpp"

namespace tarvel::plugin_shape {
namespace {

using nlohmann::json;
using core::PolylinePreview;

// Drives one ShapeToolHandler with pointer and key events and checks what it answers. Each event
// goes through send, which puts the position into the shared input state and wraps world, input
// and tool state in a new context. A drag therefore lives on between calls only in the handler and
// the tool state, and needs press, drag and release in that order. Finished shapes come back as
// spawn commands in the response, while previews are read from named entries of the tool state.
class ShapeToolTest : public ::testing::Test {
 protected:
  core::ToolResponse send(const core::ToolInputEvent& event, float x, float y) {
    input.world_position = {x, y};
    core::ToolContext ctx{world, input, {}, state};
    return handler.handle_input(ctx, event);
  }
  core::ToolResponse press(float x, float y) { return send(core::PointerDown{}, x, y); }
  core::ToolResponse drag(float x, float y) {
    core::PointerMove m;
    // A move without a held button counts as hovering and is not consumed, so a drag has to set
    // this.
    m.buttons = 1;
    return send(m, x, y);
  }
  core::ToolResponse release(float x, float y) { return send(core::PointerUp{}, x, y); }
  // Component 0 of the spawn is the transform and component 1 the shape. The reference points into
  // the response, which must outlive it.
  const json& shape_of(const core::ToolResponse& r) {
    return r.commands.at(0).as<core::WorldCommand::Spawn>()->components.at(1).get();
  }
  const PolylinePreview* preview() const { return state.named<PolylinePreview>(core::kPolylinePreviewState); }
  bool has_rings() const { return state.has_named(core::kPolylinePreviewListState); }

  core::World world;
  core::InputState input;
  core::ToolState state;
  ShapeToolHandler handler;
};

TEST_F(ShapeToolTest, DragThresholds) {
  struct Case {
    float dx, dy;
    bool spawns;
  };
  // Both sides must be longer than 5, whatever their sign: 5 × 100 gives nothing, 5.01 × 5.01 and
  // -60 × -30 give a shape.
  const Case cases[] = {{5.0f, 100.0f, false}, {100.0f, 5.0f, false}, {5.01f, 5.01f, true}, {-60.0f, -30.0f, true}};
  for (const auto& c : cases) {
    press(100, 100);
    drag(100 + c.dx, 100 + c.dy);
    const auto r = release(100 + c.dx, 100 + c.dy);
    EXPECT_EQ(r.commands.size(), c.spawns ? 1u : 0u) << c.dx << " " << c.dy;
    // A drag too small to spawn still ends the tool and clears its preview, so the one handler is
    // ready for the next case.
    EXPECT_EQ(r.next_tool, "select");
    EXPECT_TRUE(r.consumed);
    EXPECT_EQ(preview(), nullptr);
  }
}

TEST_F(ShapeToolTest, ReverseDragGivesThePositiveBox) {
  press(200, 150);
  drag(100, 100);
  const auto r = release(100, 100);
  const auto& spawn = *r.commands[0].as<core::WorldCommand::Spawn>();
  EXPECT_EQ(spawn.entity, 0u);
  // The position is the centre of the dragged box: (200 + 100) / 2 = 150 and (150 + 100) / 2 =
  // 125.
  EXPECT_EQ(spawn.components[0].get(),
            (json{{"type", "transform"}, {"position", {150.0, 125.0}}, {"rotation", 0.0}, {"scale", {1.0, 1.0}}}));
  EXPECT_EQ(shape_of(r), (json{{"type", "shape"}, {"shape", "rect"}, {"width", 100.0}, {"height", 50.0},
                               {"fill", nullptr}, {"strokeColor", "#000000"}, {"strokeWidth", 2.0}}));
}

TEST_F(ShapeToolTest, OptionsReachTheShape) {
  handler.apply_options(json{{"shapeType", "circle"}, {"fillColor", "#ff0000"}, {"strokeColor", "9ca3af"}});
  press(0, 0);
  drag(100, 40);
  EXPECT_EQ(preview()->points.size(), 32u);
  const auto r = release(100, 40);
  // A circle takes half the shorter side of the box, 40 / 2 = 20, and is written with a radius in
  // place of width and height.
  EXPECT_EQ(shape_of(r)["radius"], 20.0);
  EXPECT_FALSE(shape_of(r).contains("width"));
  // Colours come out in upper case with a leading "#", whether or not the option had one.
  EXPECT_EQ(shape_of(r)["fill"], "#FF0000");
  EXPECT_EQ(shape_of(r)["strokeColor"], "#9CA3AF");

  // A null fill is a real value that clears the red set before, while an unknown kind is ignored;
  // kind names are case-sensitive.
  handler.apply_options(json{{"fillColor", nullptr}, {"shapeType", "Rect"}, {"strokeWidth", "wide"}});
  EXPECT_EQ(handler.tool().kind, 2u);  // still circle
  press(0, 0);
  drag(10, 10);
  EXPECT_TRUE(shape_of(release(10, 10))["fill"].is_null());
}

TEST_F(ShapeToolTest, EscapeAndStrayEvents) {
  core::KeyDown escape;
  escape.key = escape.code = "Escape";
  // Escape leaves for the select tool even when no drag is running.
  auto r = send(escape, 0, 0);
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(r.consumed);

  press(0, 0);
  drag(50, 50);
  r = send(escape, 0, 0);
  EXPECT_TRUE(r.commands.empty());
  EXPECT_EQ(preview(), nullptr);
  EXPECT_EQ(state.cursor, core::Cursor::named(core::CursorKind::default_));

  core::PointerMove hover;  // no button held
  EXPECT_FALSE(send(hover, 10, 10).consumed);
  // The press before Escape no longer counts: had the drag survived, this release would be
  // consumed and spawn a 30 × 30 shape.
  EXPECT_FALSE(release(30, 30).consumed);  // no press came before
  EXPECT_TRUE(release(30, 30).commands.empty());
}

TEST_F(ShapeToolTest, DatabaseRingsLiveOnlyWhileDraggingDb) {
  handler.apply_options(json{{"shapeType", "database"}});
  press(0, 0);
  drag(120, 80);
  ASSERT_TRUE(has_rings());
  // The preview's cap is the cap the shape is drawn with.
  const auto& outline = preview()->points;
  // The box starts at y = 0, so the first point's y is the cap height itself. The function takes
  // half sizes, 60 and 40 for a box of 120 × 80.
  EXPECT_FLOAT_EQ(outline.front().second, db_cap_height(60, 40));
  const auto& rings = *state.named<std::vector<PolylinePreview>>(core::kPolylinePreviewListState);
  EXPECT_EQ(rings.size(), 3u);
  EXPECT_FALSE(rings[0].closed);
  // The db drag is never released, so its rings must be gone by the time the rect's preview is up.
  handler.apply_options(json{{"shapeType", "rect"}});
  press(0, 0);
  drag(50, 50);
  EXPECT_FALSE(has_rings());
}

// A box without width or height has no circle to stretch a polygon from.
TEST_F(ShapeToolTest, ZeroSizeBoxDrawsNoPolygonPreview) {
  for (const char* kind : {"pentagon", "hexagon", "octagon", "star"}) {
    handler.apply_options(json{{"shapeType", kind}});
    press(10, 10);
    // The width is 0 here, and stretching by it would give points that are not finite. The same
    // drag then grows to 50 × 50 and must get its preview.
    drag(10, 60);
    EXPECT_EQ(preview(), nullptr) << kind;
    drag(60, 60);
    ASSERT_NE(preview(), nullptr) << kind;
    for (const auto& [x, y] : preview()->points) EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << kind;
    release(60, 60);
  }
}

TEST_F(ShapeToolTest, PreviewOutlines) {
  struct Case {
    const char* kind;
    std::size_t points;
  };
  // Straight-edged kinds have one point per corner, such as 12 for the cross. The counts of the
  // curved kinds depend on how finely their curves are split, so a change there changes these
  // numbers.
  const Case cases[] = {{"rect", 4},        {"roundedRect", 36}, {"triangle", 3}, {"diamond", 4},
                        {"arrowRight", 7},  {"arrowBoth", 10},   {"cross", 12},   {"db", 42},
                        {"speechBubble", 88}, {"cloud", 168}};
  for (const auto& c : cases) {
    handler.apply_options(json{{"shapeType", c.kind}});
    press(0, 0);
    drag(160, 120);
    ASSERT_NE(preview(), nullptr) << c.kind;
    EXPECT_EQ(preview()->points.size(), c.points) << c.kind;
    EXPECT_TRUE(preview()->closed);
    release(160, 120);
  }
}

// The spawn the tool answers becomes a stroked shape through the codec.
TEST_F(ShapeToolTest, SpawnBecomesAShape) {
  auto set = scene::plugin_set_new();
  // The tools are left out of the registration because the test drives its own handler; only the
  // component codecs are needed.
  plugin_shape_element::register_shape_element(set, scene::Tools::without);
  register_shape(set, scene::Tools::without);
  handler.apply_options(json{{"shapeType", "roundedRect"}, {"fillColor", "#00FF00"}, {"cornerRadius", 12}});
  press(0, 0);
  drag(200, 100);
  const auto r = release(200, 100);
  // The tool's spawn names entity 0, so the caller supplies the entity that the components are
  // read into.
  const auto e = world.spawn_empty_entity();
  auto spawned = core::spawn_world_command_core(set.components, world, e,
                                                r.commands[0].as<core::WorldCommand::Spawn>()->components);
  ASSERT_TRUE(spawned.has_value()) << spawned.error().text;
  EXPECT_EQ(*world.get<Geometry>(e), Geometry::rounded_rect(200, 100, 12));
  EXPECT_EQ(world.get<core::Transform>(e)->x, 100.0f);
  EXPECT_EQ(world.get<plugin_shape_element::Fill>(e)->color, (plugin_shape_element::Color{0, 1, 0, 1}));
  // No stroke width was given in the options, so the tool's default of 2 has to reach the outline.
  EXPECT_EQ(world.get<plugin_line_element::PolylineGeometry>(e)->thickness, 2.0f);
}

}  // namespace
}  // namespace tarvel::plugin_shape
