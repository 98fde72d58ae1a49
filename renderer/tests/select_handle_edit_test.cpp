// Element handle edits through the host: the 6-pixel start, the point the
// element adjusts, its anchors previewed, the cursor by the handle's kind, one
// commit of what the handle changed, and a cancel that leaves nothing behind.

#include <gtest/gtest.h>

#include "select_host_fixture.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;
using testing::SelectHost;

// The id and flags go into the shared "ends" kind, so each row makes the same element report a
// different handle, and only the expected cursors vary with them.
struct HandleEditCase {
  const char* name;
  std::uint32_t id, flags;
  const char* press_cursor;  // on hover and on the press
  const char* drag_cursor;   // on the steps after the one that starts the edit
};

class HandleEdit : public SelectHost, public ::testing::WithParamInterface<HandleEditCase> {
 protected:
  void SetUp() override {
    ends->handle_id = GetParam().id;
    ends->flags = GetParam().flags;
    e = element("ends", core::Transform{100, 100}, {0, 0, 100, 40});  // the handle sits at (180, 120)
    // The knob becomes the element's first child, the one the "ends" kind names as its anchor. Its
    // starting transform (100, 20) is what a cancel has to bring back.
    knob = box(100, 20, 10, 10);
    (void)host.world.insert(knob, core::Parent{e});
    select_entity(host, e);
    // Flushing first moves any events the setup queued into `delivered`, so the clear removes them
    // too and a later count of commits sees the edit alone.
    flush_host_events(host);
    delivered.clear();
  }
  std::optional<core::HandleEditPreview> edit_preview() { return core::get_handle_edit_preview(host.tool_state()); }
  Entity e, knob;
};

TEST_P(HandleEdit, AdjustedPointAnchorsCursorsAndOneCommit) {
  const HandleEditCase c = GetParam();
  hover(180, 120);
  EXPECT_EQ(cursor(), c.press_cursor) << "hovering the handle";
  down(180, 120);
  ASSERT_TRUE(state().handle_grab);
  EXPECT_EQ(cursor(), c.press_cursor);

  // The pointer is sqrt(3² + 1²), about 3.2 pixels, from the press at zoom 1, so the grab exists
  // but no edit has started.
  move(183, 121);  // inside the 6-pixel radius
  EXPECT_FALSE(edit_preview());
  EXPECT_EQ(cursor(), "move");

  // Now past the radius. The kind rounds to tens, so (213, 124) becomes (210, 120), and the first
  // child is previewed at that same point.
  move(213, 124);
  ASSERT_TRUE(edit_preview());
  EXPECT_EQ(edit_preview()->x, 210) << "the element's adjusted point";
  EXPECT_EQ(edit_preview()->y, 120);
  EXPECT_EQ(edit_preview()->handle_id, c.id);
  EXPECT_EQ(host.tool_state().preview_transform(knob), (core::Transform{210, 120})) << "the anchor follows";
  EXPECT_EQ(cursor(), "move") << "the step that starts the edit";

  // (227, 131) rounds to (230, 130). Only the anchor is previewed during the drag; the bounds are
  // written by the kind's apply_handle, so max_x must still be 100 here.
  move(227, 131);
  EXPECT_EQ(edit_preview()->x, 230);
  EXPECT_EQ(edit_preview()->y, 130);
  EXPECT_EQ(cursor(), c.drag_cursor);
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(e)->max_x, 100) << "nothing applied before the release";

  up(227, 131);
  // The adjusted x less the element's own x: 230 - 100 = 130.
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(e)->max_x, 130) << "applied at the adjusted point";
  EXPECT_FALSE(edit_preview());
  EXPECT_TRUE(host.tool_state().preview_transforms.empty());
  EXPECT_EQ(cursor(), "default");
  const auto commits = delivered_named("world_commit");
  ASSERT_EQ(commits.size(), 1u);
  // The kind's snapshot names just "bounds", so the first entry on each side is that component:
  // the new size in forward and the old one in inverse. The height of 40 is untouched because
  // apply_handle writes only max_x.
  const json& action = commits[0]["actions"][0];
  EXPECT_EQ(action["forward"][0]["component"]["max"], json::array({130.0, 40.0}));
  EXPECT_EQ(action["inverse"][0]["component"]["max"], json::array({100.0, 40.0}));
  ASSERT_TRUE(undo());
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(e)->max_x, 100);
}

TEST_P(HandleEdit, ACancelPutsTheAnchorsBackAndLeavesNoPreview) {
  down(180, 120);
  move(213, 124);
  move(227, 131);
  ASSERT_TRUE(edit_preview());
  // transform() reads the component in the world, not the preview list, so a cancel has two things
  // to undo: the written transform and the preview entry.
  ASSERT_EQ(transform(knob), (core::Transform{230, 130})) << "the anchor preview writes through";
  cancel();
  EXPECT_EQ(transform(knob), (core::Transform{100, 20}));
  EXPECT_FALSE(host.tool_state().preview_transform(knob)) << "no preview keeps the anchor where the edit had it";
  EXPECT_FALSE(edit_preview());
  EXPECT_FALSE(state().handle_grab);
  EXPECT_EQ(cursor(), "default");
  // The release that follows a cancel must find no grab, and so neither apply the handle nor
  // commit.
  up(227, 131);
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(e)->max_x, 100);
  EXPECT_TRUE(delivered_named("world_commit").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HandleEdit,
    ::testing::Values(HandleEditCase{"WidthHandle", 0x0100'0001, 4, "ew-resize", "ew-resize"},
                      HandleEditCase{"HeightHandle", 0x0200'0001, 4, "ns-resize", "ns-resize"},
                      HandleEditCase{"PlainHandle", 0x0000'0007, 4, "move", "move"},
                      // Without the flag the press shows "move"; the drag still goes by the id.
                      HandleEditCase{"WidthIdWithoutFlag", 0x0100'0001, 0, "move", "ew-resize"}),
    [](const auto& info) { return std::string(info.param.name); });

// The element, id and flags are those of the WidthHandle row, so the lock alone explains the
// missing grab. The 40-unit drag is well past the start radius, which shows that neither a handle
// edit nor another commit begins later in the gesture.
TEST_F(SelectHost, ALockedElementsHandleStartsNothing) {
  ends->handle_id = 0x0100'0001;
  ends->flags = 4;
  const Entity e = element("ends", core::Transform{100, 100}, {0, 0, 100, 40});
  (void)host.world.insert(e, core::Locked{});
  select_entity(host, e);
  down(180, 120);
  EXPECT_FALSE(state().handle_grab);
  EXPECT_EQ(cursor(), "default");
  move(220, 120);
  up(220, 120);
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(e)->max_x, 100);
  EXPECT_TRUE(delivered_named("world_commit").empty());
}

}  // namespace
}  // namespace tarvel::renderer
