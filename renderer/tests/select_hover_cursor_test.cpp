// The cursor while the pointer hovers with no button held, through the host:
// each resize handle's own cursor (also on a rotated selection), none on a
// locked or collaborator-held selection, "not-allowed" over what a
// collaborator holds, "pointer" over an element when nothing is selected, and
// a plugin's hover answer that makes an element count as nothing, and the
// 80 ms pace of the hover while nothing is selected.

#include <gtest/gtest.h>

#include <array>

#include "select_host_fixture.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/tools/handles.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"

namespace tarvel::renderer {
namespace {

using testing::SelectHost;

constexpr int kAt = -1;  // the pointer at (x, y), not on a handle

struct HoverCase {
  const char* name;
  bool selected;
  float rotation;  // of the box [100, 200]² about its corner
  bool locked, held;
  int handle;      // 0 to 7: just inside that resize handle of the selection frame
  float x, y;      // the pointer when handle is kAt
  const char* cursor;
};

class HoverCursor : public SelectHost, public ::testing::WithParamInterface<HoverCase> {
 protected:
  // Where handle h of the selection frame sits, 2 units towards the frame's middle.
  core::Vec2 handle_point(int h) {
    core::ToolContext ctx = context();
    const tools::SelectionFrame f = tools::selection_frame_of(ctx, host.tool_state().selection);
    EXPECT_TRUE(f.exists());
    const float mx = (f.min_x + f.max_x) / 2, my = (f.min_y + f.max_y) / 2;
    const std::array<core::Vec2, 8> at{{{f.min_x, f.min_y}, {mx, f.min_y}, {f.max_x, f.min_y}, {f.max_x, my},
                                        {f.max_x, f.max_y}, {mx, f.max_y}, {f.min_x, f.max_y}, {f.min_x, my}}};
    core::Vec2 p = at[h];
    p.x += p.x < mx ? 2 : p.x > mx ? -2 : 0;
    p.y += p.y < my ? 2 : p.y > my ? -2 : 0;
    const core::Vec2 pivot = f.pivot();
    return tools::rotate_point_about(p.x, p.y, pivot.x, pivot.y, f.rotation);
  }
};

TEST_P(HoverCursor, Shows) {
  const HoverCase c = GetParam();
  const Entity e = element("box", core::Transform{100, 100, 1, 1, c.rotation, 0}, {0, 0, 100, 100});
  if (c.locked) (void)host.world.insert(e, core::Locked{});
  if (c.held) host.world.resources().insert(RemoteLocks{{{e, "u2"}}});
  if (c.selected) select_entity(host, e);
  const core::Vec2 p = c.handle == kAt ? core::Vec2{c.x, c.y} : handle_point(c.handle);
  hover(p.x, p.y);
  EXPECT_EQ(cursor(), c.cursor) << "at (" << p.x << ", " << p.y << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HoverCursor,
    ::testing::Values(
        HoverCase{"TopLeft", true, 0, false, false, 0, 0, 0, "nwse-resize"},
        HoverCase{"Top", true, 0, false, false, 1, 0, 0, "ns-resize"},
        HoverCase{"TopRight", true, 0, false, false, 2, 0, 0, "nesw-resize"},
        HoverCase{"Right", true, 0, false, false, 3, 0, 0, "ew-resize"},
        HoverCase{"BottomRight", true, 0, false, false, 4, 0, 0, "nwse-resize"},
        HoverCase{"Bottom", true, 0, false, false, 5, 0, 0, "ns-resize"},
        HoverCase{"BottomLeft", true, 0, false, false, 6, 0, 0, "nesw-resize"},
        HoverCase{"Left", true, 0, false, false, 7, 0, 0, "ew-resize"},
        // A handle keeps its cursor however the selection is turned.
        HoverCase{"RotatedTopRight", true, 0.5f, false, false, 2, 0, 0, "nesw-resize"},
        HoverCase{"RotatedRight", true, 0.5f, false, false, 3, 0, 0, "ew-resize"},
        HoverCase{"RotatedBottom", true, 1.2f, false, false, 5, 0, 0, "ns-resize"},
        HoverCase{"Inside", true, 0, false, false, kAt, 150, 150, "default"},
        HoverCase{"OffTheSelection", true, 0, false, false, kAt, 400, 400, "default"},
        // A selection that cannot be resized shows no resize cursor.
        HoverCase{"LockedCorner", true, 0, true, false, 4, 0, 0, "default"},
        HoverCase{"HeldCorner", true, 0, false, true, 4, 0, 0, "not-allowed"},
        HoverCase{"HeldInside", true, 0, false, true, kAt, 150, 150, "not-allowed"},
        // Nothing selected: elements show they can be clicked.
        HoverCase{"UnselectedElement", false, 0, false, false, kAt, 150, 150, "pointer"},
        HoverCase{"UnselectedLocked", false, 0, true, false, kAt, 150, 150, "pointer"},
        HoverCase{"UnselectedHeld", false, 0, false, true, kAt, 150, 150, "not-allowed"},
        HoverCase{"UnselectedEmpty", false, 0, false, false, kAt, 400, 400, "default"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectHost, AnElementAPluginCountsAsNothingShowsTheDefaultCursor) {
  const Entity quiet = element("quiet", core::Transform{300, 300}, {0, 0, 50, 50});
  const Entity plain = box(300, 400, 50, 50);
  host.world.resources().insert(RemoteLocks{{{quiet, "u2"}, {plain, "u2"}}});
  select_entity(host, box(0, 0, 10, 10));
  hover(325, 425);
  EXPECT_EQ(cursor(), "not-allowed");
  now += 100;  // past the host's hover throttle
  hover(325, 325);
  EXPECT_EQ(cursor(), "default") << "the palette plugin answers that the quiet element is nothing";
}

class HoverPace : public SelectHost, public ::testing::WithParamInterface<std::pair<double, const char*>> {};

TEST_P(HoverPace, WithNothingSelectedTheCursorIsAnsweredAtMostEvery80Ms) {
  box(100, 100, 50, 50);
  hover(125, 125);
  ASSERT_EQ(cursor(), "pointer");
  now += GetParam().first;
  hover(400, 400);
  EXPECT_EQ(cursor(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Cases, HoverPace,
                         ::testing::Values(std::pair{79.0, "pointer"},  // the last answer stands
                                           std::pair{80.0, "default"}));

}  // namespace
}  // namespace tarvel::renderer
