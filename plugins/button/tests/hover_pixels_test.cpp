// A hovered button's body as the shape renderer draws it on Mesa's software GL.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "headless_device.hpp"
#include "plugin_draw_driver.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/button/button.hpp"
#include "tarvel/plugins/shape-element/renderer.hpp"

namespace tarvel::plugin_button {
namespace {

using renderer::testing::Frame;
using renderer::testing::Pixel;

class ButtonHoverPixels : public renderer::testing::HeadlessTest {};

TEST_F(ButtonHoverPixels, BodyDrawnInItsHoverColourWhileTargeted) {
  renderer::testing::PluginDrawDriver driver(instance, adapter, device, queue, 128, 64);
  plugin_shape_element::ShapeElementRenderer shapes;
  shapes.init_gpu(driver.target());
  ButtonRenderPlugin hover;
  core::World world;
  hover.attach_world(world);
  const core::Entity e = world.spawn_empty_entity();
  ASSERT_TRUE(button_insert_from_json(world, e, nlohmann::json{{"width", 100}, {"height", 40}, {"color", "#2040C0"},
                                                               {"hoverColor", "#E03020"}})
                  .has_value());
  std::vector<core::Entity> claimed{e};
  std::vector<scene::RenderPlugin*> plugins{&shapes};
  const core::Camera camera{128, 64, 0, 0, 1};

  hover.update_world(world, claimed);
  Frame normal = driver.frame(world, plugins, claimed, camera);
  world.resources().get<core::PointerTargetState>()->target = e;
  ASSERT_TRUE(hover.wants_update());
  hover.update_world(world, claimed);
  Frame hovered = driver.frame(world, plugins, claimed, camera);
  std::cout << hovered.write_png(TARVEL_TEST_OUTPUT_DIR, "button_hovered") << "\n";
  world.resources().get<core::PointerTargetState>()->target = core::Entity{};
  hover.update_world(world, claimed);
  Frame left = driver.frame(world, plugins, claimed, camera);

  EXPECT_EQ(normal.at(64, 32), (Pixel{0x20, 0x40, 0xC0, 255}));
  EXPECT_EQ(hovered.at(64, 32), (Pixel{0xE0, 0x30, 0x20, 255}));
  EXPECT_EQ(left.at(64, 32), (Pixel{0x20, 0x40, 0xC0, 255}));
}

}  // namespace
}  // namespace tarvel::plugin_button
