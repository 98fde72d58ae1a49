// Two boards in one process, in pixels: host A drags its element with the
// select tool; the "preview" A sends out, handed to host B as a collaborator's,
// makes B's frame draw the element where A holds it. A's release sends a last
// preview without transforms, and B's next frame draws the element where it
// is stored.

#include <gtest/gtest.h>

#include "box_board.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;
using testing::BoxBoard;

constexpr std::uint64_t kSharedId = 7;
constexpr std::array<float, 4> kRed{1, 0, 0, 1};
constexpr std::array<std::uint8_t, 4> kRedPixel{255, 0, 0, 255};
constexpr std::array<std::uint8_t, 4> kWhitePixel{255, 255, 255, 255};

// Both boards show the world [0, 160] × [0, 120] at zoom 1.
void show_board(CanvasHost& host, std::uint32_t width, std::uint32_t height) {
  resize_viewport(host, float(width), float(height), 1.0f, width, height);
  host.camera_controller.x = width / 2.0f;
  host.camera_controller.y = height / 2.0f;
  host.camera_controller.zoom = 1;
  sync_camera(host);
  host.camera_moving = false;
}

// Host A: the select tool on the box, driven by pointer input, without a GPU.
struct Dragger {
  scene::PluginSet box_set() {
    scene::PluginSet set = scene::plugin_set_new();
    scene::register_plugin_with_renderer(set, std::make_unique<testing::BoxDescriptor>(),
                                         std::make_unique<testing::RecordingRenderPlugin>("box", &calls));
    return set;
  }
  explicit Dragger(double* now) {
    host.now_ms = [now] { return *now; };
    auto select = std::make_unique<tools::SelectTool>();
    select->now_ms = [now] { return *now; };
    host.tool_manager.register_tool(std::move(select));
    show_board(host, 160, 120);
    host.tool_manager.set_active_tool("select", host.world, host.behaviors(), host.component_registry,
                                      &host.plugin_descriptors());
    host.event_callback = [this](HostEvent e) { events.push_back(std::move(e)); };
    box = testing::spawn_box(host.world, core::Transform{20, 30}, core::BoundingBox{0, 0, 40, 30});
    host.world.bind_stable_id(kSharedId, box);
  }
  void pointer(std::uint8_t phase, float wx, float wy) {
    const auto [sx, sy] = world_to_screen(host.render_camera(), wx, wy);
    PointerInput p;
    p.phase = phase;
    p.x = sx;
    p.y = sy;
    p.button = 0;
    p.buttons = phase == kPhaseUp ? 0 : 1;
    host_handle_input(host, p);
    flush_host_events(host);
  }
  // The newest "preview" A sent.
  std::optional<utils::JsonBox> last_preview() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->name == "preview" && it->payload) return *it->payload;
    }
    return std::nullopt;
  }

  testing::Calls calls;
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(box_set());
  CanvasHost& host = *owned_host;
  Entity box;
  std::vector<HostEvent> events;
};

class LivePreviewPixels : public BoxBoard {
 protected:
  void SetUp() override {
    BoxBoard::SetUp();
    if (HasFatalFailure()) return;
    host.now_ms = [this] { return now; };
    show_board(host, kWidth, kHeight);
    shown = add_box(20, 30, 40, 30, kRed);
    host.world.bind_stable_id(kSharedId, shown);
  }

  // A collaborator's preview as the board session files it, then one whole frame of B.
  std::vector<std::uint8_t> b_frame_with(const utils::JsonBox& preview) {
    host.remote_previews["user-a"] = RemotePreview{"A", preview, now, now};
    (void)host_frame_update(host, colour.create_view(), kWidth, kHeight);
    return pixels();
  }

  double now = 50'000.0;
  Dragger a{&now};
  Entity shown;
};

TEST_F(LivePreviewPixels, BDrawsTheElementWhereADragsItThenWhereItIsStored) {
  select_entity(a.host, a.box);
  a.pointer(kPhaseDown, 40, 45);
  a.pointer(kPhaseMove, 60, 45);  // past the threshold: the move starts
  (void)host_frame_update(a.host, gpu::TextureView{}, 160, 120);  // A's drag texture is drawn
  now += 40;
  a.pointer(kPhaseMove, 100, 85);  // the box is held at (80, 70)
  const auto moving = a.last_preview();
  ASSERT_TRUE(moving);
  ASSERT_EQ(moving->get().at("mode"), "move");
  ASSERT_EQ(moving->get().at("transforms")[0].at("position"), json::array({80.0, 70.0}));

  const auto held = b_frame_with(*moving);
  write_png(held, "live_preview_remote_held");
  EXPECT_EQ(pixel(held, 100, 85), kRedPixel) << "where A holds the element";
  EXPECT_EQ(pixel(held, 81, 71), kRedPixel);
  EXPECT_EQ(pixel(held, 118, 99), kRedPixel);
  EXPECT_EQ(pixel(held, 40, 45), kWhitePixel) << "not where it is stored";
  EXPECT_EQ(pixel(held, 122, 85), kWhitePixel);
  EXPECT_TRUE(host.tool_state().preview_transforms.empty()) << "the preview held for that frame only";
  EXPECT_EQ(*host.world.get<core::Transform>(shown), (core::Transform{20, 30}));

  now += 40;
  a.pointer(kPhaseUp, 100, 85);
  const auto released = a.last_preview();
  ASSERT_TRUE(released);
  ASSERT_EQ(released->get().value("drag_end", false), true);
  ASSERT_FALSE(released->get().contains("transforms"));

  const auto after = b_frame_with(*released);
  write_png(after, "live_preview_remote_released");
  EXPECT_EQ(pixel(after, 40, 45), kRedPixel) << "back where B's document has it";
  EXPECT_EQ(pixel(after, 21, 31), kRedPixel);
  EXPECT_EQ(pixel(after, 100, 85), kWhitePixel);
}

}  // namespace
}  // namespace tarvel::renderer
