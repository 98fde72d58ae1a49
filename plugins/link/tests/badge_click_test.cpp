// The badge the link renderer draws and the square the select tool's click takes agree: for a
// rectangle, an ellipse, a star and a turned video card of the program's own plugins, a press
// inside the drawn badge is a "link_click" and one just beside it is not.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/plugins/link/render.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::plugin_link {
namespace {

using nlohmann::json;

constexpr std::uint32_t kClickW = 400, kClickH = 300;

class BadgeClick : public renderer::testing::BoardPixelsTest {
 protected:
  // A board of one element of the program's plugins, its link and the select tool, at `zoom`.
  core::Entity board_of(std::vector<json> components, float zoom) {
    adopt(composition::default_plugin_set());
    make_board(kClickW, kClickH);
    camera.zoom = zoom;
    renderer::resize_viewport(*host, kClickW, kClickH, 1.0f, kClickW, kClickH);
    host->camera_controller.x = 0;
    host->camera_controller.y = 0;
    host->camera_controller.zoom = zoom;
    renderer::sync_camera(*host);
    host->tool_manager.set_active_tool("select", host->world, host->behaviors(), host->component_registry,
                                       &host->plugin_descriptors());
    host->event_callback = [this](core::HostEvent e) { events.push_back(std::move(e)); };
    components.push_back(json{{"type", "link"}, {"url", "https://example.test/page"}});
    std::vector<utils::JsonBox> boxed(components.begin(), components.end());
    const core::Entity e = host->world.spawn_empty_entity();
    const auto spawned = core::spawn_world_command_core(host->plugin_set()->components, host->world, e, boxed);
    EXPECT_TRUE(spawned.has_value()) << (spawned ? "" : spawned.error().text);
    return e;
  }
  // Whether a press at screen (x, y) on the unselected element is a "link_click" on `e` (a
  // selected one's frame handles come first).
  bool clicks(core::Entity e, float x, float y) {
    renderer::select_entity(*host, std::nullopt);
    events.clear();
    for (const std::uint8_t phase : {renderer::kPhaseDown, renderer::kPhaseUp}) {
      renderer::PointerInput p;
      p.phase = phase;
      p.x = x;
      p.y = y;
      p.button = 0;
      p.buttons = phase == renderer::kPhaseDown ? 1 : 0;
      renderer::host_handle_input(*host, p);
    }
    renderer::flush_host_events(*host);
    for (const auto& event : events) {
      if (event.name == "link_click" && event.payload && event.payload->get().value("entity_id", 0ull) == e.to_bits())
        return true;
    }
    return false;
  }
  LinkRenderer* links() { return plugin<LinkRenderer>(); }
  std::vector<core::HostEvent> events;
};

TEST_F(BadgeClick, APressInsideTheDrawnBadgeOpensTheLinkAndBesideItDoesNot) {
  auto shape = [](const char* kind) {
    return std::vector<json>{json{{"type", "transform"}, {"position", {-30, 10}}},
                             json{{"type", "shape"}, {"shape", kind}, {"size", {160, 90}}, {"fill", "#30C030"}}};
  };
  struct Case {
    const char* what;
    std::vector<json> components;
    float zoom;
  };
  const Case cases[] = {
      {"rectangle", shape("rect"), 1.0f},
      {"ellipse", shape("ellipse"), 1.0f},
      {"star", shape("star"), 1.0f},
      {"star zoomed", shape("star"), 1.7f},
      {"turned video card",
       {json{{"type", "transform"}, {"position", {10, -20}}, {"rotation", 0.6}},
        json{{"type", "video.source"}, {"url", "https://h/clip.mp4"}, {"width", 200}, {"height", 120}}},
       1.0f},
      {"turned video card zoomed out",
       {json{{"type", "transform"}, {"position", {10, -20}}, {"rotation", -2.2}},
        json{{"type", "video.source"}, {"url", "https://h/clip.mp4"}, {"width", 320}, {"height", 180}}},
       0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const core::Entity e = board_of(c.components, c.zoom);
    const auto image = frame();
    ASSERT_EQ(links()->badges().size(), 1u);
    const auto& badge = links()->badges().front();
    write_test_png(std::string("link_badge_click_") + c.what, image);
    const float cx = (badge.rect_min[0] + badge.rect_max[0]) / 2, cy = (badge.rect_min[1] + badge.rect_max[1]) / 2;
    EXPECT_TRUE(clicks(e, cx, cy)) << "centre";
    // One pixel in from each edge is inside, two beside it is not (within a pixel of each other).
    EXPECT_TRUE(clicks(e, badge.rect_min[0] + 1, cy)) << "left edge";
    EXPECT_TRUE(clicks(e, badge.rect_max[0] - 1, cy)) << "right edge";
    EXPECT_TRUE(clicks(e, cx, badge.rect_min[1] + 1)) << "top edge";
    EXPECT_TRUE(clicks(e, cx, badge.rect_max[1] - 1)) << "bottom edge";
    EXPECT_FALSE(clicks(e, badge.rect_min[0] - 2, cy)) << "left of it";
    EXPECT_FALSE(clicks(e, badge.rect_max[0] + 2, cy)) << "right of it";
    EXPECT_FALSE(clicks(e, cx, badge.rect_min[1] - 2)) << "above it";
    EXPECT_FALSE(clicks(e, cx, badge.rect_max[1] + 2)) << "below it";
  }
}

}  // namespace
}  // namespace tarvel::plugin_link
