// A hovered button's body as the canvas host draws it through its render path
// (render_world, then the board pass) with the shape renderer on Mesa's software GL.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/button/button.hpp"
#include "tarvel/plugins/button/register.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/renderer/host/render_caches.hpp"

namespace tarvel::plugin_button {
namespace {

using renderer::testing::BoardImage;
using renderer::testing::Pixel;

class ButtonHoverPixels : public renderer::testing::BoardPixelsTest {
 protected:
  // The hover plugin's update as the frame loop runs it, then the frame.
  BoardImage update_and_draw(ButtonRenderPlugin& hover) {
    std::vector<core::Entity> entities;
    const auto& sets = host->render_caches().world.plugin_entities;
    if (auto it = sets.find(hover.id()); it != sets.end()) entities.assign(it->second.begin(), it->second.end());
    hover.update_world(host->world, entities);
    return frame();
  }
};

TEST_F(ButtonHoverPixels, BodyDrawnInItsHoverColourWhileTargeted) {
  scene::PluginSet set = scene::plugin_set_new();
  plugin_shape_element::register_shape_element(set, scene::Tools::without);
  register_button(set, scene::Tools::without);
  adopt(std::move(set));
  make_board(128, 64);
  ButtonRenderPlugin* hover = plugin<ButtonRenderPlugin>();
  ASSERT_NE(hover, nullptr);
  core::World& world = host->world;
  const core::Entity e = world.spawn_empty_entity();
  ASSERT_TRUE(button_insert_from_json(world, e, nlohmann::json{{"width", 100}, {"height", 40}, {"color", "#2040C0"},
                                                               {"hoverColor", "#E03020"}})
                  .has_value());

  const BoardImage normal = update_and_draw(*hover);
  world.resources().get<core::PointerTargetState>()->target = e;
  ASSERT_TRUE(hover->wants_update());
  const BoardImage hovered = update_and_draw(*hover);
  renderer::testing::write_test_png("button_hovered", hovered);
  world.resources().get<core::PointerTargetState>()->target = core::Entity{};
  ASSERT_TRUE(hover->wants_update());
  const BoardImage left = update_and_draw(*hover);

  EXPECT_EQ(normal.at(64, 32), (Pixel{0x20, 0x40, 0xC0, 255}));
  EXPECT_EQ(hovered.at(64, 32), (Pixel{0xE0, 0x30, 0x20, 255}));
  EXPECT_EQ(left.at(64, 32), (Pixel{0x20, 0x40, 0xC0, 255}));
  EXPECT_EQ(normal.at(5, 5), (Pixel{255, 255, 255, 255}));  // the board around the body
}

}  // namespace
}  // namespace tarvel::plugin_button
