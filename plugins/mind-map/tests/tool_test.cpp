// The mind-map tool: which presses place a root, Escape, and the pending
// view-centre spawn that the application asks for.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/factory.hpp"
#include "tarvel/plugins/mind-map/tool/mindmap_tool.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;
using nlohmann::json;

// Drives the tool by hand and checks the responses it returns. The context is built once and sees
// later changes to the input, so a press writes the world position first and then sends the
// pointer-down. A response's single spawn is read into a new entity, which `last` remembers, so
// `at()` may be called only after `placed()` has returned a node.
struct ToolBoard {
  core::World world;
  core::InputState input;
  core::ToolState state;
  MindMapTool tool;
  core::ToolContext ctx{world, input, {}, state, nullptr, nullptr};

  core::ToolResponse press(float x, float y, std::uint16_t button) {
    input.world_position = {x, y};
    core::PointerDown e;
    e.button = button;
    return tool.handle_input(ctx, e);
  }
  // The root a response places, read into a fresh entity.
  const MindMapNode* placed(const core::ToolResponse& r) {
    // Null means the response carried anything other than exactly one paste, so callers assert on
    // the result before they dereference it.
    if (r.paste_entities.size() != 1 || !r.commands.empty() || !r.host_events.empty()) return nullptr;
    const auto& spawn = r.paste_entities[0];
    EXPECT_TRUE(spawn.edit);
    EXPECT_EQ(r.next_tool, "select");
    EXPECT_TRUE(r.consumed);
    EXPECT_EQ(spawn.components.size(), 2u);
    EXPECT_EQ(spawn.components[0].get(), (json{{"type", "entity_type"}, {"entity_type", "mindmap-node"}}));
    // This entity is spawned after the tool has answered, so the payload cannot name it. The
    // root's link to itself, checked by the caller, comes from reading the node.
    const core::Entity e = world.spawn_empty_entity();
    EXPECT_TRUE(read_mindmap_node(world, e, spawn.components[1].get()));
    EXPECT_EQ(spawn.components[1].get()["zIndex"], 1);
    last = e;
    return world.get<MindMapNode>(e);
  }
  std::pair<float, float> at() const { return {world.get<core::Transform>(last)->x, world.get<core::Transform>(last)->y}; }
  core::Entity last;
};

TEST(MindMapTool, PressesAndKeys) {
  ToolBoard b;
  // Only button 0 places a root. Buttons 1 and 2 must leave the response empty and unconsumed,
  // with no tool switch.
  for (const std::uint16_t button : {std::uint16_t{1}, std::uint16_t{2}}) {
    const auto r = b.press(5, 6, button);
    EXPECT_TRUE(r.paste_entities.empty() && r.commands.empty() && !r.next_tool && !r.consumed) << button;
  }
  const MindMapNode* root = b.placed(b.press(120.5f, -40, 0));
  ASSERT_NE(root, nullptr);
  // The press point becomes the position unshifted: 120.5 stays 120.5, not moved by half the width
  // of 60.
  EXPECT_EQ(b.at(), std::make_pair(120.5f, -40.0f));
  EXPECT_EQ(root->root, b.last);
  EXPECT_FALSE(root->parent);
  EXPECT_EQ(root->title, "");
  EXPECT_EQ(root->width, 60);
  EXPECT_TRUE(root->auto_layout);
  EXPECT_EQ(b.world.get<core::ZIndex>(b.last)->z, 1);

  core::KeyDown escape;
  escape.key = escape.code = "Escape";
  const auto r = b.tool.handle_input(b.ctx, escape);
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(r.consumed);
  EXPECT_TRUE(r.paste_entities.empty());
  core::KeyDown arrow;
  arrow.key = arrow.code = "ArrowLeft";
  EXPECT_FALSE(b.tool.handle_input(b.ctx, arrow).consumed);
  EXPECT_FALSE(b.tool.handle_input(b.ctx, core::PointerMove{}).consumed);
}

TEST(MindMapTool, ASpawnRequestPlacesOneRootAtTheViewCentre) {
  ToolBoard b;
  b.input.camera_position = {300, 200};
  EXPECT_TRUE(b.tool.update(b.ctx).paste_entities.empty());
  b.tool.apply_options({{"spawn", true}});
  b.tool.apply_options({{"spawn", false}});  // never clears a request
  // A value of the wrong type must neither throw nor drop the request still pending from the first
  // call.
  b.tool.apply_options({{"spawn", "yes"}});
  ASSERT_NE(b.placed(b.tool.update(b.ctx)), nullptr);
  EXPECT_EQ(b.at(), std::make_pair(300.0f, 200.0f));
  // The first update used the request up, so a second one places nothing.
  EXPECT_TRUE(b.tool.update(b.ctx).paste_entities.empty());
  // An array has no "spawn" key to look up; it must be ignored without throwing.
  b.tool.apply_options(json::array());
  EXPECT_TRUE(b.tool.update(b.ctx).paste_entities.empty());
  EXPECT_EQ(b.tool.id(), "mindmap");
  EXPECT_EQ(b.tool.icon(), "mindmap");
}

}  // namespace
