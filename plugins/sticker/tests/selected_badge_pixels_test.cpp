// A note's reaction badge while the note is selected, on the canvas host with every plugin of the
// program, driven by pointer input through the host's frame update and drawn on Mesa's software
// GL: the badge rises into the overlay layer, and its emoji and count stay drawn over its pill.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "emoji_atlases.hpp"
#include "empty_board.hpp"
#include "roboto_atlases.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"
#include "tarvel/plugins/svg/atlas.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/svg/plugin.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_sticker {
namespace {

using nlohmann::json;
using renderer::testing::BoardImage;
using renderer::testing::Pixel;

constexpr std::uint32_t kW = 480, kH = 400;

class SelectedBadgePixels : public renderer::testing::HeadlessTest, public ::testing::WithParamInterface<float> {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    texture = *device.create_texture({.label = "board_texture",
                                      .size = {kW, kH, 1},
                                      .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                      .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding |
                                               gpu::TextureUsage::CopySrc});
    host->now_ms = [this] { return now; };
    renderer::testing::set_up_empty_board(*host, instance, adapter, device, queue, kW, kH);
    for (auto& p : host->render_plugins()) p->attach_world(host->world);
    auto fonts = plugin_text::get_font_loader(host->world);
    ASSERT_TRUE(fonts);
    plugin_text_element::testing::load_generated_roboto(*(*fonts)->borrow_mut());
  }

  void deliver_atlases() {
    plugin_svg::SvgRenderPlugin* icons = nullptr;
    for (auto& p : host->render_plugins())
      if (auto* svg = dynamic_cast<plugin_svg::SvgRenderPlugin*>(p.get())) icons = svg;
    sticker_test::deliver_emoji_atlases(icons);
  }

  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      now += 16;
      (void)renderer::host_frame_update(*host, texture.create_view(), kW, kH);
    }
  }
  // Frames until the camera's flight reaches `zoom`, then a few still ones.
  void zoom_to(float zoom) {
    renderer::set_camera(*host, 0, 0, zoom);
    for (int i = 0; i < 200 && host->render_camera().zoom != zoom; ++i) frames(1);
    frames(4);
  }
  void pointer(float x, float y, std::uint8_t phase, std::uint16_t buttons) {
    renderer::PointerInput in;
    in.x = x;
    in.y = y;
    in.phase = phase;
    in.button = phase == renderer::kPhaseMove ? 0xFFFF : 0;
    in.buttons = buttons;
    renderer::host_handle_input(*host, in);
  }

  // The thumbs-up's amber and the count's grey inside the badge's pill, as the window shows them.
  std::pair<int, int> badge_ink(core::Entity note, const std::string& name) {
    BoardImage image;
    image.width = kW;
    image.height = kH;
    image.color = read(texture);
    image = renderer::testing::as_shown(std::move(image));
    renderer::testing::write_test_png("sticker_" + name, image);
    const auto& badges = host->world.get<StickerReactionLink>(note)->badges;
    if (badges.empty()) return {0, 0};
    const auto* t = host->world.get<core::Transform>(badges.front().second);
    const auto* g = host->world.get<plugin_shape_element::Geometry>(badges.front().second);
    if (t == nullptr || g == nullptr) return {0, 0};
    const float z = host->render_camera().zoom;
    const auto px = [&](float x, float y) { return std::pair{kW / 2.0f + x * z, kH / 2.0f + y * z}; };
    const auto [x0, y0] = px(t->x - g->a / 2, t->y - g->b / 2);
    const auto [x1, y1] = px(t->x + g->a / 2, t->y + g->b / 2);
    int amber = 0, grey = 0;
    for (float y = std::max(y0, 0.0f); y < y1 && y < kH; ++y)
      for (float x = std::max(x0, 0.0f); x < x1 && x < kW; ++x) {
        const Pixel c = image.at(std::uint32_t(x), std::uint32_t(y));
        amber += c.r > 200 && c.g > 120 && c.g < 200 && c.b < 90;
        grey += c.r < 0x90 && c.g < 0x90 && c.b < 0x90 && std::abs(c.r - c.b) < 24;
      }
    return {amber, grey};
  }

  std::unique_ptr<renderer::CanvasHost> host = renderer::create_canvas_host(composition::default_plugin_set());
  gpu::Texture texture;
  double now = 1'000'000.0;
};

// The palette's note with one reaction, at 100 % and at 50 % (reached as the zoom buttons go,
// 75 % first): the pointer comes onto the note and a click selects it. The badge, raised over
// the note's other overlay parts (the add-reaction button beside it), shows its emoji and its
// count in the frame the selection shows and in those after it, while its level among them
// changes and its children are laid out again. (The button's own icon atlas is not loaded here.)
TEST_P(SelectedBadgePixels, AReactionBadgeKeepsItsEmojiAndCountWhileItsNoteIsSelected) {
  const float zoom = GetParam();
  const std::string at = zoom == 1.0f ? "100" : "50";
  const std::vector<utils::JsonBox> list{utils::JsonBox(
      json{{"type", "sticker"},
           {"width", 160},
           {"height", 180},
           {"color", "#FFF7AE"},
           {"reactions", {{{"emoji", "Thumbs up"}, {"userId", "u-boris"}, {"displayName", "boris"}}}}})};
  const auto spawned =
      core::spawn_world_command_core(*host->component_registry, host->world, host->world.spawn_empty_entity(), list);
  ASSERT_TRUE(spawned) << spawned.error().text;
  const core::Entity note = *spawned;
  frames(2);
  deliver_atlases();
  if (HasFatalFailure()) return;
  frames(6);
  if (zoom != 1.0f) {
    zoom_to(0.75f);
    zoom_to(zoom);
  }
  const auto [amber, grey] = badge_ink(note, "selected_badge_unselected_" + at);
  ASSERT_GT(amber, 20) << "unselected";
  ASSERT_GT(grey, 3) << "unselected";

  const float x = kW / 2.0f, y = kH / 2.0f - 10 * zoom;
  pointer(x, y, renderer::kPhaseMove, 0);
  frames(1);
  pointer(x, y, renderer::kPhaseDown, 1);
  pointer(x, y, renderer::kPhaseUp, 0);
  for (int i = 0; i < 4; ++i) {
    frames(1);
    ASSERT_EQ(host->tool_state().selection, std::vector<core::Entity>{note});
    const auto [a, g] = badge_ink(note, "selected_badge_selected_" + at + "_" + std::to_string(i));
    EXPECT_GT(a, 20) << "selected, frame " << i;
    EXPECT_GT(g, 3) << "selected, frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Zooms, SelectedBadgePixels, ::testing::Values(1.0f, 0.5f),
                         [](const ::testing::TestParamInfo<float>& info) {
                           return info.param == 1.0f ? std::string("At100") : std::string("At50");
                         });

}  // namespace
}  // namespace tarvel::plugin_sticker
