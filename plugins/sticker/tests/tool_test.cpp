// The sticker tools fed input events, and the element properties of notes and stacks.
#include <string>
#include <vector>

#include "board.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/descriptor.hpp"
#include "tarvel/plugins/sticker/tool.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace sticker_test;
using plugin_sticker::StickerTool;

// A board plus the state that lasts between input events: the tests feed a tool through `at` or
// `gesture` and then look at both the response and `state`, where the drag preview and the cursor
// are kept.
struct ToolBoard : Board {
  core::InputState input;
  core::ToolState state;
  // Declared after `input` and `state` because it is built from them. Later writes to `input` have
  // to be visible through it, so one context serves a whole gesture.
  core::ToolContext ctx{world, input, set.element_behaviors, state, &set.components, nullptr};

  // The events used here carry no position of their own, so the world position has to be stored
  // before the tool handles the event.
  core::ToolResponse at(StickerTool& tool, float x, float y, const core::ToolInputEvent& e) {
    input.world_position = {x, y};
    return tool.handle_input(ctx, e);
  }
  // Press at the first point, move through the rest, release at the last.
  core::ToolResponse gesture(StickerTool& tool, std::vector<core::Vec2> points) {
    (void)at(tool, points.front().x, points.front().y, core::PointerDown{});
    for (std::size_t i = 1; i < points.size(); ++i) {
      core::PointerMove move;
      move.buttons = 1;
      (void)at(tool, points[i].x, points[i].y, move);
    }
    return at(tool, points.back().x, points.back().y, core::PointerUp{});
  }
  static json element_of(const core::ToolResponse& r) {
    EXPECT_EQ(r.commands.size(), 1u);
    // The expectation above doesn't stop the function, and gtest's fatal assertions need a void
    // one, so an empty list is caught here before index 0 is read. The null json then fails the
    // caller's comparison.
    if (r.commands.empty()) return json();
    const auto* spawn = r.commands[0].as<core::WorldCommand::Spawn>();
    EXPECT_NE(spawn, nullptr);
    EXPECT_EQ(spawn->entity, 0u);
    EXPECT_EQ(spawn->components.size(), 1u);
    return spawn->components[0].get();
  }
};

TEST(StickerTool, AClickPlacesTheDefaultNote) {
  ToolBoard b;
  StickerTool tool(false);
  EXPECT_EQ(tool.id(), "sticker");
  EXPECT_EQ(tool.icon(), "sticker");
  const auto r = b.gesture(tool, {{100, 50}});
  // The whole object is compared, so the empty author fields must be written out too, and an extra
  // key would fail the test.
  EXPECT_EQ(ToolBoard::element_of(r), (json{{"type", "sticker"}, {"x", 100.0}, {"y", 50.0}, {"width", 160.0}, {"height", 180.0},
                                 {"color", "#FFF7AE"}, {"authorUserId", ""}, {"authorDisplayName", ""}}));
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(r.consumed);
  EXPECT_EQ(b.state.named<core::PolylinePreview>(core::kPolylinePreviewState), nullptr);

  // The spawn builds the whole note through the registry.
  const auto e = b.spawn(ToolBoard::element_of(r));
  EXPECT_TRUE(b.world.has<plugin_sticker::StickerMarker>(e));
  EXPECT_EQ(b.get<core::Transform>(e).x, 100.0f);
}

TEST(StickerTool, DragsKeepTheDefaultProportions) {
  struct Case {
    const char* name;
    bool stack;
    std::vector<core::Vec2> points;
    json x, y, w, h;
  };
  // Expected x and y are the element's centre. A click or short drag centres the default size on
  // the release point. A longer drag scales the default size by the larger of the two axis ratios
  // and grows from the press point towards the pointer. Note: max(320/160, 40/180) = 2 gives 320 ×
  // 360, centred on (160, 180). Stack: max(88/176, 400/176) gives 400 × 400, and going up and left
  // puts the centre at (-200, -200).
  const std::vector<Case> cases{
      {"short drag is a click", false, {{0, 0}, {30, 10}}, 30.0, 10.0, 160.0, 180.0},
      {"note drag", false, {{0, 0}, {320, 40}}, 160.0, 180.0, 320.0, 360.0},
      {"stack drag up and left", true, {{0, 0}, {-88, -400}}, -200.0, -200.0, 400.0, 400.0},
      {"stack click", true, {{5, 6}}, 5.0, 6.0, 176.0, 176.0},
  };
  for (const auto& c : cases) {
    ToolBoard b;
    StickerTool tool(c.stack);
    const json el = ToolBoard::element_of(b.gesture(tool, c.points));
    EXPECT_EQ(el["type"], c.stack ? "sticker-stack" : "sticker") << c.name;
    EXPECT_NEAR(el["x"].get<double>(), c.x.get<double>(), 0.01) << c.name;
    EXPECT_NEAR(el["y"].get<double>(), c.y.get<double>(), 0.01) << c.name;
    EXPECT_NEAR(el["width"].get<double>(), c.w.get<double>(), 0.01) << c.name;
    EXPECT_NEAR(el["height"].get<double>(), c.h.get<double>(), 0.01) << c.name;
  }
  // The rectangle itself starts at the press point; the element's centre is derived from it.
  EXPECT_EQ(plugin_sticker::sticker_drag_rect(false, 0, 0, 320, 40), (plugin_sticker::StickerRect{0, 0, 320, 360}));
}

TEST(StickerTool, PreviewOptionsAndEscape) {
  ToolBoard b;
  StickerTool tool(false);
  // The mode option turns a tool constructed for notes into one for stacks.
  tool.apply_options(json{{"color", "#11223344"}, {"mode", "stack"}, {"authorUserId", "u1"},
                          {"authorDisplayName", "  Ann "}});
  EXPECT_TRUE(tool.stack_mode());
  (void)b.at(tool, 0, 0, core::PointerDown{});
  core::PointerMove move;
  move.buttons = 1;
  (void)b.at(tool, 100, 50, move);
  const auto* preview = b.state.named<core::PolylinePreview>(core::kPolylinePreviewState);
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->closed);
  EXPECT_EQ(preview->points.size(), 4u);
  // The corner opposite the press: the pointer is at (100, 50), and the wider axis sets both sides
  // to 100.
  EXPECT_EQ(preview->points[2], (std::pair{100.0f, 100.0f}));  // square: a stack
  EXPECT_NEAR(preview->color[0], 0x22 / 255.0f, 1e-6);  // the last six digits
  EXPECT_NEAR(preview->color[2], 0x44 / 255.0f, 1e-6);
  EXPECT_EQ(preview->color[3], 1.0f);

  // Escape in the middle of a drag drops the preview, resets the cursor and places nothing.
  const auto esc = b.at(tool, 100, 50, core::KeyDown{false, {}, "Escape", "Escape"});
  EXPECT_TRUE(esc.commands.empty());
  EXPECT_EQ(esc.next_tool, "select");
  EXPECT_EQ(b.state.named<core::PolylinePreview>(core::kPolylinePreviewState), nullptr);
  EXPECT_EQ(b.state.cursor.kind, core::CursorKind::default_);
  // The release that still follows must not place anything, so the cancelled press has to be
  // forgotten.
  EXPECT_TRUE(b.at(tool, 100, 50, core::PointerUp{}).commands.empty());

  // The options outlive both the cancelled drag and the escape.
  const json el = ToolBoard::element_of(b.gesture(tool, {{1, 2}}));
  EXPECT_EQ(el["color"], "#11223344");  // written unchanged
  EXPECT_EQ(el["type"], "sticker-stack");
  EXPECT_EQ(el["authorUserId"], "u1");
  EXPECT_EQ(el["authorDisplayName"], "Ann");

  // The stack tool ignores "mode"; wrong types fall back.
  StickerTool stacks(true);
  stacks.apply_options(json{{"mode", "note"}, {"color", 7}, {"authorUserId", 3}});
  EXPECT_TRUE(stacks.stack_mode());
  EXPECT_EQ(stacks.color_text(), "#FFF7AE");
  // Options left out go back to their defaults instead of keeping earlier values: without a mode
  // this tool makes notes again.
  tool.apply_options(json{{"authorUserId", 3}});
  EXPECT_FALSE(tool.stack_mode());
  EXPECT_EQ(ToolBoard::element_of(b.gesture(tool, {{0, 0}}))["authorUserId"], "");
}

TEST(StickerProps, NotesAndStacks) {
  struct Case { float w, h; const char* kind; };
  // The size type follows the bounding box, which is replaced after the spawn. A height of zero
  // has no usable ratio and must still answer "normal".
  for (const Case& c : std::vector<Case>{{160, 100, "wide"}, {160, 160, "normal"}, {160, 0, "normal"}}) {
    Board b;
    const auto e = b.spawn(json::object());
    (void)b.world.insert(e, core::BoundingBox{-c.w / 2, -c.h / 2, c.w / 2, c.h / 2});
    EXPECT_EQ((*plugin_sticker::sticker_element_props(b.world, e))["stickerSizeType"], c.kind) << c.w << "x" << c.h;
  }
  Board b;
  const auto e = b.spawn(json{{"color", "#FFF7AE"}});
  const json props = *plugin_sticker::sticker_element_props(b.world, e);
  EXPECT_EQ(props["fillColor"], "#FFF7AE");
  EXPECT_EQ(props["stickerWidth"], 160.0);
  // The text area is the note's box inset by 11.2 on each side: 160 / 2 - 11.2 = 68.8 and 180 / 2
  // - 11.2 = 78.8.
  const json& tb = props["text"]["textWorldBounds"];
  EXPECT_NEAR(tb["min"]["x"].get<double>(), -68.8, 1e-4);
  EXPECT_NEAR(tb["min"]["y"].get<double>(), -78.8, 1e-4);
  EXPECT_NEAR(tb["max"]["x"].get<double>(), 68.8, 1e-4);
  EXPECT_NEAR(tb["max"]["y"].get<double>(), 78.8, 1e-4);
  (void)b.world.remove<plugin_shape_element::Fill>(e);
  // A missing fill only makes the colour null, while a missing text box leaves the note without
  // any properties.
  EXPECT_TRUE((*plugin_sticker::sticker_element_props(b.world, e))["fillColor"].is_null());
  (void)b.world.remove<plugin_text::TextBoxContent>(e);
  EXPECT_FALSE(plugin_sticker::sticker_element_props(b.world, e));

  const auto s = b.world.spawn_empty_entity();
  (void)b.world.insert(s, plugin_sticker::StickerStackMarker{});
  // The marker alone gives no properties; the stack's data, transform and title are added below.
  EXPECT_FALSE(plugin_sticker::sticker_element_props(b.world, s));
  (void)b.world.insert(s, plugin_sticker::StickerStack{"#ABCDEF", 20, 30});
  (void)b.world.insert(s, core::Transform{100, 0, 2, 1, 0, 0});
  const auto title = b.world.spawn_empty_entity();
  auto content = plugin_text::text_box_content_new(50);
  content.box_height = 10.0f;
  (void)b.world.insert(title, content);
  (void)b.world.insert(title, core::Transform{-10, -20, 1, 1, 0, 0});
  // The title has no parent here, so it can be found only through this link's slot.
  plugin_sticker::StickerStackVisualLink link;
  link.slots[plugin_sticker::kTitleSlot] = title;
  (void)b.world.insert(s, link);
  const json sp = *plugin_sticker::sticker_element_props(b.world, s);
  EXPECT_EQ(sp["fillColor"], "#ABCDEF");
  EXPECT_EQ(sp["stickerStack"], (json{{"fillColor", "#ABCDEF"}, {"width", 20.0}, {"height", 30.0}}));
  EXPECT_EQ(sp["text"]["textEntityId"], title.to_bits());
  // The title's transform is local to the stack, whose x scale is 2, and its box extends from its
  // origin: 100 + 2 × -10 = 80 and 100 + 2 × (-10 + 50) = 180. Vertically the scale is 1, so the
  // bottom is -20 + 10 = -10.
  EXPECT_EQ(sp["text"]["textWorldBounds"]["min"]["x"], 80.0);
  EXPECT_EQ(sp["text"]["textWorldBounds"]["max"]["x"], 180.0);
  EXPECT_EQ(sp["text"]["textWorldBounds"]["max"]["y"], -10.0);
}

}  // namespace
