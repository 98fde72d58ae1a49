// The frame loop on the headless device: camera settle frames, the limits of
// the live set during a drag, and a remote edit outside the dragged selection
// showing up although the drag cache stands in for the still board.

#include <gtest/gtest.h>

#include "box_board.hpp"
#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/renderer/runtime/frame_loop.hpp"
#include "tarvel/utils/log.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

constexpr std::array<float, 4> kRed{1, 0, 0, 1};
constexpr std::array<float, 4> kGreen{0, 1, 0, 1};
constexpr std::array<float, 4> kBlue{0, 0, 1, 1};

class FrameLoop : public testing::BoxBoard {
 protected:
  FrameReport run() {
    return run_frame(host, host.world, camera, host.tool_state(), 1.0f, colour.create_view(), kWidth, kHeight);
  }
  void drag(Entity e) {
    auto& s = host.tool_state();
    s.selection = {e};
    s.drag_texture_requested = true;
  }
  // Spawned and settled: the frames after these see no camera change and a clean tracker.
  void settle() {
    for (int i = 0; i < 4; ++i) run();
  }
};

TEST_F(FrameLoop, ACameraChangeDrawsEverythingForThreeFrames) {
  const Entity e = add_box(10, 10, 20, 20, kRed);
  drag(e);
  for (int frame = 1; frame <= 3; ++frame) {
    run();
    EXPECT_TRUE(internals(host).frame_loop.live_key.empty()) << frame;
  }
  run();
  EXPECT_EQ(internals(host).frame_loop.live_key, (std::vector<Entity>{e}));
  const bool* ready = host.tool_state().named<bool>("select.drag_texture_ready");
  ASSERT_NE(ready, nullptr);  // set by the frames drawn in full
  EXPECT_TRUE(*ready);
}

// A plugin's world update gets the entities the last pass drew for it, listed anew after each
// change of them (a new one, a despawned one).
TEST_F(FrameLoop, TheUpdateGetsThePluginsEntitiesAsTheyStand) {
  const auto listed = [&] {
    std::vector<Entity> v = box->updated_with;
    std::ranges::sort(v);
    return v;
  };
  const auto sorted = [](std::vector<Entity> v) {
    std::ranges::sort(v);
    return v;
  };
  const Entity a = add_box(10, 10, 20, 20, kRed);
  const Entity b = add_box(40, 10, 20, 20, kGreen);
  settle();
  const Entity c = add_box(70, 10, 20, 20, kBlue);
  run();  // updated before the pass that draws c
  EXPECT_EQ(listed(), sorted({a, b}));
  ASSERT_TRUE(host.world.world_despawn(a));
  run();
  EXPECT_EQ(listed(), sorted({a, b, c}));
  (void)add_box(100, 10, 20, 20, kRed);
  run();
  EXPECT_EQ(listed(), sorted({b, c}));
}

TEST_F(FrameLoop, PersistentDragSetAboveOneHundredSixtyDrawsEverything) {
  const Entity e = add_box(10, 10, 20, 20, kRed);
  settle();
  for (const std::size_t n : {std::size_t{160}, std::size_t{161}}) {
    std::vector<Entity> joined;
    for (std::size_t i = 0; i < n; ++i) joined.push_back(host.world.spawn_empty_entity());
    run();  // the spawns are done with while no drag runs
    drag(e);
    internals(host).frame_loop.live_key.clear();
    internals(host).frame_loop.persistent_drag_set = {joined.begin(), joined.end()};
    run();
    EXPECT_EQ(internals(host).frame_loop.live_key.size(), n == 160 ? 161u : 0u) << n;
    host.tool_state().drag_texture_requested = false;
    run();
    EXPECT_TRUE(internals(host).frame_loop.persistent_drag_set.empty());
  }
}

TEST_F(FrameLoop, AtMostOneHundredTwentyEightSpawnsOfAFrameJoinTheDrag) {
  const Entity e = add_box(10, 10, 20, 20, kRed);
  settle();
  drag(e);
  for (const std::size_t n : {std::size_t{129}, std::size_t{128}}) {
    internals(host).frame_loop.persistent_drag_set.clear();
    for (std::size_t i = 0; i < n; ++i) host.world.tracker().mark_entity_spawned(host.world.spawn_empty_entity());
    run();
    EXPECT_EQ(internals(host).frame_loop.persistent_drag_set.size(), n == 128 ? 128u : 0u) << n;
  }
}

TEST_F(FrameLoop, RemoteEditOutsideTheDragIsShownThroughTheCache) {
  const Entity dragged = add_box(10, 10, 30, 30, kRed);
  const Entity other = add_box(100, 60, 40, 40, kBlue);
  settle();
  drag(dragged);
  host.tool_state().preview_transforms[dragged] = core::Transform{20, 20};
  run();  // captures the static picture
  run();  // reuses it
  auto before = pixels();
  EXPECT_EQ(pixel(before, 120, 80)[2], 255) << "blue before the edit";

  // A collaborator recolours the other box: a plain component change.
  (void)host.world.insert(other, testing::BoxColor{kGreen});
  run();
  const auto after = pixels();
  write_png(after, "frame_loop_remote_edit_during_drag");
  EXPECT_EQ(pixel(after, 120, 80)[1], 255);
  EXPECT_EQ(pixel(after, 120, 80)[2], 0) << "the static picture was captured again";
  // The dragged box is drawn at its preview.
  EXPECT_EQ(pixel(after, 35, 35)[0], 255);
}

// Recolours one box in the update phase, as a plugin animating the parts of an element does.
struct RecolourInUpdate final : core::systems::WorldSystem {
  std::optional<std::pair<Entity, std::array<float, 4>>> pending;
  void run(core::World& world, core::ToolState&) override {
    if (!pending) return;
    (void)world.insert(pending->first, testing::BoxColor{pending->second});
    pending.reset();
  }
  std::string_view name() const override { return "recolour_in_update"; }
};

// Counts the frames whose update phase ran the world systems.
struct CountRuns final : core::systems::WorldSystem {
  int runs = 0;
  void run(core::World&, core::ToolState&) override { ++runs; }
  std::string_view name() const override { return "count_runs"; }
};

// A note's reaction badges are sized for the screen, by a world system: a zoom alone lays them
// out again, where a pan alone runs no system on a clean board.
TEST_F(FrameLoop, AZoomAloneRunsTheWorldSystemsAndAPanAloneDoesNot) {
  auto system = std::make_unique<CountRuns>();
  const CountRuns* count = system.get();
  host.plugin_set()->world_systems.push_back(std::move(system));
  add_box(10, 10, 20, 20, kRed);
  auto& resources = host.world.resources();
  resources.insert(core::CameraView{0, 0, 100, 100, 1.0f});
  settle();
  const int settled = count->runs;
  resources.insert(core::CameraView{30, 0, 100, 100, 1.0f});
  run();
  EXPECT_EQ(count->runs, settled) << "a pan";
  resources.insert(core::CameraView{30, 0, 200, 200, 0.5f});
  run();
  EXPECT_EQ(count->runs, settled + 1) << "a zoom";
  run();
  EXPECT_EQ(count->runs, settled + 1) << "the same zoom again";
}

// A flip card's squash is written by its plugin in the update phase, after the frame decided
// whether the drag cache's static picture still holds: the picture is taken again that frame.
TEST_F(FrameLoop, AnUpdatePhaseWriteOutsideTheDragIsShownThroughTheCache) {
  auto system = std::make_unique<RecolourInUpdate>();
  RecolourInUpdate* recolour = system.get();
  host.plugin_set()->world_systems.push_back(std::move(system));
  const Entity dragged = add_box(10, 10, 30, 30, kRed);
  const Entity other = add_box(100, 60, 40, 40, kBlue);
  settle();
  drag(dragged);
  host.tool_state().preview_transforms[dragged] = core::Transform{20, 20};
  run();  // captures the static picture
  run();  // reuses it
  EXPECT_EQ(pixel(pixels(), 120, 80)[2], 255) << "blue before the write";

  recolour->pending = {other, kGreen};
  internals(host).settings_changed = true;  // what makes the update phase run on a clean board
  run();
  const auto after = pixels();
  write_png(after, "frame_loop_update_write_during_drag");
  EXPECT_EQ(pixel(after, 120, 80)[1], 255);
  EXPECT_EQ(pixel(after, 120, 80)[2], 0) << "the static picture was captured again";
  run();
  EXPECT_EQ(pixel(pixels(), 120, 80)[1], 255) << "and it stays";
}

TEST_F(FrameLoop, AFrameWhoseSubmitFailsIsDrawnAgainAndLoggedOnce) {
  (void)add_box(10, 10, 30, 30, kRed);
  std::vector<std::string> errors;
  auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view, std::string_view message) {
    if (level == utils::LogLevel::Error) errors.emplace_back(message);
  });
  box->record_faults = true;
  for (int i = 0; i < 2; ++i) {
    host.redraw_requested = false;
    EXPECT_EQ(run().draw_count, 0u);
    EXPECT_TRUE(host.redraw_requested) << "another frame is asked for";
  }
  utils::set_log_sink(previous);
  EXPECT_EQ(errors.size(), 1u);
  box->record_faults = false;
  EXPECT_EQ(run().draw_count, 1u);
  EXPECT_EQ(pixel(pixels(), 25, 25)[0], 255);
}

}  // namespace
}  // namespace tarvel::renderer
