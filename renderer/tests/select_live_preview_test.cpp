/*
 * Checks the JSON that select_preview_json appends to a tool response as its "preview" event: how
 * often one is built, which mode it names and which optional keys it carries. The tests fill a
 * SelectBoard and a SelectState by hand, with no host or pointer events, and pass the time in
 * through built(). SelectState carries last_preview_ms from one call to the next, so a test that
 * builds twice has to move the time on or reset that stamp to 0.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "select_fixture.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/renderer/tools/live_preview.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"

namespace tarvel::renderer::tools {
namespace {

using nlohmann::json;
using testing::SelectBoard;

// The one preview a call appended, or null when it appended none.
json built(SelectBoard& board, SelectState& select, double now) {
  core::ToolResponse response;
  auto ctx = board.ctx();
  select_preview_json(ctx, select, response, now);
  // nullptr turns into a JSON null, which callers can test with is_null(); at() throws on it, so a
  // test that expects a preview fails when none was built.
  if (response.host_events.empty()) return nullptr;
  EXPECT_EQ(response.host_events.size(), 1u);
  EXPECT_EQ(response.host_events[0].name, "preview");
  return response.host_events[0].payload->get();
}

TEST(LivePreview, AtMostOnePreviewPer33Ms) {
  SelectBoard board;
  SelectState select;
  struct Step {
    double at;
    bool builds;
  };
  // The first event always builds (the stored time is 0); then the pace counts from the last one built.
  const Step steps[] = {{1000, true}, {1020, false}, {1032.9, false}, {1040, true}, {1073, true}, {1100, false}};
  // 1032.9 is 32.9 ms after 1000 and is refused; 1040 builds, though only 7.1 ms after that
  // refused event; 1073 is exactly 33 ms after 1040, so the limit itself is enough; 1100 is 27 ms
  // after 1073.
  for (const Step& s : steps) {
    EXPECT_EQ(!built(board, select, s.at).is_null(), s.builds) << s.at;
  }
  // The refused event at 1100 must leave the stamp alone, or a steady stream of events would keep
  // pushing the next preview off.
  EXPECT_EQ(select.last_preview_ms, 1073);
  // The release resets the stamp so its preview always goes out.
  select.last_preview_ms = 0;
  // 1101 is 28 ms after 1073, so only the reset lets this one through.
  EXPECT_FALSE(built(board, select, 1101).is_null());
}

TEST(LivePreview, HoverGivesOnlyCursorAndMode) {
  SelectBoard board;
  board.box(0, 0, 10, 10);
  board.point_at(12.5f, -3);
  SelectState select;
  // The whole object is compared, so one extra key would fail. 12.5 and -3 are exact in binary, so
  // they need no tolerance.
  EXPECT_EQ(built(board, select, 5000), (json{{"cursor", {{"x", 12.5}, {"y", -3.0}}}, {"mode", "cursor"}}));
}

// One set of drag state and the mode it must give; name becomes the test's suffix, so it has to be
// unique and hold only letters, digits and underscores.
struct ModeCase {
  const char* name;
  DragKind drag;
  bool handle_grab;
  bool moved;
  MarqueeKind marquee;
  const char* mode;
};

class LivePreviewMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(LivePreviewMode, FollowsTheDragAndTheGesture) {
  const ModeCase& c = GetParam();
  SelectBoard board;
  SelectState select;
  select.drag = c.drag;
  if (c.handle_grab) select.handle_grab = HandleGrab{};
  select.moved = c.moved;
  select.marquee = c.marquee;
  EXPECT_EQ(built(board, select, 100).at("mode"), c.mode);
}

// Some rows set signals that compete, which fixes their order: "move" also has a handle grab and
// the drag wins, "handle" also has a moved rectangle marquee and the grab wins. "select" needs
// both a marquee kind and moved; with either one missing the mode falls back to "cursor".
INSTANTIATE_TEST_SUITE_P(
    Cases, LivePreviewMode,
    ::testing::Values(ModeCase{"hover", DragKind::none(), false, false, MarqueeKind::none, "cursor"},
                      ModeCase{"handle", DragKind::none(), true, true, MarqueeKind::rectangle, "handle"},
                      ModeCase{"marquee_moved", DragKind::none(), false, true, MarqueeKind::rectangle, "select"},
                      ModeCase{"lasso_moved", DragKind::none(), false, true, MarqueeKind::lasso, "select"},
                      ModeCase{"marquee_not_moved", DragKind::none(), false, false, MarqueeKind::rectangle, "cursor"},
                      ModeCase{"moved_without_marquee", DragKind::none(), false, true, MarqueeKind::none, "cursor"},
                      ModeCase{"move", DragKind::move(), true, false, MarqueeKind::none, "move"},
                      ModeCase{"resize_top_left", DragKind::resize(0), false, false, MarqueeKind::none, "resize"},
                      ModeCase{"resize_left", DragKind::resize(7), false, false, MarqueeKind::none, "resize"},
                      ModeCase{"rotate", DragKind::rotate(), false, false, MarqueeKind::none, "rotate"}),
    [](const auto& info) { return info.param.name; });

TEST(LivePreview, AMovedFrameReportsItselfNotItsChildren) {
  SelectBoard board;
  const Entity frame = board.box(0, 0, 100, 100);
  const Entity a = board.box(10, 10, 5, 5), b = board.box(20, 20, 5, 5);
  board.child_of(a, frame);
  board.child_of(b, frame);
  board.world.bind_stable_id(42, frame);
  board.state.preview_transforms[frame] = Transform{30, 40, 1, 1, 0, 0};
  // The children have previews of their own, so their absence from the result comes from their
  // having a parent, not from missing data.
  board.state.preview_transforms[a] = Transform{10, 10, 1, 1, 0, 0};
  board.state.preview_transforms[b] = Transform{20, 20, 1, 1, 0, 0};
  SelectState select;
  select.drag = DragKind::move();
  select.drag_items.push_back(DragItem{frame, Transform{0, 0, 1, 1, 0, 0}, {50, 50}});
  const json preview = built(board, select, 100);
  // Comparing the whole array also proves that no width or height is sent: the frame has no entry
  // in start_sizes.
  EXPECT_EQ(preview.at("transforms"),
            json::array({{{"entity", 42}, {"position", {30.0, 40.0}}, {"rotation", 0.0}, {"scale", {1.0, 1.0}}}}));
  EXPECT_EQ(preview.at("primary"), json::array({42}));
  EXPECT_FALSE(preview.contains("handle_edit"));
  EXPECT_FALSE(preview.contains("editor_rotation"));
}

TEST(LivePreview, ResizedBoxesReportTheirSizeScaledOnesDoNot) {
  SelectBoard board;
  const Entity sized = board.box(0, 0, 80, 30);   // resizes its own box
  const Entity scaled = board.box(100, 0, 10, 10);  // only scaled
  board.state.preview_transforms[sized] = Transform{0, 0, 1, 1, 0, 0};
  board.state.preview_transforms[scaled] = Transform{100, 0, 2, 3, 0, 0};
  SelectState select;
  select.drag = DragKind::resize(4);
  // An entry here marks a box that resizes itself. Its value, 40 by 20, is the size at the start;
  // the preview must report the box's present 80 by 30.
  select.start_sizes[sized] = {40, 20};
  const json preview = built(board, select, 100);
  ASSERT_EQ(preview.at("transforms").size(), 2u);
  for (const json& entry : preview.at("transforms")) {
    if (entry.at("entity") == sized.to_bits()) {
      EXPECT_EQ(entry.at("width"), 80.0);
      EXPECT_EQ(entry.at("height"), 30.0);
    } else {
      EXPECT_EQ(entry.at("entity"), scaled.to_bits()) << "no stable id: the packed local entity";
      EXPECT_EQ(entry.at("scale"), json::array({2.0, 3.0}));
      EXPECT_FALSE(entry.contains("width"));
      EXPECT_FALSE(entry.contains("height"));
    }
  }
  EXPECT_FALSE(preview.contains("primary")) << "no drag items";
}

TEST(LivePreview, AHandleEditSendsTheHandleAndNoTransforms) {
  SelectBoard board;
  const Entity connector = board.box(0, 0, 100, 0);
  board.world.bind_stable_id(7, connector);
  // The record holds generation and index apart; the preview has to join them into an entity again
  // to find its stable id 7.
  core::set_handle_edit_preview(board.state,
                                core::HandleEditPreview{connector.generation(), connector.index(), 1, 55.5f, -4.0f});
  SelectState select;
  select.handle_grab = HandleGrab{};
  const json preview = built(board, select, 100);
  EXPECT_EQ(preview.at("mode"), "handle");
  EXPECT_EQ(preview.at("handle_edit"), (json{{"entity", 7}, {"handle_id", 1}, {"position", {55.5, -4.0}}}));
  EXPECT_FALSE(preview.contains("transforms"));
  EXPECT_FALSE(preview.contains("primary"));

  // A preview record that names no entity is not sent.
  core::set_handle_edit_preview(board.state, core::HandleEditPreview{0, 0, 1, 0, 0});
  select.last_preview_ms = 0;
  EXPECT_FALSE(built(board, select, 200).contains("handle_edit"));
}

TEST(LivePreview, RotationOfAChildReportsItsWorldRotation) {
  SelectBoard board;
  const Entity parent = board.box(0, 0, 100, 100, 0.5f);
  const Entity child = board.box(10, 10, 20, 20, 0.25f);
  board.child_of(child, parent);
  board.select({child});
  board.state.preview_transforms[child] = Transform{10, 10, 1, 1, 0.75f, 0};
  SelectState select;
  select.drag = DragKind::rotate();
  const json preview = built(board, select, 100);
  // The parent's 0.5 plus the child's previewed 0.75 make 1.25; using the stored 0.25 would give
  // 0.75.
  EXPECT_NEAR(preview.at("editor_rotation").get<double>(), 1.25, 1e-6);
  EXPECT_FALSE(preview.contains("transforms")) << "the only previewed entity has a parent";

  // Not rotating: no editor rotation.
  select.drag = DragKind::move();
  select.last_preview_ms = 0;
  EXPECT_FALSE(built(board, select, 200).contains("editor_rotation"));
}

TEST(LivePreview, AMoveBeforeItsFirstStepNamesThePrimaryOnly) {
  SelectBoard board;
  const Entity e = board.box(0, 0, 10, 10);
  SelectState select;
  select.drag = DragKind::move();
  select.drag_items.push_back(DragItem{e, Transform{}, {5, 5}});
  const json preview = built(board, select, 100);
  EXPECT_FALSE(preview.contains("transforms"));
  EXPECT_EQ(preview.at("primary"), json::array({e.to_bits()}));
  // The digest starts with the given prefix "u" and the mode; the numbers after them are all 0 for
  // a preview that carries only its primary.
  EXPECT_EQ(select_preview_digest("u", preview), "u:move:t0:h0:o0");
}

}  // namespace
}  // namespace tarvel::renderer::tools
