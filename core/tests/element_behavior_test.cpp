/*
 * Checks how elements are placed, hit and described through a list of behaviours, each paired with
 * a predicate that claims entities. The fixture spawns entities with a type name and optional
 * transform, box and parent; a query finds the matching behaviour and combines its answer with
 * geometry from the world. World placement climbs the parent chain, so several tests build long,
 * looping or broken chains and check where the climb stops. The rest cover the defaults when no
 * behaviour claims an entity, the steppers over entity lists, and component snapshots, which also
 * need a registry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/parent_depth.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"
#include "test_factory.hpp"

namespace tarvel::core {
namespace {

constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;
constexpr float kQuarterPi = std::numbers::pi_v<float> / 4.0f;

// An entity without an EntityType matches no name, so it stays unclaimed.
bool has_type(const World& w, Entity e, std::string_view type) {
  const auto* t = w.get<EntityType>(e);
  return t && t->name == type;
}

// A kind that keeps every default.
class PlainBehavior : public ElementBehavior {};

// A kind that may not be dragged and reports a transient "pin" state.
class PinnedBehavior : public ElementBehavior {
 public:
  std::optional<bool> is_draggable(const World&, Entity) const override { return false; }
  // The state is looked up by name in the tool state and is not tied to an entity.
  bool has_transient_state(const ToolState& s) const override { return s.has_named("pin"); }
};

// A cell that names its table through a Parent.
class CellBehavior : public ElementBehavior {
 public:
  std::optional<Entity> owner_entity(const World& w, Entity e) const override {
    const auto* p = w.get<Parent>(e);
    return p ? std::optional<Entity>(p->entity) : std::nullopt;
  }
};

class ConnectorBehavior : public ElementBehavior {
 public:
  // Hands out a view, which stays valid because the keys are a static constant and not built per
  // call.
  std::span<const std::string_view> snapshot_component_keys() const override { return keys_; }

 private:
  static constexpr std::array<std::string_view, 3> keys_{"line.element.geometry", "line.element.polyline",
                                                        "line.label"};
};

// The type "mystery", used by the tests below, is left out on purpose so that some entities have
// no behaviour.
std::vector<ElementBehaviorEntry> entries() {
  std::vector<ElementBehaviorEntry> out;
  auto add = [&](std::string type, std::shared_ptr<const ElementBehavior> b) {
    // The predicate captures the type name by value, because the parameter is gone once add
    // returns while the predicate lives on in the list.
    out.push_back({[type](const World& w, Entity e) { return has_type(w, e, type); }, std::move(b)});
  };
  add("box", std::make_shared<PlainBehavior>());
  add("pinned", std::make_shared<PinnedBehavior>());
  add("cell", std::make_shared<CellBehavior>());
  add("line", std::make_shared<ConnectorBehavior>());
  return out;
}

class ElementGeometry : public ::testing::Test {
 protected:
  // A component passed as nullopt is left off the entity altogether, which is how the tests build
  // elements without a box, transform or parent.
  Entity spawn(std::string type, std::optional<Transform> t, std::optional<BoundingBox> box,
               std::optional<Entity> parent = std::nullopt) {
    Entity e = world.spawn_empty_entity();
    (void)world.insert(e, EntityType{std::move(type)});
    if (t) (void)world.insert(e, *t);
    if (box) (void)world.insert(e, *box);
    if (parent) (void)world.insert(e, Parent{*parent});
    return e;
  }
  World world;
  std::vector<ElementBehaviorEntry> behaviors = entries();
};

TEST_F(ElementGeometry, HitTestOnHandMadeFixtures) {
  struct Case {
    const char* name;
    Transform t;
    BoundingBox box;
    Vec2 p;
    bool hit;
  };
  const BoundingBox sq20{0, 0, 20, 20};
  // Edges belong to the box, so at (100, 100) with side 20 both corner points hit. Turns are about
  // the centre of the box: (10, -3) is 13 from the centre (10, 10) and lies within the diamond's
  // reach of 14.1, while (1, 1) is 9 + 9 = 18 away along the axes and lies outside. Scale grows
  // the box from its position, so a side of 10 at scale 2 ends at 20; 15 hits and 21 misses.
  const Case cases[] = {
      {"inside", {100, 100}, sq20, {110, 110}, true},
      {"far corner edge counts", {100, 100}, sq20, {120, 120}, true},
      {"near corner edge counts", {100, 100}, sq20, {100, 100}, true},
      {"right of the box", {100, 100}, sq20, {121, 110}, false},
      {"left of the box", {100, 100}, sq20, {99.5f, 105}, false},
      // A square turned 45 degrees about its centre (10, 10) is a diamond
      // reaching 14.1 from the centre along the axes.
      {"diamond tip above the unturned box", {0, 0, 1, 1, kQuarterPi}, sq20, {10, -3}, true},
      {"unturned corner outside the diamond", {0, 0, 1, 1, kQuarterPi}, sq20, {1, 1}, false},
      {"scaled box", {0, 0, 2, 2}, BoundingBox{0, 0, 10, 10}, {15, 15}, true},
      {"beyond the scaled box", {0, 0, 2, 2}, BoundingBox{0, 0, 10, 10}, {21, 15}, false},
      // Scale -1 mirrors the box to the left of the position: x in 40..50.
      {"mirrored box", {50, 0, -1, 1}, BoundingBox{0, 0, 10, 10}, {45, 5}, true},
      {"where the box would be unmirrored", {50, 0, -1, 1}, BoundingBox{0, 0, 10, 10}, {55, 5}, false},
      // A 40x10 bar turned a quarter turn about (20, 5) stands from y -15 to 25.
      {"turned bar, point along the new long side", {0, 0, 1, 1, kHalfPi}, BoundingBox{0, 0, 40, 10}, {20, 22}, true},
      {"turned bar, point along the old long side", {0, 0, 1, 1, kHalfPi}, BoundingBox{0, 0, 40, 10}, {35, 5}, false},
  };
  for (const auto& c : cases) {
    // Entities of earlier rows stay in the world, which does no harm because the test asks about
    // one entity and not about the topmost at a point.
    Entity e = spawn("box", c.t, c.box);
    EXPECT_EQ(element_hit_test(behaviors, world, e, c.p.x, c.p.y, 1.0f), c.hit) << c.name;
  }
}

TEST_F(ElementGeometry, ChildPlacedThroughTurnedParent) {
  Entity parent = spawn("box", Transform{100, 100, 1, 1, kHalfPi}, BoundingBox{0, 0, 20, 20});
  Entity child = spawn("box", Transform{10, 0}, BoundingBox{0, 0, 4, 4}, parent);
  auto wt = world_transform(world, child);
  ASSERT_TRUE(wt);
  // The parent turns about its box centre, (110, 110). The child's corner lies at (110, 100)
  // before the turn, 10 above the pivot, and a quarter turn carries it to 10 right of the pivot,
  // (120, 110).
  EXPECT_NEAR(wt->x, 120.0f, 1e-4);
  EXPECT_NEAR(wt->y, 110.0f, 1e-4);
  EXPECT_NEAR(wt->rotation, kHalfPi, 1e-6);
  // From (120, 110) the 4x4 box covers 120..124 by 110..114, so x = 122 is inside and 125 just
  // outside.
  EXPECT_TRUE(element_hit_test(behaviors, world, child, 122, 112, 1));
  EXPECT_FALSE(element_hit_test(behaviors, world, child, 125, 112, 1));
  // The child's local position alone would hit here.
  EXPECT_FALSE(element_hit_test(behaviors, world, child, 12, 2, 1));
}

TEST_F(ElementGeometry, WorldTransformThroughChains) {
  // Grandparent at (10, 0) scaled 2 without a box: the pivot is the origin.
  Entity grand = spawn("box", Transform{10, 0, 2, 2}, std::nullopt);
  Entity parent = spawn("box", Transform{5, 5}, std::nullopt, grand);
  Entity child = spawn("box", Transform{1, 0, 1, 3}, std::nullopt, parent);
  auto wt = world_transform(world, child);
  ASSERT_TRUE(wt);
  // Parent at 10 + 5*2 = 20, 10; child at 20 + 1*2 = 22, 10.
  EXPECT_FLOAT_EQ(wt->x, 22);
  EXPECT_FLOAT_EQ(wt->y, 10);
  // Scales multiply down the chain: 2 * 1 * 1 = 2 across and 2 * 1 * 3 = 6 down.
  EXPECT_FLOAT_EQ(wt->scale_x, 2);
  EXPECT_FLOAT_EQ(wt->scale_y, 6);

  Entity orphan_parent = spawn("box", std::nullopt, BoundingBox{0, 0, 10, 10});
  Entity orphan = spawn("box", Transform{7, 8, 1, 1, 0.5f, 3.0f}, std::nullopt, orphan_parent);
  // A parent without a Transform can't place anything, so the child keeps its own transform whole,
  // including the last field. The parent itself has no world transform.
  EXPECT_EQ(world_transform(world, orphan), (Transform{7, 8, 1, 1, 0.5f, 3.0f}));
  EXPECT_FALSE(world_transform(world, orphan_parent));
}

TEST_F(ElementGeometry, LongChainsAndLongLoops) {
  // Forty links, each one unit right of its parent; the top one closes a loop
  // back to the bottom, which cuts the chain there.
  std::vector<Entity> chain;
  for (int i = 0; i < 40; ++i) {
    // The first link has no parent; each later one hangs on the link before it, so the last is the
    // deepest.
    chain.push_back(spawn("box", Transform{1, 0}, std::nullopt, chain.empty() ? std::nullopt
                                                                               : std::optional(chain.back())));
  }
  auto wt = world_transform(world, chain.back());
  ASSERT_TRUE(wt);
  EXPECT_FLOAT_EQ(wt->x, 40);
  (void)world.insert(chain.front(), Parent{chain.back()});
  wt = world_transform(world, chain.back());
  ASSERT_TRUE(wt);
  // The climb from the last link reaches the first, whose parent is now the starting link. It
  // stops there, so each of the 40 links is counted once and the sum is unchanged.
  EXPECT_FLOAT_EQ(wt->x, 40);
  ToolState state;
  // The preview replaces one link's local x of 1 with 11 while the world keeps its value, so the
  // end of the chain moves by 10, from 40 to 50. The loop made above is still closed.
  state.set_preview_transform(chain[20], Transform{11, 0});
  auto effective = effective_world_transform(state, world, chain.back());
  ASSERT_TRUE(effective);
  EXPECT_FLOAT_EQ(effective->x, 50);
}

// A chain as deep as a board is long: each element walks at most the bound of parents, so the
// chain costs as many visits per element as a bounded one; below the bound an element is
// placed in its parents, past it at its own transform, as a top-level element.
TEST_F(ElementGeometry, AChainPastTheDepthBoundIsPlacedFlatAndWalkedNoFurther) {
  constexpr std::size_t kDeep = 50'000;
  std::vector<Entity> chain;
  chain.reserve(kDeep);
  for (std::size_t i = 0; i < kDeep; ++i)
    chain.push_back(spawn("box", Transform{1, 0}, std::nullopt, chain.empty() ? std::nullopt : std::optional(chain.back())));
  std::size_t visits = 0;
  // The composition reads transforms through this callback, which makes its climb countable from
  // outside.
  const auto counted = [&](Entity x) -> std::optional<Transform> {
    ++visits;
    const auto* t = world.get<Transform>(x);
    return t ? std::optional(*t) : std::nullopt;
  };
  for (std::size_t depth = 0; depth < kDeep; ++depth) {
    const auto wt = compose_world_transform(world, chain[depth], counted, false);
    ASSERT_TRUE(wt) << depth;
    // The element at index depth has that many ancestors. Up to and including the bound its x is
    // depth + 1, one unit from each link; one step further it falls back to its own 1 and does not
    // keep a partial sum.
    ASSERT_FLOAT_EQ(wt->x, depth <= kMaxParentDepth ? float(depth + 1) : 1.0f) << depth;
  }
  // Each element costs at most one visit to itself and one to each of kMaxParentDepth parents.
  // Without the bound the total would grow with the square of the chain length.
  EXPECT_LE(visits, kDeep * (kMaxParentDepth + 1));
  // The ones placed flat, counted in one pass over the chain.
  EXPECT_EQ(count_past_parent_depth(world), kDeep - kMaxParentDepth - 1);
  // Placed flat, the last is hit where it stands on its own; the last within the bound in its parents.
  (void)world.insert(chain.back(), BoundingBox{0, 0, 4, 4});
  (void)world.insert(chain[kMaxParentDepth], BoundingBox{0, 0, 4, 4});
  // Placed flat at x = 1, the 4-wide box covers 1 to 5, so a point at 2 is inside.
  EXPECT_TRUE(element_hit_test(behaviors, world, chain.back(), 2, 2, 1));
  // This one stands at x = kMaxParentDepth + 1 and is 4 wide, so one unit further in is a hit,
  // while its flat position at 2 has to miss.
  EXPECT_TRUE(element_hit_test(behaviors, world, chain[kMaxParentDepth], kMaxParentDepth + 2, 2, 1));
  EXPECT_FALSE(element_hit_test(behaviors, world, chain[kMaxParentDepth], 2, 2, 1));
  // A loop longer than the bound is a chain too deep as well: every element on it stands flat.
  (void)world.insert(chain.front(), Parent{chain[kMaxParentDepth * 2]});
  // The same element was within the bound before the loop closed. Now its climb passes the front
  // and goes on from index 2 * kMaxParentDepth, so it runs past the bound before meeting itself,
  // and x drops back to 1.
  const auto looped = world_transform(world, chain[kMaxParentDepth]);
  ASSERT_TRUE(looped);
  EXPECT_FLOAT_EQ(looped->x, 1.0f);
}

TEST_F(ElementGeometry, ParentLoopEnds) {
  Entity a = spawn("box", Transform{1, 0}, std::nullopt);
  Entity b = spawn("box", Transform{2, 0}, std::nullopt, a);
  (void)world.insert(a, Parent{b});
  auto wt = world_transform(world, a);
  ASSERT_TRUE(wt);
  // The climb from a adds a's 1 and b's 2; b's link back to a is not followed.
  EXPECT_FLOAT_EQ(wt->x, 3);  // b is taken as the top of the chain
  Entity self = spawn("box", Transform{4, 0}, std::nullopt);
  (void)world.insert(self, Parent{self});
  // An element that is its own parent is placed as if it had none.
  EXPECT_EQ(world_transform(world, self), (Transform{4, 0}));
}

// A pick over the board answers what asking every entity one by one answers:
// parents whose chain loops or lacks a transform, unclaimed kinds, and
// entities without a box or a transform among them.
TEST_F(ElementGeometry, OnePassHitsAreTheOneByOneHits) {
  const Entity turned = spawn("box", Transform{100, 100, 1, 1, kHalfPi}, BoundingBox{0, 0, 20, 20});
  const Entity child = spawn("box", Transform{10, 0}, BoundingBox{0, 0, 4, 4}, turned);
  (void)spawn("box", Transform{5, -2, 1, 1}, BoundingBox{0, 0, 8, 8}, child);
  const Entity unplaced = spawn("box", std::nullopt, BoundingBox{0, 0, 50, 50});
  (void)spawn("box", Transform{2, 2}, BoundingBox{0, 0, 30, 30}, unplaced);
  const Entity looped = spawn("box", Transform{0, 0}, BoundingBox{0, 0, 30, 30});
  (void)world.insert(looped, Parent{looped});
  (void)spawn("mystery", Transform{0, 0}, BoundingBox{0, 0, 200, 200});
  (void)spawn("box", Transform{0, 0}, std::nullopt);
  (void)spawn("line", Transform{0, 0, 2, 2}, BoundingBox{0, 0, 60, 60});
  for (int i = 0; i < 20; ++i) {
    (void)spawn(i % 3 == 0 ? "cell" : "box", Transform{float(i * 7), float(i * 3), 1.0f + i % 2, 1, i * 0.3f},
                BoundingBox{0, 0, 15, 10});
  }
  std::vector<Entity> all;
  // Gathers entities that have both a box and a transform, in the order of the view. That order
  // matters, because the lists compared below must agree in sequence and not just in content.
  world.view<BoundingBox, Transform>().each([&](Entity e, const BoundingBox&, const Transform&) { all.push_back(e); });
  std::size_t hits = 0;
  for (float x = -10; x < 160; x += 3.5f) {
    for (float y = -10; y < 140; y += 4.5f) {
      std::vector<Entity> one_by_one, pass;
      for (const Entity e : all) {
        if (element_hit_test(behaviors, world, e, x, y, 1)) one_by_one.push_back(e);
      }
      element_hits_at(behaviors, world, x, y, 1, [&](Entity e) { pass.push_back(e); });
      ASSERT_EQ(pass, one_by_one) << "at " << x << ", " << y;
      hits += pass.size();
    }
  }
  // Two empty lists also compare equal, so this makes sure the grid really met elements.
  EXPECT_GT(hits, 100u);
}

TEST_F(ElementGeometry, DefaultsWhenNothingMatchesOrGeometryIsMissing) {
  Entity unknown = spawn("mystery", Transform{0, 0}, BoundingBox{0, 0, 10, 10});
  // An unclaimed entity can still be selected and dragged, but it has no geometry, text or
  // handles, although this one has both a box and a transform.
  EXPECT_TRUE(element_is_selectable(behaviors, world, unknown));
  EXPECT_TRUE(element_is_draggable(behaviors, world, unknown));
  EXPECT_FALSE(element_world_bounds(behaviors, world, unknown));
  EXPECT_FALSE(element_hit_test(behaviors, world, unknown, 5, 5, 1));
  EXPECT_FALSE(element_handle_at_point(behaviors, world, unknown, 5, 5, 1));
  EXPECT_FALSE(element_has_text(behaviors, world, unknown));
  EXPECT_FALSE(element_insert_text(behaviors, world, unknown, "dropped"));
  EXPECT_TRUE(element_component_keys(behaviors, world, unknown, 0).empty());
  EXPECT_FALSE(element_text_edit_state(behaviors, world, unknown));
  EXPECT_FALSE(element_text_owner_key(behaviors, world, unknown));
  EXPECT_EQ(element_handle_mode(behaviors, world, unknown), 0);
  ToolState state;
  // With no behaviour to adjust it, the point comes back as given.
  EXPECT_EQ(element_adjust_point(behaviors, world, unknown, 7, Vec2{3, 4}, state, 1), (Vec2{3, 4}));

  // This kind is claimed by a behaviour, so here it is the missing box alone that leaves bounds,
  // centre and frame empty.
  Entity boxless = spawn("box", Transform{0, 0}, std::nullopt);
  EXPECT_FALSE(element_world_bounds(behaviors, world, boxless));
  EXPECT_FALSE(element_world_center(behaviors, world, boxless));
  EXPECT_FALSE(element_selection_frame(behaviors, world, boxless));
  EXPECT_FALSE(element_hit_test(behaviors, world, boxless, 0, 0, 1));
  // Handing in a transform does not help: the frame still needs the stored box.
  EXPECT_FALSE(element_selection_frame_with(behaviors, world, boxless, Transform{}));
}

TEST_F(ElementGeometry, TextAndResizeSlotsKeepTheirDefaults) {
  Entity e = spawn("box", Transform{}, BoundingBox{0, 0, 10, 10});
  // Dereferenced unchecked, since "box" is in the behaviour list and is sure to be found.
  const ElementBehavior& plain = *find_element_behavior(behaviors, world, e);
  EXPECT_FALSE(plain.caret_at_edge(world, e, "ArrowLeft"));
  EXPECT_FALSE(plain.selected_text(world, e));
  EXPECT_FALSE(plain.text_edit_state(world, e));
  EXPECT_FALSE(plain.set_text_selection(world, e, {0, 0}, {0, 1}));
  EXPECT_FALSE(plain.text_command(world, e, "x"));
  EXPECT_FALSE(plain.apply_bounds(Rect{0, 0, 5, 5}, true, world, e));
  EXPECT_FALSE(plain.apply_resize(Rect{0, 0, 5, 5}, 2, world, e));
  plain.text_drag_move(world, e, 1, 1);
  plain.text_drag_end(world, e);
  // The drag calls return nothing and the two resize calls reported false, so the box is read back
  // to show that the defaults leave it alone.
  EXPECT_EQ(*world.get<BoundingBox>(e), (BoundingBox{0, 0, 10, 10}));
}

TEST_F(ElementGeometry, BoundsCentreAndFrames) {
  Entity e = spawn("box", Transform{10, 20, 2, 1, kHalfPi}, BoundingBox{0, 0, 10, 4});
  // Mapped rectangle 10..30 x 20..24, centre (20, 22); turned a quarter: 18..22 x 12..32.
  auto bounds = element_world_bounds(behaviors, world, e);
  ASSERT_TRUE(bounds);
  EXPECT_NEAR(bounds->min_x, 18, 1e-4);
  EXPECT_NEAR(bounds->max_x, 22, 1e-4);
  EXPECT_NEAR(bounds->min_y, 12, 1e-4);
  EXPECT_NEAR(bounds->max_y, 32, 1e-4);
  // Compared exactly, unlike the bounds: turning about the centre does not move it, so no rounded
  // sine or cosine comes in.
  EXPECT_EQ(element_world_center(behaviors, world, e), (Vec2{20, 22}));
  // The frame keeps the rectangle as it is before the turn and carries the angle beside it,
  // whereas the world bounds above enclose the turned shape.
  EXPECT_EQ(element_selection_frame(behaviors, world, e), (OrientedFrame{Rect{10, 20, 30, 24}, kHalfPi}));
  // Position, scale and angle come from the transform passed in, not the stored one, so the box
  // appears at its local size of 10 by 4.
  EXPECT_EQ(element_selection_frame_with(behaviors, world, e, Transform{0, 0, 1, 1, 0.25f}),
            (OrientedFrame{Rect{0, 0, 10, 4}, 0.25f}));
}

TEST_F(ElementGeometry, EntityListSteps) {
  Entity table = spawn("box", Transform{}, BoundingBox{});
  Entity cell_a = spawn("cell", std::nullopt, std::nullopt, table);
  Entity pinned = spawn("pinned", std::nullopt, std::nullopt);
  Entity cell_b = spawn("cell", std::nullopt, std::nullopt, table);
  Entity loose = spawn("mystery", std::nullopt, std::nullopt);
  // The wanted entities are mixed with others, so the steppers have to skip in the middle and keep
  // the order of the list.
  const std::vector<Entity> list{table, cell_a, pinned, cell_b, loose};

  std::vector<Entity> draggable;
  NextDraggableEntity drag(behaviors, world, list);
  while (auto e = drag.next()) draggable.push_back(*e);
  // Only the pinned one drops out; the unclaimed one stays because draggable is the default.
  EXPECT_EQ(draggable, (std::vector<Entity>{table, cell_a, cell_b, loose}));
  EXPECT_FALSE(drag.next());

  std::vector<Entity> owned;
  NextEntityOwnedBy cells(behaviors, world, list, table);
  while (auto e = cells.next()) owned.push_back(*e);
  // Ownership is read from the behaviour, here through the cell's Parent. The table is in the list
  // too but has no owner, so it is not yielded.
  EXPECT_EQ(owned, (std::vector<Entity>{cell_a, cell_b}));

  // A cell that owns itself is never yielded for itself.
  (void)world.insert(cell_a, Parent{cell_a});
  NextEntityOwnedBy self(behaviors, world, list, cell_a);
  // The first cell now names itself and the second still names the table, so nothing in the list
  // is owned by another entry.
  EXPECT_FALSE(self.next());

  ToolState state;
  EXPECT_FALSE(selection_has_element_state(behaviors, world, {}, state));
  // The list already holds the pinned entity, but the state has no "pin" yet; it takes both for
  // the answer to become true.
  EXPECT_FALSE(selection_has_element_state(behaviors, world, list, state));
  state.set_named("pin", 1);
  EXPECT_TRUE(selection_has_element_state(behaviors, world, list, state));
}

// The connector's primary factory: its edit-geometry keys fold into "line".
class LineFactory final : public ComponentFactory {
 public:
  explicit LineFactory(std::string key, bool primary) : key_(std::move(key)), primary_(primary) {}
  std::string_view component_key() const override { return key_; }
  // Only the primary factory is tied to the element type; the label factory gives none.
  std::optional<std::string_view> element_type() const override {
    return primary_ ? std::optional<std::string_view>("line") : std::nullopt;
  }
  // Folds any key under "line.element." into "line" and returns other keys unchanged, so
  // "line.label" remains a component of its own.
  std::string owner_component_key(std::string_view key) const override {
    return key.starts_with("line.element.") ? std::string("line") : std::string(key);
  }
  // The three writing methods report success without touching the world; the test inserts the
  // component values itself.
  ApplyResult insert_from_json(World&, Entity, const nlohmann::json&) const override { return {}; }
  ApplyResult remove(World&, Entity) const override { return {}; }
  ApplyResult set_from_json(World&, Entity, const nlohmann::json&) const override { return {}; }
  std::optional<nlohmann::json> to_json(const World& w, Entity e) const override { return to_element_json(w, e); }
  // Values live in one map component shared by both factories, and each reads only the entry under
  // its own key. A missing map or entry gives none.
  std::optional<nlohmann::json> to_element_json(const World& w, Entity e) const override {
    const auto* stored = w.get<testing::TestComponents>(e);
    if (!stored || !stored->by_key.contains(key_)) return std::nullopt;
    return stored->by_key.at(key_);
  }

 private:
  std::string key_;
  bool primary_;
};

TEST_F(ElementGeometry, ComponentSnapshotFoldsOwnerKeys) {
  ComponentRegistry registry = component_registry_new();
  registry.register_component_factory(std::make_unique<LineFactory>("line", true));
  registry.register_component_factory(std::make_unique<LineFactory>("line.label", false));
  Entity line = spawn("line", std::nullopt, std::nullopt);
  (void)world.insert(line, testing::TestComponents{{{"line", {{"type", "line"}}}, {"line.label", {{"t", 1}}}}});

  auto snap = element_component_snapshot(behaviors, &registry, world, line);
  // The behaviour lists three snapshot keys. Geometry and polyline both fold into "line", which is
  // taken once, and the label adds the second entry.
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0].first, "line");
  EXPECT_EQ(snap[0].second, (nlohmann::json{{"type", "line"}}));
  EXPECT_EQ(snap[1].first, "line.label");

  // Without the label value only "line" is left; the repeat of "line" is skipped.
  world.get_mut<testing::TestComponents>(line)->by_key.erase("line.label");
  EXPECT_EQ(element_component_snapshot(behaviors, &registry, world, line).size(), 1u);

  // A null registry is allowed and gives an empty snapshot, just as an entity without a behaviour
  // does below.
  EXPECT_TRUE(element_component_snapshot(behaviors, nullptr, world, line).empty());
  Entity unknown = spawn("mystery", std::nullopt, std::nullopt);
  EXPECT_TRUE(element_component_snapshot(behaviors, &registry, world, unknown).empty());
}

}  // namespace
}  // namespace tarvel::core
