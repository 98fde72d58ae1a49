/*
 * Checks what follows from a selection: set_selection stores the list in the tool state, rebuilds
 * the overlays and marks transforms in the change tracker, and emit_selection_update turns
 * entities into the JSON payload of a "selection" event. Most tests work on a SelectBoard, whose
 * world and tool state reach the code through a tool context, so results are read back from the
 * board after the call. Where marks are checked, the tracker is first replaced by an empty one, so
 * that only the call under test can have left them. The last test uses a canvas host and its
 * selection geometry instead.
 */
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "select_fixture.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/renderer/tools/selection.hpp"

namespace tarvel::renderer::tools {
namespace {

using nlohmann::json;
using testing::SelectBoard;

// Looks the set up by the component id of Transform. The caller gets a pointer and not a copy, so
// ask again after the world's tracker has been replaced.
const core::ChangeSet* marked_transforms(const core::World& world) {
  return world.tracker().tracker_set_for_type(ecs::component_id<core::Transform>());
}

TEST(SetSelection, OneElementGetsOnlyItsFrame) {
  SelectBoard board;
  const Entity e = board.box(10, 10, 20, 20, 0.4f);
  auto ctx = board.ctx();
  const std::vector<Entity> one{e};
  EXPECT_TRUE(set_selection(ctx, one));
  ASSERT_EQ(board.state.overlays.size(), 1u);
  const auto& frame = std::get<core::SelectionFrameItem>(board.state.overlays[0]);
  EXPECT_EQ(frame.rotation, 0.4f);
  EXPECT_EQ(frame.rotation_handle, 1);
  EXPECT_EQ(frame.has_pivot, 1u);
  EXPECT_EQ(frame.pivot_x, 20.0f);
  EXPECT_EQ(board.state.selection, one);
}

TEST(SetSelection, TheSameListAgainRebuildsAndMarksButIsNoChange) {
  SelectBoard board;
  const Entity a = board.box(0, 0, 10, 10);
  const Entity b = board.box(20, 0, 10, 10, 0.2f);
  auto ctx = board.ctx();
  const std::vector<Entity> both{a, b};
  EXPECT_TRUE(set_selection(ctx, both));
  board.world.tracker() = core::ChangeTracker{};
  // The stray guide line must be gone afterwards: three overlays from the first call plus this one
  // make four, and the second call has to leave three.
  board.state.overlays.push_back(core::GuideLine{});
  board.state.changed = false;
  EXPECT_FALSE(set_selection(ctx, both));
  ASSERT_EQ(board.state.overlays.size(), 3u) << "one frame and one outline per element";
  EXPECT_EQ(core::overlay_kind(board.state.overlays[0]), 6);
  EXPECT_EQ(std::get<core::ElementOutline>(board.state.overlays[2]).rotation, 0.2f);
  EXPECT_TRUE(board.state.changed);
  ASSERT_TRUE(marked_transforms(board.world));
  EXPECT_TRUE(marked_transforms(board.world)->contains(a));
  EXPECT_TRUE(marked_transforms(board.world)->contains(b));
  const std::vector<Entity> reversed{b, a};
  EXPECT_TRUE(set_selection(ctx, reversed)) << "order counts";
}

TEST(SetSelection, EmptyingMarksTheOldOnes) {
  SelectBoard board;
  const Entity a = board.box(0, 0, 10, 10);
  auto ctx = board.ctx();
  const std::vector<Entity> one{a};
  set_selection(ctx, one);
  board.world.tracker() = core::ChangeTracker{};
  // The new list holds nothing to mark, so the mark found below belongs to the element that was
  // dropped from the selection.
  EXPECT_TRUE(set_selection(ctx, {}));
  EXPECT_TRUE(board.state.overlays.empty());
  EXPECT_TRUE(marked_transforms(board.world)->contains(a));

  board.world.tracker() = core::ChangeTracker{};
  board.state.changed = false;
  EXPECT_FALSE(set_selection(ctx, {}));
  EXPECT_TRUE(board.state.changed);
  EXPECT_TRUE(board.world.tracker().change_tracker_is_clean()) << "already empty: only the changed flag";
}

TEST(SetSelection, AConnectorDrawsItsOwnChrome) {
  SelectBoard board;
  board.kind("line").connector = true;
  const Entity line = board.spawn("line", Transform{}, BoundingBox{0, 0, 10, 10});
  auto ctx = board.ctx();
  // Spawning the line may leave marks of its own; they are cleared here so that the clean tracker
  // below speaks for set_selection alone.
  board.world.tracker() = core::ChangeTracker{};
  const std::vector<Entity> one{line};
  EXPECT_TRUE(set_selection(ctx, one));
  EXPECT_TRUE(board.state.overlays.empty());
  EXPECT_EQ(board.state.selection, one);
  EXPECT_TRUE(board.world.tracker().change_tracker_is_clean()) << "no frame: no change marks";
}

// The cache is planted first, then outlives selecting one element and is dropped by selecting the
// group. The two members span 0 to 5 and 10 to 15, hence the frame's right edge at 15, and the
// group's frame has no pivot where a single element's has one.
TEST(SetSelection, AGroupDropsTheFrameCacheASingleElementKeepsIt) {
  SelectBoard board;
  const Entity a = board.box(0, 0, 10, 10);
  const Entity g = board.group({board.box(0, 0, 5, 5), board.box(10, 10, 5, 5)});
  auto ctx = board.ctx();
  board.state.set_named(kSelectFrameCacheKey, SelectFrameCache{});
  const std::vector<Entity> one{a};
  set_selection(ctx, one);
  EXPECT_TRUE(board.state.has_named(kSelectFrameCacheKey));
  const std::vector<Entity> group{g};
  set_selection(ctx, group);
  EXPECT_FALSE(board.state.has_named(kSelectFrameCacheKey));
  ASSERT_EQ(board.state.overlays.size(), 1u);
  const auto& frame = std::get<core::SelectionFrameItem>(board.state.overlays[0]);
  EXPECT_EQ(frame.max_x, 15.0f);
  EXPECT_EQ(frame.has_pivot, 0u);
}

class SelectionEvent : public ::testing::Test {
 protected:
  // Sends the entities through emit_selection_update and returns the JSON by value, so the result
  // stays valid after the local event is destroyed.
  json payload(std::vector<Entity> entities, std::string_view reason = "toolbar_show") {
    auto ctx = board.ctx();
    core::HostEvent event = emit_selection_update(ctx, entities, reason);
    EXPECT_EQ(event.name, "selection");
    return event.payload->get();
  }
  SelectBoard board;
};

TEST_F(SelectionEvent, RecordsOfElements) {
  const Entity a = board.box(10, 20, 30, 40, 0.25f);
  (void)board.world.insert(a, core::Locked{});
  // With a stable id bound, the record carries 77 in place of the entity's own bits, once as a
  // number and once as a string.
  board.world.bind_stable_id(77, a);
  const json p = payload({a});
  EXPECT_EQ(p["reason"], "toolbar_show");
  ASSERT_EQ(p["selection"].size(), 1u);
  const json& r = p["selection"][0];
  EXPECT_EQ(r["id"], 77);
  EXPECT_EQ(r["id_str"], "77");
  // The record's bounds leave the rotation out: 10 + 30 = 40 and 20 + 40 = 60. The overall bounds
  // further down are compared with element_world_bounds instead.
  EXPECT_EQ(r["bounds"], selection_bounds_json({10, 20, 40, 60}));
  EXPECT_EQ(r["rotation"], 0.25f);
  EXPECT_EQ(r["locked"], true);
  EXPECT_EQ(r["capabilities"], (json{"fill", "style"})) << "sorted";
  EXPECT_EQ(r["entity_type"], "box");
  EXPECT_TRUE(r["group_members"].is_null());
  EXPECT_EQ(p["overall_bounds"], selection_bounds_json(*core::element_world_bounds(board.behaviors, board.world, a)));
  EXPECT_EQ(r.size(), 8u);
}

TEST_F(SelectionEvent, WithoutDescriptorsCapabilitiesAreEmpty) {
  const Entity a = board.box(0, 0, 1, 1);
  // Built by hand because the last two pointers have to be null. The capabilities are then an
  // empty array and not null, and the id, with no stable id bound, falls back to the entity's
  // bits.
  core::ToolContext ctx{board.world, board.input, board.behaviors, board.state, nullptr, nullptr};
  const std::vector<Entity> one{a};
  EXPECT_EQ(emit_selection_update(ctx, one, "x").payload->get()["selection"][0]["capabilities"], json::array());
  EXPECT_EQ(emit_selection_update(ctx, one, "x").payload->get()["selection"][0]["id"], a.to_bits());
}

TEST_F(SelectionEvent, ElementsWithoutFrameAreListedButAddNoBounds) {
  const Entity bare = board.world.spawn_empty_entity();
  json p = payload({bare});
  EXPECT_TRUE(p["selection"][0]["bounds"].is_null());
  EXPECT_TRUE(p["selection"][0]["rotation"].is_null());
  EXPECT_TRUE(p["selection"][0]["entity_type"].is_null());
  EXPECT_TRUE(p["overall_bounds"].is_null());
  const Entity a = board.box(0, 0, 10, 10);
  p = payload({bare, a});
  EXPECT_EQ(p["overall_bounds"], selection_bounds_json({0, 0, 10, 10}));
}

struct GroupCase {
  std::string name;
  float first;
  float second;
  float rotation;
};

class GroupEvent : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupEvent, MembersGiveBoundsAndRotation) {
  SelectBoard board;
  const Entity m1 = board.box(0, 0, 10, 10, GetParam().first);
  const Entity m2 = board.box(20, 0, 10, 10, GetParam().second);
  (void)board.world.insert(m2, core::EntityLink{"https://example.org"});
  const Entity g = board.group({m1, m2});
  auto ctx = board.ctx();
  const std::vector<Entity> one{g};
  const json p = emit_selection_update(ctx, one, "toolbar_show").payload->get();
  const json& r = p["selection"][0];
  // Rotations 0.00005 apart count as shared and the first member's value is reported: the mean,
  // 0.500025, would miss the 1e-6 tolerance. A gap of 0.1 gives 0.
  EXPECT_NEAR(r["rotation"].get<double>(), GetParam().rotation, 1e-6);
  EXPECT_EQ(r["bounds"], selection_bounds_json({0, 0, 30, 10})) << "the union of the unrotated frames";
  ASSERT_EQ(r["group_members"].size(), 2u);
  EXPECT_EQ(r["group_members"][0]["entity_type"], "box");
  EXPECT_TRUE(r["group_members"][0]["link_url"].is_null());
  EXPECT_EQ(r["group_members"][1]["link_url"], "https://example.org");
  EXPECT_EQ(r["group_members"][1]["id"], m2.to_bits());
  EXPECT_EQ(r["group_members"][1].size(), 4u);
  const auto wb1 = *core::element_world_bounds(board.behaviors, board.world, m1);
  const auto wb2 = *core::element_world_bounds(board.behaviors, board.world, m2);
  EXPECT_EQ(p["overall_bounds"], selection_bounds_json(core::rect_union(wb1, wb2)));
}

// The lambda's result becomes part of the gtest test name, so each case name must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rotations, GroupEvent,
                         ::testing::Values(GroupCase{"Common", 0.5f, 0.50005f, 0.5f},
                                           GroupCase{"Mixed", 0.5f, 0.6f, 0.0f}),
                         [](const auto& info) { return info.param.name; });

// The entity has the Group component but no GroupMembers, so there is nothing to join and both
// bounds come out null, not as an empty rectangle.
TEST_F(SelectionEvent, AGroupWithoutMembersHasNoGeometry) {
  const Entity g = board.world.spawn_empty_entity();
  (void)board.world.insert(g, core::Group{});
  const json p = payload({g});
  EXPECT_TRUE(p["selection"][0]["bounds"].is_null());
  EXPECT_TRUE(p["overall_bounds"].is_null());
}

TEST(SelectionBounds, RectangleJson) {
  EXPECT_EQ(selection_bounds_json({1, 2, 3, 4}), (json{{"min", {{"x", 1.0}, {"y", 2.0}}}, {"max", {{"x", 3.0}, {"y", 4.0}}}}));
}

}  // namespace
}  // namespace tarvel::renderer::tools

namespace tarvel::renderer {
namespace {

// The host's selection geometry reads the frame cache record the select tool's release writes.
TEST(HostSelectionGeometry, ReadsTheSelectToolsFrameCache) {
  testing::HostParts parts;
  auto owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  const Entity a = testing::spawn_box(host.world, core::Transform{0, 0, 1, 1, 0.3f}, core::BoundingBox{0, 0, 10, 10});
  const Entity b = testing::spawn_box(host.world, core::Transform{20, 0, 1, 1, 0.5f}, core::BoundingBox{0, 0, 10, 10});
  const std::vector<Entity> both{a, b};
  // The planted rectangle has nothing to do with where the two boxes lie, which is from 0 to about
  // 30 in x. Getting {1, 2, 3, 4} back therefore shows that the cache was read and the geometry
  // was not computed anew.
  host.tool_state().set_named(tools::kSelectFrameCacheKey,
                              tools::SelectFrameCache{tools::frame_cache_ids(both), {1, 2, 3, 4}, 0.0f});
  ASSERT_TRUE(tools::get_select_frame_cache(host.tool_state()));
  EXPECT_EQ(tools::get_select_frame_cache(host.tool_state())->ids, tools::frame_cache_ids(both));
  EXPECT_EQ(compute_selection_geometry(host, both), (core::Rect{1, 2, 3, 4}));
}

}  // namespace
}  // namespace tarvel::renderer
