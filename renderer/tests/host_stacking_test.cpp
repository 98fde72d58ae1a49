/*
 * Checks that stacking kept up frame by frame gives the same ZOrder and layers as stacking rebuilt
 * from nothing. Twin holds two hosts with the same board: an edit is applied to both worlds,
 * stacking_upkeep runs on one and stacking_rebuild on the other, and the results are compared
 * entity by entity. The upkeep learns of changes from the world's tracker, so direct writes must
 * be marked by hand and the tracker is cleared at the end of a frame. The last tests cover changes
 * made after the upkeep, which note_late_stacking_changes carries over to the next frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/stacking.hpp"
#include "host/internals.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::renderer;
using core::World;

void add_box(World& w, Entity e, float x, float y, float size, std::int32_t z, std::uint8_t layer = 1) {
  (void)w.insert(e, core::Transform{x, y});
  (void)w.insert(e, core::BoundingBox{0, 0, size, size});
  (void)w.insert(e, core::ZIndex{z, layer});
}

// The same board twice: one host keeps its stacking between frames, the other
// places everything from scratch every frame. Entities are spawned in the same
// order, so both worlds use the same ids.
struct Twin {
  CanvasHost incremental;
  CanvasHost scratch;
  std::vector<Entity> ids;

  using Edit = std::function<void(World&, std::vector<Entity>&)>;

  // The edit runs twice, so it must do the same both times and may not draw random numbers itself.
  // An edit that spawns appends to the list it is given; the second run gets a copy taken
  // beforehand, so a new entity enters ids once.
  void apply(const Edit& edit) {
    std::vector<Entity> copy = ids;
    edit(incremental.world, ids);
    edit(scratch.world, copy);
  }
  // The trackers are cleared after stacking has read them. Clearing earlier would hide the edits
  // from the upkeep, and not clearing would feed it the old changes again.
  void frame() {
    stacking_upkeep(incremental);
    incremental.world.tracker() = {};
    stacking_rebuild(scratch);
    scratch.world.tracker() = {};
  }
  // Entity -> (ZOrder, ZIndex layer) of every live entity either world knows.
  static std::map<Entity, std::pair<std::optional<std::uint32_t>, int>> snapshot(const World& w,
                                                                                const std::vector<Entity>& ids) {
    std::map<Entity, std::pair<std::optional<std::uint32_t>, int>> out;
    for (Entity e : ids) {
      // Despawned entities stay in the list so that its indices keep their meaning; they are
      // skipped here.
      if (!w.alive(e)) continue;
      const auto* order = w.get<core::ZOrder>(e);
      const auto* z = w.get<core::ZIndex>(e);
      // A missing ZOrder stays distinct from any order value, and -1 marks a missing ZIndex, which
      // no uint8 layer can equal.
      out[e] = {order ? std::optional(order->value) : std::nullopt, z ? int(z->layer) : -1};
    }
    return out;
  }
  void expect_same(const std::string& what) {
    const auto a = snapshot(incremental.world, ids);
    const auto b = snapshot(scratch.world, ids);
    ASSERT_EQ(a.size(), b.size()) << what;
    for (const auto& [e, value] : b) {
      const auto it = a.find(e);
      ASSERT_NE(it, a.end()) << what;
      EXPECT_EQ(it->second.first, value.first) << what << ": ZOrder of " << e.debug_string();
      EXPECT_EQ(it->second.second, value.second) << what << ": layer of " << e.debug_string();
    }
  }
};

// A board with piles of overlapping boxes, a back and an overlay element, a
// parent with two children and a table with two cells.
void build_board(World& w, std::vector<Entity>& ids) {
  for (int i = 0; i < 24; ++i) {
    const Entity e = w.spawn_empty_entity();
    // Four piles of six, each box shifted a little over the previous one.
    const float x = float(i / 6) * 100.0f + float(i % 6) * 4.0f;
    const float y = float(i % 6) * 3.0f;
    // The first pile gets z 0, 2, 4, 1, 3, 0: z does not follow the order of spawning, and its
    // first and last box tie at 0. Neighbours in a pile overlap by 16 across and 17 down.
    add_box(w, e, x, y, 20, (i * 7) % 5);
    ids.push_back(e);
  }
  const Entity back = w.spawn_empty_entity();
  add_box(w, back, 0, 0, 500, 0);
  (void)w.insert(back, core::BackLayer{});
  const Entity overlay = w.spawn_empty_entity();
  add_box(w, overlay, 0, 0, 500, 0);
  (void)w.insert(overlay, core::OverlayLayer{});
  ids.push_back(back);
  ids.push_back(overlay);

  const Entity parent = w.spawn_empty_entity();
  add_box(w, parent, 10, 10, 30, 2);
  ids.push_back(parent);
  for (int i = 0; i < 2; ++i) {
    const Entity child = w.spawn_empty_entity();
    add_box(w, child, 1, 1, 5, 0);
    (void)w.insert(child, core::Parent{parent});
    ids.push_back(child);
  }
  const Entity table = w.spawn_empty_entity();
  add_box(w, table, 200, 0, 40, 1);
  (void)w.insert(table, core::Group{});
  ids.push_back(table);
  for (int i = 0; i < 2; ++i) {
    const Entity cell = w.spawn_empty_entity();
    add_box(w, cell, 200.0f + float(i) * 20.0f, 0, 20, 0);
    (void)w.insert(cell, core::GroupMember{table});
    (void)w.insert(cell, core::TableCellMeta{0, std::uint32_t(i)});
    ids.push_back(cell);
  }
}

// Indices into build_board's list.
constexpr std::size_t kBack = 24, kOverlay = 25, kParent = 26, kChild = 27, kTable = 29, kCell = 30;

// A write through get_mut is not seen by the tracker, so the change is marked by hand; insert, as
// in set_z, needs no mark. The pointer is used unchecked: the entity must have a Transform.
void move_to(World& w, Entity e, float x, float y) {
  auto* t = w.get_mut<core::Transform>(e);
  t->x = x;
  t->y = y;
  w.tracker().mark_changed<core::Transform>(e);
}

void set_z(World& w, Entity e, std::int32_t z, std::uint8_t layer = 1) { (void)w.insert(e, core::ZIndex{z, layer}); }

TEST(StackingUpkeep, IncrementalEqualsFromScratchThroughATableOfEdits) {
  // NaN differs from itself, so comparing the old position with the new one would report a change
  // again and again. The case is run twice to check that a repeated NaN move still matches the
  // rebuild.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Twin::Edit edit;
  };
  // The cases are cumulative: an edit starts from the board the earlier ones left. The back-layer
  // marker is removed from the box that got it one row before, and a bounding box is given back to
  // the box that lost it, so the order of the rows matters.
  const Case cases[] = {
      {"move onto another pile", [](World& w, auto& ids) { move_to(w, ids[2], 104, 5); }},
      {"move away from every pile", [](World& w, auto& ids) { move_to(w, ids[2], 1000, 1000); }},
      {"move the bottom of a pile out", [](World& w, auto& ids) { move_to(w, ids[12], 900, 0); }},
      {"resize to cover two piles",
       [](World& w, auto& ids) { (void)w.insert(ids[7], core::BoundingBox{-120, 0, 120, 30}); }},
      {"rotate", [](World& w, auto& ids) {
         w.get_mut<core::Transform>(ids[8])->rotation = 0.7f;
         w.tracker().mark_changed<core::Transform>(ids[8]);
       }},
      {"raise z above the pile", [](World& w, auto& ids) { set_z(w, ids[13], 40); }},
      {"lower z below the pile", [](World& w, auto& ids) { set_z(w, ids[17], -40); }},
      {"change layer through ZIndex", [](World& w, auto& ids) { set_z(w, ids[3], 0, 2); }},
      {"add a back-layer marker", [](World& w, auto& ids) { (void)w.insert(ids[4], core::BackLayer{}); }},
      {"remove the back-layer marker", [](World& w, auto& ids) { (void)w.remove<core::BackLayer>(ids[4]); }},
      {"overlay marker over a back marker", [](World& w, auto& ids) { (void)w.insert(ids[kBack], core::OverlayLayer{}); }},
      {"reparent a box under the parent", [](World& w, auto& ids) { (void)w.insert(ids[5], core::Parent{ids[kParent]}); }},
      {"unparent a child", [](World& w, auto& ids) { (void)w.remove<core::Parent>(ids[kChild]); }},
      {"move the parent onto a pile: children follow", [](World& w, auto& ids) { move_to(w, ids[kParent], 304, 4); }},
      {"raise the table: cells follow", [](World& w, auto& ids) { set_z(w, ids[kTable], 50); }},
      {"despawn under a pile", [](World& w, auto& ids) { (void)w.world_despawn(ids[18]); }},
      {"spawn onto a pile",
       [](World& w, auto& ids) {
         const Entity e = w.spawn_empty_entity();
         add_box(w, e, 302, 2, 20, 3);
         ids.push_back(e);
       }},
      {"despawn the table: cells stand alone", [](World& w, auto& ids) { (void)w.world_despawn(ids[kTable]); }},
      {"despawn the parent", [](World& w, auto& ids) { (void)w.world_despawn(ids[kParent]); }},
      {"bounding box taken away", [](World& w, auto& ids) { (void)w.remove<core::BoundingBox>(ids[20]); }},
      {"bounding box given back", [](World& w, auto& ids) { (void)w.insert(ids[20], core::BoundingBox{0, 0, 20, 20}); }},
      {"ZOrder taken away", [](World& w, auto& ids) { (void)w.remove<core::ZOrder>(ids[21]); }},
      {"marked changed without a change", [](World& w, auto& ids) {
         // Marks without a change send the upkeep over entities that are already placed right;
         // this must not shift them.
         w.tracker().mark_changed<core::Transform>(ids[22]);
         w.tracker().mark_changed<core::BoundingBox>(ids[23]);
       }},
      {"NaN position", [nan](World& w, auto& ids) { move_to(w, ids[9], nan, 3); }},
      {"NaN position again", [nan](World& w, auto& ids) { move_to(w, ids[9], nan, 3); }},
      {"several edits in one frame",
       [](World& w, auto& ids) {
         // Moves, a z change, a despawn and a spawn reach the upkeep together, so it cannot count
         // on one change per frame. The new box is 400 wide at z -9 and spans the area of all four
         // piles.
         move_to(w, ids[0], 101, 1);
         move_to(w, ids[1], 201, 1);
         set_z(w, ids[10], 9);
         (void)w.world_despawn(ids[11]);
         const Entity e = w.spawn_empty_entity();
         add_box(w, e, 0, 0, 400, -9);
         ids.push_back(e);
       }},
      {"component set of a cell changed", [](World& w, auto& ids) { (void)w.remove<core::TableCellMeta>(ids[kCell]); }},
  };
  Twin twin;
  twin.apply(build_board);
  twin.frame();
  twin.expect_same("first frame");
  for (const Case& c : cases) {
    twin.apply(c.edit);
    twin.frame();
    twin.expect_same(c.what);
  }
}

TEST(StackingUpkeep, IncrementalEqualsFromScratchThroughRandomEdits) {
  // The fixed seed makes a failing step repeatable with the same standard library. Frames take
  // one, two and three edits in turn, which makes 600 edits over the 300 steps.
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> pos(0, 400);
  std::uniform_real_distribution<float> size(5, 80);
  std::uniform_int_distribution<int> zdist(-4, 4);
  std::uniform_int_distribution<int> kind(0, 9);
  Twin twin;
  twin.apply(build_board);
  twin.frame();
  for (int step = 0; step < 300; ++step) {
    const int edits = 1 + step % 3;
    for (int k = 0; k < edits; ++k) {
      const int what = kind(rng);
      const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, twin.ids.size() - 1)(rng);
      // Random values are drawn before apply, even those the chosen edit does not use; drawing
      // inside the lambda would give the two worlds different edits.
      const float x = pos(rng), y = pos(rng), s = size(rng);
      const int z = zdist(rng);
      const std::size_t other = std::uniform_int_distribution<std::size_t>(0, twin.ids.size() - 1)(rng);
      twin.apply([&](World& w, std::vector<Entity>& ids) {
        const Entity e = ids[pick];
        // On a dead entity just kind 8 goes on, because it spawns and ignores e. Kind 9 reaches
        // the same default branch but needs a live pick.
        if (!w.alive(e) && what != 8) return;
        switch (what) {
          case 0:
          case 1:
            if (w.has<core::Transform>(e)) move_to(w, e, x, y);
            break;
          case 2:
            (void)w.insert(e, core::BoundingBox{0, 0, s, s});
            break;
          case 3:
            set_z(w, e, z);
            break;
          case 4:
            if (w.has<core::BackLayer>(e)) {
              (void)w.remove<core::BackLayer>(e);
            } else {
              (void)w.insert(e, core::BackLayer{});
            }
            break;
          case 5:
            if (w.has<core::Parent>(e)) {
              (void)w.remove<core::Parent>(e);
            } else if (ids[other] != e && !w.has<core::Parent>(ids[other]) &&
                       !w.has<core::TableCellMeta>(ids[other])) {
              // Only under an element at the top of its chain: no cycles.
              (void)w.insert(e, core::Parent{ids[other]});
            }
            break;
          case 6:
            (void)w.world_despawn(e);
            break;
          case 7:
            (void)w.remove<core::BoundingBox>(e);
            break;
          default: {
            const Entity n = w.spawn_empty_entity();
            add_box(w, n, x, y, s, z);
            ids.push_back(n);
          }
        }
      });
    }
    twin.frame();
    twin.expect_same("step " + std::to_string(step));
    // Later steps build on the state of this one, so after a mismatch they would mostly report the
    // same difference again.
    if (::testing::Test::HasFailure()) return;
  }
}

// A frame in which nothing changed places nothing: a ZOrder spoiled behind
// the tracker's back stays spoiled until its entity really changes.
TEST(StackingUpkeep, UnchangedFrameDoesNoStackingWork) {
  CanvasHost host;
  std::vector<Entity> ids;
  build_board(host.world, ids);
  stacking_upkeep(host);
  host.world.tracker() = {};
  const std::uint32_t right = host.world.get<core::ZOrder>(ids[5])->value;
  // The value is written without a mark, so the upkeep has no reason to look at this box. If it
  // recomputed everything, 999 would be replaced and the check below would fail.
  host.world.get_mut<core::ZOrder>(ids[5])->value = 999;
  stacking_upkeep(host);
  EXPECT_TRUE(host.world.tracker().change_tracker_is_clean());
  EXPECT_EQ(host.world.get<core::ZOrder>(ids[5])->value, 999u);
  host.world.tracker().mark_changed<core::Transform>(ids[5]);
  stacking_upkeep(host);
  EXPECT_EQ(host.world.get<core::ZOrder>(ids[5])->value, right);
}

// A plugin's update runs after the upkeep and its changes leave the tracker at
// the frame's end: the render pass notes them for the next upkeep.
TEST(StackingUpkeep, ChangesAfterTheUpkeepArePlacedNextFrame) {
  CanvasHost host;
  std::vector<Entity> ids;
  build_board(host.world, ids);
  stacking_upkeep(host);
  host.world.tracker() = {};

  // A move before the upkeep is placed by it; noting it again adds nothing.
  move_to(host.world, ids[0], 104, 4);
  stacking_upkeep(host);
  // The tracker still holds the move at this point, so the noting has to tell changes already
  // placed from new ones.
  note_late_stacking_changes(host);
  EXPECT_TRUE(internals(host).stacking.late.empty());
  host.world.tracker() = {};

  // Then, after the upkeep, a plugin grows a box over the next pile.
  (void)host.world.insert(ids[1], core::BoundingBox{0, 0, 140, 20});
  // Box 1 stands at x 4, so its new bounds reach to x 144, across the pile that starts at 100. The
  // change must be noted before the tracker is cleared, or it would be lost.
  note_late_stacking_changes(host);
  host.world.tracker() = {};
  ASSERT_EQ(internals(host).stacking.late.size(), 1u);

  // The reference applies both changes to a fresh board before one rebuild. Its entities are
  // spawned in the same order, so the two snapshots have the same keys.
  CanvasHost scratch;
  std::vector<Entity> scratch_ids;
  build_board(scratch.world, scratch_ids);
  move_to(scratch.world, scratch_ids[0], 104, 4);
  (void)scratch.world.insert(scratch_ids[1], core::BoundingBox{0, 0, 140, 20});
  stacking_rebuild(scratch);

  stacking_upkeep(host);  // nothing in the tracker, only the noted change
  EXPECT_TRUE(internals(host).stacking.late.empty());
  EXPECT_EQ(Twin::snapshot(host.world, ids), Twin::snapshot(scratch.world, scratch_ids));
}

// Boxes a plugin spawns after the upkeep, fewer and more than the upkeep places one by one:
// either way the next upkeep stacks them as a rebuild from scratch does.
TEST(StackingUpkeep, SpawnsAfterTheUpkeepArePlacedNextFrame) {
  // With a limit of 4, the run with 2 spawns stays below it and the run with 40 goes well past it.
  constexpr std::size_t kLimit = 4;
  for (const int spawns : {2, 40}) {
    CanvasHost host;
    std::vector<Entity> ids;
    build_board(host.world, ids);
    internals(host).stacking.incremental_limit = kLimit;
    stacking_upkeep(host);
    host.world.tracker() = {};

    CanvasHost scratch;
    std::vector<Entity> scratch_ids;
    build_board(scratch.world, scratch_ids);
    const auto spawn_pile = [&](World& w, std::vector<Entity>& list) {
      for (int i = 0; i < spawns; ++i) {
        const Entity e = w.spawn_empty_entity();
        // Boxes of size 12 stand 9 apart in rows 7 apart, so neighbours overlap by 3 across and 5
        // down. z runs 0, 3, 2, 1, which keeps order by z distinct from order of spawning.
        add_box(w, e, float(i % 8) * 9.0f, float(i / 8) * 7.0f, 12, (i * 3) % 4);
        list.push_back(e);
      }
    };
    spawn_pile(host.world, ids);
    note_late_stacking_changes(host);
    host.world.tracker() = {};
    spawn_pile(scratch.world, scratch_ids);
    stacking_rebuild(scratch);

    stacking_upkeep(host);
    EXPECT_EQ(Twin::snapshot(host.world, ids), Twin::snapshot(scratch.world, scratch_ids)) << spawns << " spawns";
  }
}

}  // namespace
