// Moving a selection end to end through the host: the start threshold, the
// wait for the drag texture, snapping to edges (within one screen pixel) and
// equal spacing on a 16 ms pace, the one commit of the release and its undo,
// children and followers in their parents' space, and the marquee and lasso.

#include <gtest/gtest.h>

#include "select_host_fixture.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;
using testing::SelectHost;

class SelectMove : public SelectHost {};

TEST_F(SelectMove, AMoveWaitsForTheThresholdAndTheDragTexture) {
  const Entity a = box(0, 0, 100, 100);
  select_entity(host, a);
  down(50, 50);
  move(55.9f, 50);
  EXPECT_FALSE(state().drag_started) << "5.9 pixels start nothing";
  move(56, 50);
  EXPECT_TRUE(state().drag_started);
  EXPECT_TRUE(host.tool_state().drag_texture_requested);
  move(80, 50);
  EXPECT_FALSE(host.tool_state().preview_transform(a)) << "no step before the drag texture is drawn";
  frame();
  ASSERT_TRUE(host.tool_state().has_named(tools::kSelectDragTextureReadyKey));
  move(80, 50);
  ASSERT_TRUE(host.tool_state().preview_transform(a));
  EXPECT_FLOAT_EQ(host.tool_state().preview_transform(a)->x, 30);
  EXPECT_FLOAT_EQ(transform(a).x, 0) << "the stored transform waits for the release";
  up(80, 50);
  EXPECT_FLOAT_EQ(transform(a).x, 30);
  EXPECT_TRUE(host.tool_state().preview_transforms.empty());
}

// A program that is behind takes a press and its moves before the frame that draws the drag's
// picture: the held moves count once it is drawn, with the pointer standing still since, and a
// release before it still puts the box where the pointer let go.
TEST_F(SelectMove, MovesHeldForTheDragTextureAreTakenOnceItIsDrawnOrByTheRelease) {
  const Entity a = box(0, 0, 100, 100);
  select_entity(host, a);
  down(50, 50);
  for (int i = 1; i <= 10; ++i) move(50.0f + 3 * float(i), 50.0f + 2 * float(i));
  EXPECT_FALSE(host.tool_state().preview_transform(a));
  frame();  // draws the picture
  frame();  // takes the pointer's place
  ASSERT_TRUE(host.tool_state().preview_transform(a)) << "the held moves were dropped";
  EXPECT_FLOAT_EQ(host.tool_state().preview_transform(a)->x, 30);
  EXPECT_FLOAT_EQ(host.tool_state().preview_transform(a)->y, 20);
  up(80, 70);
  EXPECT_FLOAT_EQ(transform(a).x, 30);

  // Press, moves and release in one frame.
  down(80, 70);
  for (int i = 1; i <= 10; ++i) move(80.0f + 4 * float(i), 70.0f);
  up(120, 70);
  EXPECT_FLOAT_EQ(transform(a).x, 70) << "the release left the box where the first move put it";
  EXPECT_FLOAT_EQ(transform(a).y, 20);
}

TEST_F(SelectMove, MoveStepsWorkOnTheDragListsInPlace) {
  std::vector<Entity> boxes;
  for (int i = 0; i < 40; ++i) boxes.push_back(box(float(i % 8) * 150, float(i / 8) * 150, 100, 100));
  host.tool_state().selection = boxes;
  drag(50, 50, 80, 50);
  ASSERT_EQ(state().drag_items.size(), boxes.size());
  const tools::DragItem* items = state().drag_items.data();
  const auto* baselines = &state().edit_baselines.begin()->second;
  move(90, 60);
  move(120, 70);
  EXPECT_EQ(state().drag_items.data(), items) << "a step copied the drag items";
  EXPECT_EQ(&state().edit_baselines.begin()->second, baselines) << "a step copied the baselines";
  up(120, 70);
  EXPECT_FLOAT_EQ(transform(boxes[0]).x, 70);
  EXPECT_FLOAT_EQ(transform(boxes[9]).y, 170);
}

struct SnapCase {
  float zoom;
  float gap_px;   // screen pixels between the moved box's left edge and the other box's
  bool snaps;
};

class MoveSnapping : public SelectHost, public ::testing::WithParamInterface<SnapCase> {};

TEST_P(MoveSnapping, WithinOneScreenPixelOfAnEdge) {
  const SnapCase c = GetParam();
  camera(150, 150, c.zoom);
  const Entity a = box(0, 0, 100, 100);
  box(200, 200, 150, 100);  // its left edge at x = 200, below on y
  select_entity(host, a);
  const float dx = 200 - c.gap_px / c.zoom;
  drag(50, 50, 50 + dx, 50);
  EXPECT_EQ(overlays_of<core::GuideLine>().empty(), !c.snaps);
  up(50 + dx, 50);
  EXPECT_NEAR(transform(a).x, c.snaps ? 200.0f : dx, 1e-3);
  EXPECT_FLOAT_EQ(transform(a).y, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveSnapping,
                         ::testing::Values(SnapCase{1, 0.8f, true}, SnapCase{1, 1.2f, false},
                                           SnapCase{2, 0.8f, true}, SnapCase{2, 1.2f, false},
                                           SnapCase{0.5f, -0.8f, true}, SnapCase{0.5f, -1.2f, false}));

TEST_F(SelectMove, TheAlignmentGuideIsBlueAndSpansBothBoxes) {
  const Entity a = box(0, 0, 100, 100);
  box(200, 200, 150, 100);
  select_entity(host, a);
  drag(50, 50, 249.5f, 50);
  const auto guides = overlays_of<core::GuideLine>();
  ASSERT_EQ(guides.size(), 1u);
  EXPECT_FLOAT_EQ(guides[0].x0, 200);
  EXPECT_FLOAT_EQ(guides[0].x1, 200);
  EXPECT_FLOAT_EQ(std::min(guides[0].y0, guides[0].y1), 0);
  EXPECT_FLOAT_EQ(std::max(guides[0].y0, guides[0].y1), 300);
  EXPECT_EQ(guides[0].color, (core::OverlayColor{0.231f, 0.51f, 0.965f, 1.0f}));
}

TEST_F(SelectMove, EqualSpacingSnapsWhenNoEdgeAligns) {
  // A [0, 100] and B [150, 250] on one row; the moved box lands 0.5 past the equal gap of 50.
  box(0, 0, 100, 100);
  box(150, 0, 100, 100);
  const Entity m = box(600, 5, 100, 80);  // no edge or centre in line with A or B
  select_entity(host, m);
  drag(650, 45, 650 - 300 + 0.5f, 45);  // M to [300.5, 400.5]
  const auto guides = overlays_of<core::GuideLine>();
  ASSERT_EQ(guides.size(), 6u);
  EXPECT_EQ(guides[0].color, (core::OverlayColor{0.957f, 0.263f, 0.212f, 1.0f}));
  up(650 - 300 + 0.5f, 45);
  EXPECT_NEAR(transform(m).x, 300, 1e-3);
}

TEST_F(SelectMove, SnappingIsRecomputedAtMostEvery16Ms) {
  const Entity a = box(0, 0, 100, 100);
  box(200, 200, 150, 100);
  select_entity(host, a);
  drag(50, 50, 249.5f, 50);  // snapped, guide shown
  ASSERT_EQ(overlays_of<core::GuideLine>().size(), 1u);
  struct Step {
    double after_ms;  // since the previous event
    float pointer_x;
    bool guides;
    float preview_x;
  };
  const Step steps[] = {
      {5, 249.7f, false, 200.2f},  // within 16 ms: the stored offset (+0.5) stays, guides go
      {5, 260.0f, false, 210.5f}, // still stored: off the edge by the old offset
      {5, 260.0f, false, 210.5f},
      {5, 260.0f, false, 210.0f},  // 20 ms after the last recomputation: no snap any more
      {5, 249.6f, false, 199.6f},  // 5 ms later: the cleared snap is kept
      {16, 249.6f, true, 200.0f},  // recomputed
  };
  for (const Step& s : steps) {
    now += s.after_ms;
    move(s.pointer_x, 50);
    EXPECT_EQ(!overlays_of<core::GuideLine>().empty(), s.guides) << s.pointer_x << " at +" << s.after_ms;
    EXPECT_NEAR(host.tool_state().preview_transform(a)->x, s.preview_x, 1e-3) << s.pointer_x;
  }
}

TEST_F(SelectMove, OneCommitPerReleaseAndUndoPutsItBack) {
  const Entity a = box(0, 0, 100, 100);
  select_entity(host, a);
  flush_host_events(host);
  delivered.clear();
  drag(50, 50, 90, 70);
  move(120, 80);
  up(120, 80);
  const auto commits = delivered_named("world_commit");
  ASSERT_EQ(commits.size(), 1u);
  const json& action = commits[0]["actions"][0];
  ASSERT_EQ(action["forward"].size(), 1u);
  EXPECT_EQ(action["forward"][0]["component"]["position"], json::array({70.0, 30.0}));
  EXPECT_EQ(action["inverse"][0]["component"]["position"], json::array({0.0, 0.0}));
  EXPECT_TRUE(commits[0].contains("ops"));
  EXPECT_FLOAT_EQ(transform(a).x, 70);
  ASSERT_TRUE(undo());
  EXPECT_FLOAT_EQ(transform(a).x, 0);
  EXPECT_FLOAT_EQ(transform(a).y, 0);
}

TEST_F(SelectMove, TheReleasePreviewMarksTheDragEndWithin33Ms) {
  const Entity a = box(0, 0, 100, 100);
  select_entity(host, a);
  drag(50, 50, 90, 70);
  flush_host_events(host);
  delivered.clear();
  now += 5;  // less than 33 ms after the last preview
  up(90, 70);
  const auto previews = delivered_named("preview");
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].value("drag_end", false), true);
  EXPECT_EQ(delivered.back().name, "preview") << "the host delivers the preview last";
}

TEST_F(SelectMove, AMoveBackToTheStartCommitsNothing) {
  const Entity a = box(0, 0, 100, 100);
  select_entity(host, a);
  drag(50, 50, 90, 70);
  move(50, 50);
  up(50, 50);
  EXPECT_TRUE(delivered_named("world_commit").empty());
  EXPECT_FALSE(delivered_named("selection").empty());
}

// The parent is scaled by 2 and moved, so world and local coordinates differ.
class ChildMove : public SelectHost {
 protected:
  ChildMove() {
    parent = element("frame", core::Transform{1000, 0, 2, 2, 0, 0}, {0, 0, 400, 400});
    (void)host.world.insert(parent, core::NonSelectable{});  // a press on the child falls through to the selection
    child = box(10, 10, 20, 20);
    (void)host.world.insert(child, core::Parent{parent});
    select_entity(host, child);
    flush_host_events(host);
    delivered.clear();
  }
  Entity parent, child;
};

TEST_F(ChildMove, CommitsAndUndoesItsLocalTransform) {
  // The child's world box is [1020, 1060] × [20, 60].
  drag(1040, 40, 1080, 40);
  up(1080, 40);
  EXPECT_NEAR(transform(child).x, 30, 1e-3) << "40 world units are 20 in the parent";
  const auto commits = delivered_named("world_commit");
  ASSERT_EQ(commits.size(), 1u);
  const json& action = commits[0]["actions"][0];
  EXPECT_NEAR(action["forward"][0]["component"]["position"][0].get<double>(), 30, 1e-3);
  EXPECT_EQ(action["inverse"][0]["component"]["position"], json::array({10.0, 10.0}));
  ASSERT_TRUE(undo());
  EXPECT_FLOAT_EQ(transform(child).x, 10) << "undo writes the local value back, not the world one";
}

TEST_F(ChildMove, BackToTheStartCommitsNothing) {
  drag(1040, 40, 1080, 40);
  move(1040, 40);
  up(1040, 40);
  EXPECT_TRUE(delivered_named("world_commit").empty());
  EXPECT_FLOAT_EQ(transform(child).x, 10);
}

TEST_F(SelectMove, AFollowerInsideAParentMovesWithItsLeaderAndIsCommitted) {
  const Entity leader = box(0, 0, 100, 100);
  const Entity frame_entity = element("frame", core::Transform{500, 500, 2, 2, 0, 0}, {0, 0, 400, 400});
  const Entity follower = box(10, 10, 20, 20);
  (void)host.world.insert(follower, core::Parent{frame_entity});
  (void)host.world.insert(follower, core::Follower{leader});
  select_entity(host, leader);
  flush_host_events(host);
  delivered.clear();
  drag(50, 50, 90, 50);
  const auto world = core::effective_world_transform(host.tool_state(), host.world, follower);
  ASSERT_TRUE(world);
  EXPECT_NEAR(world->x, 520 + 40, 1e-3) << "the follower keeps its world offset to the leader";
  EXPECT_NEAR(world->y, 520, 1e-3);
  up(90, 50);
  EXPECT_NEAR(transform(follower).x, 30, 1e-3);
  const auto commits = delivered_named("world_commit");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0]["actions"][0]["forward"].size(), 2u) << "leader and follower";
  ASSERT_TRUE(undo());
  EXPECT_FLOAT_EQ(transform(follower).x, 10);
  EXPECT_FLOAT_EQ(transform(leader).x, 0);
}

struct MarqueeCase {
  float right;  // the marquee's right edge over a box spanning x 100..200
  bool selects;
};

class Marquee : public SelectHost, public ::testing::WithParamInterface<MarqueeCase> {};

TEST_P(Marquee, SelectsElementsItCoversByHalf) {
  const Entity a = box(100, 100, 100, 100);
  down(50, 50);
  move(80, 80);
  move(GetParam().right, 250);
  EXPECT_EQ(overlays_of<core::MarqueeRect>().size(), 1u);
  up(GetParam().right, 250);
  EXPECT_EQ(host.tool_state().selection, GetParam().selects ? std::vector<Entity>{a} : std::vector<Entity>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Marquee,
                         ::testing::Values(MarqueeCase{149, false}, MarqueeCase{150, true},
                                           MarqueeCase{300, true}));

TEST_F(SelectMove, LassoSelectsByTheCentreEvenOdd) {
  const Entity inside = box(100, 100, 20, 20);  // centre (110, 110)
  const Entity notch = box(200, 100, 20, 20);   // centre (210, 110), in the notch of the U
  down(50, 50, false, true);                    // alt: a lasso
  // A U shape: around both boxes, with a notch cut down over the second one.
  for (auto [x, y] : std::vector<std::pair<float, float>>{
           {60, 60}, {180, 60}, {180, 150}, {240, 150}, {240, 60}, {300, 60}, {300, 200}, {60, 200}}) {
    move(x, y);
  }
  EXPECT_EQ(overlays_of<core::LassoPath>().size(), 1u);
  up(60, 200);
  EXPECT_EQ(host.tool_state().selection, std::vector<Entity>{inside});
  (void)notch;
}

TEST_F(SelectMove, AClickActionPayloadThatIsNotAnObjectIsIgnoredWithAWarning) {
  std::vector<std::string> warnings;
  auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view target, std::string_view message) {
    if (level == utils::LogLevel::Warn) warnings.push_back(std::string(target) + ": " + std::string(message));
  });
  const Entity button = box(0, 0, 100, 40);
  (void)host.world.insert(button, core::NonSelectable{});
  (void)host.world.insert(button, core::ClickAction{"open", utils::JsonBox(json("https://example.test"))});
  down(50, 20);
  up(50, 20);
  utils::set_log_sink(std::move(previous));
  const auto fired = delivered_named("open");
  ASSERT_EQ(fired.size(), 1u) << "the action still fires";
  EXPECT_TRUE(fired[0].is_object());
  EXPECT_EQ(fired[0]["worldX"], 50.0);
  EXPECT_EQ(fired[0].size(), 4u) << "only the pointer keys";
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "tarvel_renderer::tools::select: click action \"open\": payload is not an object; ignored");
}

}  // namespace
}  // namespace tarvel::renderer
