// The frame tool through the tool context: drags, presets, the pending
// view-centre spawn, focus and Escape.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/frame/tool.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

// Sends events to one FrameTool and lets a test read the resulting state directly. The context
// refers to this object's own members, so use a board where it was made rather than copying it.
struct ToolBoard {
  core::World world;
  core::InputState input;
  core::ToolState state;
  plugin_frame::FrameTool tool;
  core::ToolContext ctx{world, input, {}, state, nullptr, nullptr};

  // The event carries just the button; the tool takes the position from the input state, so that
  // has to be set before the event is sent.
  core::ToolResponse down(float x, float y, std::uint16_t button = 0) {
    input.world_position = {x, y};
    core::PointerDown e;
    e.button = button;
    return tool.handle_input(ctx, e);
  }
  core::ToolResponse move(float x, float y) {
    input.world_position = {x, y};
    return tool.handle_input(ctx, core::PointerMove{});
  }
  core::ToolResponse up(float x, float y, std::uint16_t button = 0) {
    input.world_position = {x, y};
    core::PointerUp e;
    e.button = button;
    return tool.handle_input(ctx, e);
  }
  core::ToolResponse escape() {
    core::KeyDown k;
    k.key = k.code = "Escape";
    return tool.handle_input(ctx, k);
  }
  core::ToolResponse drag(float x0, float y0, float x1, float y1) {
    down(x0, y0);
    move(x1, y1);
    return up(x1, y1);
  }
  // Empty unless exactly one overlay is present, so a leftover second rectangle also shows up as a
  // mismatch.
  std::optional<core::OutlineRect> overlay() const {
    if (state.overlays.size() != 1) return std::nullopt;
    return std::get<core::OutlineRect>(state.overlays[0]);
  }
};

// A dragged frame arrives as a spawn command and a preset frame as a paste entity, so both are
// looked at. Without exactly one of either the result is a null JSON, which fails the caller's
// comparison.
json spawned_component(const core::ToolResponse& r) {
  if (r.commands.size() == 1) return r.commands[0].as<core::WorldCommand::Spawn>()->components.at(0).get();
  if (r.paste_entities.size() == 1) return r.paste_entities[0].components.at(0).get();
  return json();
}

TEST(FrameTool, DragCreatesAFrameOfTheBox) {
  // The same box from opposite corners: the stored position is its centre, (100 + 300) / 2 = 200
  // and (100 + 250) / 2 = 175, and the size stays positive.
  for (const auto& [x0, y0, x1, y1] : {std::array{100.f, 100.f, 300.f, 250.f}, std::array{300.f, 250.f, 100.f, 100.f}}) {
    ToolBoard b;
    b.down(x0, y0);
    b.move(x1, y1);
    EXPECT_EQ(b.overlay(), (core::OutlineRect{100, 100, 300, 250}));
    const auto r = b.up(x1, y1);
    EXPECT_EQ(spawned_component(r), (json{{"type", "frame"}, {"x", 200.0}, {"y", 175.0}, {"width", 200.0},
                                          {"height", 150.0}, {"title", "Frame 1"}}));
    EXPECT_EQ(r.commands[0].entity(), 0u);
    EXPECT_EQ(r.next_tool, "select");
    EXPECT_TRUE(r.consumed);
    EXPECT_TRUE(b.state.overlays.empty());
  }
}

// Both axes must exceed 10, so 200 on the other axis does not help. The release is still consumed,
// and no next tool is named, so the user can drag again.
TEST(FrameTool, SmallDragCreatesNothing) {
  ToolBoard b;
  const auto r = b.drag(0, 0, 10, 200);  // exactly 10 on one axis
  EXPECT_TRUE(r.commands.empty());
  EXPECT_TRUE(r.consumed);
  EXPECT_FALSE(r.next_tool);
  EXPECT_EQ(spawned_component(b.drag(0, 0, 11, 11))["title"], "Frame 1");  // the counter was not used up
}

// Button 2 must not start a drag: if it did, the release below would be consumed, as even a too
// small drag's release is.
TEST(FrameTool, OtherButtonsAndIdleEvents) {
  ToolBoard b;
  EXPECT_FALSE(b.down(0, 0, 2).consumed);
  EXPECT_FALSE(b.move(5, 5).consumed);
  EXPECT_FALSE(b.up(5, 5).consumed);
  EXPECT_FALSE(b.escape().consumed);
}

TEST(FrameTool, PresetPreviewAndClick) {
  ToolBoard b;
  b.tool.apply_options({{"size", "16:9"}});
  EXPECT_TRUE(b.move(10, 20).consumed);
  // The 16:9 preset measures 960 by 540 and is centred on the pointer, hence 480 and 270 to either
  // side.
  EXPECT_EQ(b.overlay(), (core::OutlineRect{10 - 480, 20 - 270, 10 + 480, 20 + 270}));
  const auto r = b.down(0, 0);
  // The press alone places the frame, and the component names the preset and orientation in place
  // of a width and height.
  EXPECT_EQ(spawned_component(r), (json{{"type", "frame"}, {"x", 0.0}, {"y", 0.0}, {"title", "Frame 1"},
                                        {"sizePreset", "16:9"}, {"orientation", "landscape"}}));
  ASSERT_EQ(r.paste_entities.size(), 1u);
  EXPECT_TRUE(r.paste_entities[0].select);
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_FALSE(r.zoom_to);
  EXPECT_FALSE(b.tool.preset);
  EXPECT_TRUE(b.state.overlays.empty());
}

TEST(FrameTool, Options) {
  struct Case {
    json options;
    std::optional<plugin_frame::FrameSizePreset> preset;
    bool landscape;
  };
  using P = plugin_frame::FrameSizePreset;
  // Without an orientation a4 is portrait and 4:3 landscape. Names are case-sensitive, and an
  // unknown name or a non-string leaves the tool without a preset.
  const Case cases[] = {
      {{{"size", "a4"}}, P::a4, false},
      {{{"size", "a4"}, {"orientation", "landscape"}}, P::a4, true},
      {{{"size", "4:3"}}, P::classic_4_3, true},
      {{{"size", "A4"}}, std::nullopt, false},
      {{{"size", "custom"}}, std::nullopt, false},
      {{{"size", 3}}, std::nullopt, false},
      {{{"orientation", "landscape"}}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    plugin_frame::FrameTool tool;
    tool.apply_options(c.options);
    EXPECT_EQ(tool.preset, c.preset) << c.options.dump();
    EXPECT_EQ(tool.landscape, c.landscape) << c.options.dump();
  }
  // Orientation alone keeps the preset and only turns its size.
  ToolBoard b;
  b.tool.apply_options({{"size", "a4"}});
  b.tool.apply_options({{"orientation", "landscape"}});
  b.move(0, 0);
  // Portrait a4 is 595 by 842; turned, the halves are 421 across and 297.5 down.
  EXPECT_EQ(b.overlay(), (core::OutlineRect{-421, -297.5f, 421, 297.5f}));
}

TEST(FrameTool, EscapeCancelsTheDragThenThePreset) {
  ToolBoard b;
  b.down(0, 0);
  b.move(50, 50);
  EXPECT_TRUE(b.escape().consumed);
  EXPECT_FALSE(b.tool.dragging);
  EXPECT_TRUE(b.state.overlays.empty());
  EXPECT_TRUE(b.up(50, 50).commands.empty());

  b.tool.apply_options({{"size", "a4"}});
  b.move(0, 0);
  const auto r = b.escape();
  EXPECT_TRUE(r.consumed);
  EXPECT_FALSE(r.next_tool);
  EXPECT_FALSE(b.tool.preset);
  EXPECT_TRUE(b.state.overlays.empty());
  EXPECT_FALSE(b.escape().consumed);
}

TEST(FrameTool, PendingSpawnAtTheViewCentreWithFocus) {
  ToolBoard b;
  b.input.camera_position = {1000, 2000};
  b.tool.apply_options({{"spawn", true}, {"focus", true}});
  EXPECT_FALSE(b.tool.update(b.ctx).consumed);  // no preset yet: waits
  EXPECT_TRUE(b.tool.spawn_requested);
  b.tool.apply_options({{"size", "a4"}});
  const auto r = b.tool.update(b.ctx);
  const json c = spawned_component(r);
  EXPECT_EQ(c["x"], 1000.0);
  EXPECT_EQ(c["sizePreset"], "a4");
  EXPECT_EQ(c["orientation"], "portrait");
  ASSERT_TRUE(r.zoom_to);
  // The a4 frame's box around the view centre: 702.5 to 1297.5 across and 1579 to 2421 down.
  EXPECT_EQ(*r.zoom_to, (core::BoundingBox{1000 - 297.5f, 2000 - 421, 1000 + 297.5f, 2000 + 421}));
  EXPECT_FALSE(b.tool.spawn_requested);
  EXPECT_FALSE(b.tool.focus);
  EXPECT_FALSE(b.tool.update(b.ctx).consumed);
}

TEST(FrameTool, PendingSpawnWaitsForADrag) {
  ToolBoard b;
  b.tool.apply_options({{"size", "1:1"}, {"spawn", true}});
  // The flag is set by hand to test update without pointer events; the request has to outlast the
  // drag and be served afterwards.
  b.tool.dragging = true;
  EXPECT_FALSE(b.tool.update(b.ctx).consumed);
  b.tool.dragging = false;
  EXPECT_TRUE(b.tool.update(b.ctx).consumed);
}

// The title counter lives in the tool, so it survives deactivation and is shared by dragged and
// preset frames.
TEST(FrameTool, TitlesCountAcrossActivations) {
  ToolBoard b;
  b.tool.activate(b.ctx);
  EXPECT_EQ(b.state.cursor, core::Cursor::named(core::CursorKind::crosshair));
  EXPECT_EQ(spawned_component(b.drag(0, 0, 50, 50))["title"], "Frame 1");
  b.tool.deactivate(b.ctx);
  EXPECT_EQ(b.state.cursor, core::Cursor::named(core::CursorKind::default_));
  b.tool.activate(b.ctx);
  b.tool.apply_options({{"size", "a3"}});
  EXPECT_EQ(spawned_component(b.down(0, 0))["title"], "Frame 2");
}

}  // namespace
