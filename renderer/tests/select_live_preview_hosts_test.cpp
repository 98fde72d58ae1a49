// Two boards in one process: the select tool's live preview built on host A
// goes out through A's host events and, handed to host B as a collaborator's
// preview, moves B's element for one frame only.

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/tool_response.hpp"
#include "tarvel/renderer/tools/live_preview.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

constexpr std::uint64_t kSharedId = 5;

struct Board {
  explicit Board(double* now) {
    host.now_ms = [now] { return *now; };
    box = testing::spawn_box(host.world, core::Transform{20, 40}, core::BoundingBox{0, 0, 30, 30});
    host.world.bind_stable_id(kSharedId, box);
    host.event_callback = [this](HostEvent e) { events.push_back(std::move(e)); };
  }
  testing::HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  Entity box;
  std::vector<HostEvent> events;
};

class LivePreviewBetweenHosts : public ::testing::Test {
 protected:
  // A drags its element by (dx, dy): the preview transform the move step
  // writes, then one preview built, applied and flushed.
  void a_drags_by(float dx, float dy) {
    CanvasHost& h = a.host;
    h.tool_state().set_preview_transform(a.box, core::Transform{20 + dx, 40 + dy});
    h.tool_manager.input().world_position = {35 + dx, 55 + dy};
    core::ToolContext ctx{h.world, h.tool_manager.input(), h.behaviors(), h.tool_state(), h.component_registry,
                          &h.plugin_descriptors()};
    core::ToolResponse response;
    tools::select_preview_json(ctx, select, response, now);
    host_apply_tool_response(h, std::move(response));
    flush_host_events(h);
  }

  double now = 10'000.0;
  Board a{&now}, b{&now};
  tools::SelectState select;
};

TEST_F(LivePreviewBetweenHosts, BShowsTheElementWhereADragsItForOneFrame) {
  select.drag = tools::DragKind::move();
  select.drag_items.push_back(tools::DragItem{a.box, core::Transform{20, 40}, {15, 15}});
  a_drags_by(80, 10);
  ASSERT_EQ(a.events.size(), 1u);
  ASSERT_EQ(a.events[0].name, "preview");
  const json& sent = a.events[0].payload->get();
  EXPECT_EQ(sent.at("mode"), "move");
  EXPECT_EQ(sent.at("primary"), json::array({kSharedId}));

  // Within 33 ms A sends nothing new, however far it drags.
  now += 20;
  a_drags_by(90, 10);
  EXPECT_EQ(a.events.size(), 1u);

  // The board session puts the collaborator's preview into B's table.
  b.host.remote_previews["user-a"] = RemotePreview{"A", *a.events[0].payload, now, now};
  const AppliedRemotePreviews applied = apply_remote_previews(b.host, now);
  EXPECT_EQ(b.host.tool_state().preview_transform(b.box), (core::Transform{100, 50, 1, 1, 0}));
  EXPECT_EQ(core::effective_world_transform(b.host.tool_state(), b.host.world, b.box)->x, 100);
  restore_remote_previews(b.host, applied);
  EXPECT_FALSE(b.host.tool_state().preview_transform(b.box).has_value());

  // A whole frame of B leaves nothing of the preview behind.
  host_frame_update(b.host, gpu::TextureView{}, 800, 600);
  EXPECT_FALSE(b.host.tool_state().preview_transform(b.box).has_value());
  EXPECT_EQ(*b.host.world.get<core::Transform>(b.box), (core::Transform{20, 40}));
  EXPECT_TRUE(b.host.remote_previews.contains("user-a"));

  // 40 ms after the first, A's next preview goes out with the new position.
  now += 20;
  a_drags_by(95, 10);
  ASSERT_EQ(a.events.size(), 2u);
  EXPECT_EQ(a.events[1].payload->get().at("transforms")[0].at("position"), json::array({115.0, 50.0}));
}

}  // namespace
}  // namespace tarvel::renderer
