/*
 * Checks the helpers that turn a drag into stored previews, world writes and commands.
 * set_world_preview_transform converts a world transform into the parent's space and keeps it in
 * the board's state, where effective_world_transform and current_transform read it back as a world
 * one. apply_preview_transforms also writes to the world and marks entities in its change tracker,
 * so those tests clear the tracker after their setup. Another part compares two values of a
 * component and expects forward and inverse command lists, whose form depends on the storage mode
 * that a small registry gives each key. Follower depths and viewport overlap are checked on their
 * own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "select_fixture.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/renderer/tools/preview_transforms.hpp"

namespace tarvel::renderer::tools {
namespace {

using nlohmann::json;
using testing::SelectBoard;

// Positions get a wider tolerance than scale and rotation, since float error grows with the size
// of the coordinates. Rotation is compared as a plain number, so an angle off by a full turn
// fails. The extra field is not compared.
void expect_near(const Transform& a, const Transform& b) {
  EXPECT_NEAR(a.x, b.x, 1e-3);
  EXPECT_NEAR(a.y, b.y, 1e-3);
  EXPECT_NEAR(a.scale_x, b.scale_x, 1e-5);
  EXPECT_NEAR(a.scale_y, b.scale_y, 1e-5);
  EXPECT_NEAR(a.rotation, b.rotation, 1e-5);
}

struct ChainCase {
  std::string name;
  std::vector<Transform> parents;  // outermost first
  Transform target;                // the world transform to store
};

class ParentSpaceRoundTrip : public ::testing::TestWithParam<ChainCase> {};

// A world transform stored through the parent's frame reads back unchanged.
TEST_P(ParentSpaceRoundTrip, ReturnsTheInput) {
  const ChainCase& c = GetParam();
  SelectBoard board;
  std::optional<Entity> above;
  // Builds the chain from the outside in: each new box becomes the child of the one before, so
  // after the loop above is the direct parent of the element, or empty when the case has no
  // parents.
  for (const Transform& t : c.parents) {
    // The box is neither square nor at the origin, so a conversion that ignored the box's offset
    // when it finds the centre would show up in the scaled and rotated cases.
    const Entity p = board.spawn("box", t, BoundingBox{-4, 2, 16, 12});
    if (above) board.child_of(p, *above);
    above = p;
  }
  const Entity e = board.spawn("box", Transform{3, 4, 1, 1, 0.1f, 0}, BoundingBox{0, 0, 5, 5});
  if (above) board.child_of(e, *above);

  // Starting from where the element is now also comes back to it.
  const auto now = current_transform(board.world, board.state, e);
  ASSERT_TRUE(now);
  set_world_preview_transform(board.world, board.state, e, *now);
  expect_near(*core::effective_world_transform(board.state, board.world, e), *now);

  set_world_preview_transform(board.world, board.state, e, c.target);
  const auto back = core::effective_world_transform(board.state, board.world, e);
  ASSERT_TRUE(back);
  expect_near(*back, c.target);
  // Both ways of reading must agree on the world transform, not only the one checked above.
  expect_near(*current_transform(board.world, board.state, e), c.target);
}

// In MovedParent the world point (10, 20) under a parent at (100, 50) is stored as (-90, -30) and
// must come back as (10, 20). Unequal parent scales appear only without parent rotation; the
// rotated parents scale both axes alike.
INSTANTIATE_TEST_SUITE_P(
    Chains, ParentSpaceRoundTrip,
    ::testing::Values(ChainCase{"NoParent", {}, {10, 20, 2, 3, 0.4f, 0}},
                      ChainCase{"MovedParent", {{100, 50, 1, 1, 0, 0}}, {10, 20, 1, 1, 0, 0}},
                      ChainCase{"RotatedParent", {{100, 50, 1, 1, 0.7f, 0}}, {-30, 80, 1, 1, 1.2f, 0}},
                      ChainCase{"ScaledParent", {{5, 5, 2, 0.5f, 0, 0}}, {40, -10, 3, 1, 0.2f, 0}},
                      ChainCase{"RotatedAndScaledParent", {{5, 5, 2, 2, -0.9f, 0}}, {12, 34, 4, 4, 0.3f, 0}},
                      ChainCase{"RotatedScaledGrandparent",
                                {{-20, 10, 1.5f, 1.5f, 0.6f, 0}, {7, -3, 2, 2, -0.25f, 0}},
                                {55, 66, 1, 1, 0.5f, 0}}),
    [](const auto& info) { return info.param.name; });

// A parent turns about the centre of its scaled box, so that one point keeps its world place at
// any angle and the expected local position is the same for each rotation. Turning about the
// parent's position instead would pass only at 0.
TEST(ParentSpace, TheParentsScaledCentreMapsToTheLocalCentreAtAnyRotation) {
  for (float rotation : {0.0f, 0.8f, 2.5f}) {
    SelectBoard board;
    const Entity p = board.spawn("box", Transform{100, 40, 2, 3, rotation, 0}, BoundingBox{0, 0, 10, 20});
    const Entity e = board.box(0, 0, 1, 1);
    board.child_of(e, p);
    // The centre (5, 10) of the parent's box, scaled: (100 + 10, 40 + 30).
    set_world_preview_transform(board.world, board.state, e, Transform{110, 70, 1, 1, 0, 0});
    const auto local = board.state.preview_transform(e);
    ASSERT_TRUE(local);
    EXPECT_NEAR(local->x, 5.0f, 1e-4) << rotation;
    EXPECT_NEAR(local->y, 10.0f, 1e-4) << rotation;
  }
}

TEST(ParentSpace, AZeroParentScaleDividesByOne) {
  SelectBoard board;
  const Entity p = board.spawn("box", Transform{0, 0, 0, 2, 0, 0}, BoundingBox{0, 0, 10, 10});
  const Entity e = board.box(0, 0, 1, 1);
  board.child_of(e, p);
  set_world_preview_transform(board.world, board.state, e, Transform{7, 30, 3, 4, 0, 0});
  const auto local = board.state.preview_transform(e);
  ASSERT_TRUE(local);
  // Only the zero axis is replaced by 1: x stays 7 / 1 and its scale 3 / 1, while y still divides
  // by 2, so the scale of 4 becomes 2.
  EXPECT_FLOAT_EQ(local->x, 7.0f);
  EXPECT_FLOAT_EQ(local->scale_x, 3.0f);
  EXPECT_FLOAT_EQ(local->y, 15.0f);  // ((30 - 2 * 5) + 2 * 5) / 2
  EXPECT_FLOAT_EQ(local->scale_y, 2.0f);
  EXPECT_TRUE(std::isfinite(local->x) && std::isfinite(local->y));
}

TEST(ParentSpace, AnEntityWithoutParentOrTransformStillGetsItsPreview) {
  SelectBoard board;
  const Entity bare = board.world.spawn_empty_entity();
  set_world_preview_transform(board.world, board.state, bare, Transform{1, 2, 1, 1, 0, 0});
  EXPECT_EQ(board.state.preview_transform(bare), (Transform{1, 2, 1, 1, 0, 0}));
  EXPECT_EQ(current_transform(board.world, board.state, bare), (Transform{1, 2, 1, 1, 0, 0}));
  // With neither a preview nor a Transform there is nothing to report; the entity above answered
  // only because its preview had been stored.
  EXPECT_EQ(current_transform(board.world, board.state, board.world.spawn_empty_entity()), std::nullopt);
}

TEST(PinChildren, ChildrenKeepTheirStoredPlaceExceptParentOnlyOnes) {
  SelectBoard board;
  const Entity p = board.box(0, 0, 10, 10);
  const Entity kept = board.spawn("box", Transform{1, 2, 1, 1, 0, 0}, BoundingBox{0, 0, 1, 1});
  const Entity parent_only = board.spawn("box", Transform{3, 4, 1, 1, 0, 0}, BoundingBox{0, 0, 1, 1});
  (void)board.world.insert(parent_only, core::PreviewParentOnly{});
  board.child_of(kept, p);
  board.child_of(parent_only, p);
  // Given a preview first, so that finding none afterwards proves the call erased it and did not
  // merely skip this child.
  board.state.set_preview_transform(parent_only, Transform{9, 9, 1, 1, 0, 0});
  pin_child_previews(board.world, board.state, p);
  EXPECT_EQ(board.state.preview_transform(kept), (Transform{1, 2, 1, 1, 0, 0}));
  EXPECT_EQ(board.state.preview_transform(parent_only), std::nullopt);
}

TEST(WriteThrough, AnEqualTransformMarksOnlyTheDescendants) {
  SelectBoard board;
  const Entity p = board.box(0, 0, 10, 10);
  const Entity child = board.box(1, 1, 1, 1);
  board.child_of(child, p);
  // Drops any marks left by the setup, so the set read below holds only those of the call under
  // test.
  board.world.tracker() = core::ChangeTracker{};
  const std::pair<Entity, Transform> same[] = {{p, *board.world.get<Transform>(p)}};
  apply_preview_transforms(board.world, board.state, same);
  const auto* marked = board.world.tracker().tracker_set_for_type(ecs::component_id<Transform>());
  ASSERT_TRUE(marked);
  // Writing an equal value is no change to the parent itself, yet its child is marked and the
  // preview is still recorded.
  EXPECT_FALSE(marked->contains(p));
  EXPECT_TRUE(marked->contains(child));
  EXPECT_TRUE(board.state.preview_transform(p));

  const std::pair<Entity, Transform> moved[] = {{p, Transform{5, 5, 1, 1, 0, 0}}};
  apply_preview_transforms(board.world, board.state, moved);
  // The tracker was not cleared again, but the parent was absent from the set after the first
  // call, so this mark comes from the second.
  EXPECT_TRUE(board.world.tracker().tracker_set_for_type(ecs::component_id<Transform>())->contains(p));
  EXPECT_EQ(*board.world.get<Transform>(p), (Transform{5, 5, 1, 1, 0, 0}));
}

TEST(WriteThrough, FortyNestedLevelsMarkOnlyTheFirstThirtyTwo) {
  SelectBoard board;
  std::vector<Entity> chain{board.box(0, 0, 1, 1)};
  for (int i = 0; i < 40; ++i) {
    chain.push_back(board.box(0, 0, 1, 1));
    board.child_of(chain.back(), chain[chain.size() - 2]);
  }
  board.world.tracker() = core::ChangeTracker{};
  const std::pair<Entity, Transform> top[] = {{chain[0], *board.world.get<Transform>(chain[0])}};
  apply_preview_transforms(board.world, board.state, top);
  const auto* marked = board.world.tracker().tracker_set_for_type(ecs::component_id<Transform>());
  ASSERT_TRUE(marked);
  EXPECT_TRUE(marked->contains(chain[32]));
  EXPECT_FALSE(marked->contains(chain[33]));
  // The index in chain is the depth below the top. Depths 1 to 32 make up the 32 marks; the top
  // adds none, because it was written with an equal transform, and depth 33 is past the limit.
  EXPECT_EQ(marked->size(), 32u);
}

TEST(Followers, DepthsAlongFollowerLinksWithoutTheStartingOnes) {
  SelectBoard board;
  const Entity leader = board.box(0, 0, 1, 1);
  const Entity first = board.box(0, 0, 1, 1);
  const Entity second = board.box(0, 0, 1, 1);
  const Entity other = board.box(0, 0, 1, 1);
  const Entity child = board.box(0, 0, 1, 1);
  (void)board.world.insert(first, core::Follower{leader});
  (void)board.world.insert(second, core::Follower{first});
  (void)board.world.insert(leader, core::Follower{second});  // a loop back to the start
  (void)board.world.insert(other, core::Follower{child});
  board.child_of(child, leader);  // Parent links play no part
  // The walk goes from leader to first (1) and on to second (2). It then meets leader again, which
  // is a starting entity, so it is neither reported nor walked twice. child hangs on leader by a
  // Parent link alone, so neither it nor its follower other is reached.
  const EntityDepths depths = descendant_depths(board.world, EntityDepths{{leader, 0}});
  EXPECT_EQ(depths, (EntityDepths{{first, 1}, {second, 2}}));
}

struct ViewportCase {
  std::string name;
  core::Vec2 viewport;
  float zoom;
  core::Rect rect;
  bool visible;
};

class Viewport : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(Viewport, Overlap) {
  const auto& c = GetParam();
  core::InputState input;
  input.camera_position = {100, 100};
  input.viewport_size = c.viewport;
  input.zoom = c.zoom;
  // The camera is the centre of the view, so at zoom 1 a height of 100 covers y from 50 to 150 and
  // a rect starting at 151 is out. Touching counts as overlap: at zoom 2 a left edge of 150 is
  // visible and 150.5 is not. A width of 0 shows everything, and a zoom of 0 must still give a
  // usable, very wide view.
  EXPECT_EQ(rect_in_viewport(input, c.rect), c.visible);
}

// The camera at (100, 100): a 200 x 100 viewport at zoom 2 shows (50, 75)-(150, 125).
INSTANTIATE_TEST_SUITE_P(Cases, Viewport,
                         ::testing::Values(ViewportCase{"NoWidthShowsEverything", {0, 100}, 1, {1e6f, 1e6f, 1e6f, 1e6f}, true},
                                           ViewportCase{"Inside", {200, 100}, 2, {90, 90, 110, 110}, true},
                                           ViewportCase{"TouchingTheRightEdge", {200, 100}, 2, {150, 90, 160, 110}, true},
                                           ViewportCase{"JustOutside", {200, 100}, 2, {150.5f, 90, 160, 110}, false},
                                           ViewportCase{"BelowAtZoomOne", {200, 100}, 1, {0, 151, 10, 160}, false},
                                           ViewportCase{"ZeroZoomSeesFar", {200, 100}, 0, {1e6f, 0, 1e6f, 1}, true}),
                         [](const auto& info) { return info.param.name; });

using Value = ComponentValue;

// before and after hold a component key with its JSON, or nullopt when the entity lacks the
// component. The expected lists leave out the entity and are compared in order.
struct ChangeCase {
  std::string name;
  Value before;
  Value after;
  json forward;
  json inverse;
};

// A component kind of the registry below: "shape" kept field by field, "text" whole.
class ChangeCaseFactory final : public core::ComponentFactory {
 public:
  // The key is kept as a view and not copied, so the text passed in must outlive the factory; the
  // string literals used below do.
  ChangeCaseFactory(std::string_view key, core::StorageMode mode) : key_(key), mode_(mode) {}
  std::string_view component_key() const override { return key_; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(mode_); }
  // This and the other world functions are stubs: the commands are built from the JSON of the
  // case, and the registry is needed only for each key's storage mode.
  core::ApplyResult insert_from_json(core::World&, Entity, const json&) const override { return {}; }
  core::ApplyResult remove(core::World&, Entity) const override { return {}; }
  core::ApplyResult set_from_json(core::World&, Entity, const json&) const override { return {}; }
  std::optional<json> to_json(const core::World&, Entity) const override { return std::nullopt; }
  std::optional<json> to_element_json(const core::World&, Entity) const override { return std::nullopt; }

 private:
  std::string_view key_;
  core::StorageMode mode_;
};

const core::ComponentRegistry& change_case_registry() {
  // Built on first use and kept for the whole run, so the address handed to
  // component_change_commands stays valid in each case.
  static const core::ComponentRegistry registry = [] {
    core::ComponentRegistry r;
    r.register_component_factory(std::make_unique<ChangeCaseFactory>("shape", core::StorageMode::field_lww));
    r.register_component_factory(std::make_unique<ChangeCaseFactory>("text", core::StorageMode::opaque));
    return r;
  }();
  return registry;
}

class ComponentChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ComponentChange, Commands) {
  const auto& c = GetParam();
  std::vector<core::WorldCommand> forward, inverse;
  const Entity e(7, 1);
  component_change_commands(forward, inverse, e, c.before, c.after, &change_case_registry());
  json f = core::world_commands_to_json(forward), i = core::world_commands_to_json(inverse);
  // Entity values are checked once here, then left out of the table.
  for (json* list : {&f, &i}) {
    for (auto& command : *list) {
      EXPECT_EQ(command["entity"], e.to_bits());
      command.erase("entity");
    }
  }
  EXPECT_EQ(f, c.forward);
  EXPECT_EQ(i, c.inverse);
}

const json kA = {{"type", "shape"}, {"fill", 1}};
// The json type's own == takes 1 and 1.0 as equal, so a change check that relied on it would give
// no commands from kA to kA2; the table expects a set_component each way.
const json kA2 = {{"type", "shape"}, {"fill", 1.0}};
const json kB = {{"type", "shape"}, {"fill", 2}};
const json kM = {{"type", "text"}, {"fill", 2}};
const json kStroked = {{"type", "shape"}, {"fill", 1}, {"stroke", 3}};
const json kMStroked = {{"type", "text"}, {"fill", 2}, {"stroke", 3}};

// A value that loses "stroke" shows what the storage mode decides: "text", stored whole, needs one
// set_component, while "shape" is removed and added again. For "shape" the inverse list reads add,
// then remove; run from last to first it removes the reduced value and then adds kStroked back.
// Played in list order it would end with no component at all.
INSTANTIATE_TEST_SUITE_P(
    Table, ComponentChange,
    ::testing::Values(
        ChangeCase{"NoneNone", std::nullopt, std::nullopt, json::array(), json::array()},
        ChangeCase{"Added", std::nullopt, Value{{"shape", kB}},
                   json::array({{{"type", "add_component"}, {"component", kB}}}),
                   json::array({{{"type", "remove_component"}, {"component_type", "shape"}}})},
        ChangeCase{"Removed", Value{{"shape", kA}}, std::nullopt,
                   json::array({{{"type", "remove_component"}, {"component_type", "shape"}}}),
                   json::array({{{"type", "add_component"}, {"component", kA}}})},
        ChangeCase{"Equal", Value{{"shape", kA}}, Value{{"shape", kA}}, json::array(), json::array()},
        ChangeCase{"OneAndOnePointZeroDiffer", Value{{"shape", kA}}, Value{{"shape", kA2}},
                   json::array({{{"type", "set_component"}, {"component", kA2}}}),
                   json::array({{{"type", "set_component"}, {"component", kA}}})},
        ChangeCase{"Changed", Value{{"shape", kA}}, Value{{"shape", kB}},
                   json::array({{{"type", "set_component"}, {"component", kB}}}),
                   json::array({{{"type", "set_component"}, {"component", kA}}})},
        ChangeCase{"KeyChanged", Value{{"shape", kA}}, Value{{"text", kM}},
                   json::array({{{"type", "remove_component"}, {"component_type", "shape"}},
                                {{"type", "add_component"}, {"component", kM}}}),
                   json::array({{{"type", "remove_component"}, {"component_type", "text"}},
                                {{"type", "add_component"}, {"component", kA}}})},
        // The document would keep "stroke" if only "fill" were set; the caller reverses the inverse.
        ChangeCase{"FieldMapLosesAField", Value{{"shape", kStroked}}, Value{{"shape", kA}},
                   json::array({{{"type", "remove_component"}, {"component_type", "shape"}},
                                {{"type", "add_component"}, {"component", kA}}}),
                   json::array({{{"type", "add_component"}, {"component", kStroked}},
                                {{"type", "remove_component"}, {"component_type", "shape"}}})},
        ChangeCase{"WholeComponentLosesAField", Value{{"text", kMStroked}}, Value{{"text", kM}},
                   json::array({{{"type", "set_component"}, {"component", kM}}}),
                   json::array({{{"type", "set_component"}, {"component", kMStroked}}})}),
    [](const auto& info) { return info.param.name; });

TEST(TransformJson, TheTransformComponentForm) {
  // The extra value 9 has no place in the JSON, so it is lost in this form.
  EXPECT_EQ(select_transform_json(Transform{1.5f, -2, 3, 4, 0.25f, 9}),
            (json{{"type", "transform"}, {"position", {1.5, -2.0}}, {"rotation", 0.25}, {"scale", {3.0, 4.0}}}));
}

TEST(TransformDiffers, EveryFieldAndNaN) {
  const Transform t{1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(transform_differs(t, t));
  // A list of member pointers lets one loop change each field alone; a field added to Transform
  // has to be added here too, or it goes unchecked.
  float Transform::*fields[] = {&Transform::x,       &Transform::y,        &Transform::scale_x,
                                &Transform::scale_y, &Transform::rotation, &Transform::extra};
  for (auto field : fields) {
    Transform u = t;
    u.*field += 1.0f;
    EXPECT_TRUE(transform_differs(t, u));
  }
  Transform n = t;
  n.rotation = std::numeric_limits<float>::quiet_NaN();
  // NaN is not equal even to itself, so a transform holding one counts as changed against its own
  // copy.
  EXPECT_TRUE(transform_differs(n, n));
}

}  // namespace
}  // namespace tarvel::renderer::tools
