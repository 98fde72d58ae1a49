#pragma once
// A canvas host whose render plugins are the text element plugin (and the
// shape renderer where a test clips text with a shape), drawing a white
// Rgba8Unorm board whose world units are target pixels from its top-left
// corner, with every Roboto atlas already in the font store.

#include <memory>
#include <string>
#include <vector>

#include "board_pixels.hpp"
#include "roboto_atlases.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text-element/register.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "text_coverage.hpp"

namespace tarvel::plugin_text_element::testing {

class TextBoard : public renderer::testing::BoardPixelsTest {
 protected:
  // `extra` registers more plugins drawn before the text.
  void make_text_board(std::uint8_t backend_kind, std::uint32_t width = 320, std::uint32_t height = 120,
                       void (*extra)(scene::PluginSet&, scene::Tools) = nullptr) {
    scene::PluginSet set = scene::plugin_set_new();
    if (extra) extra(set, scene::Tools::without);
    register_text_element(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(width, height, gpu::TextureFormat::Rgba8Unorm, backend_kind);
    camera = core::Camera{float(width), float(height), width / 2.0f, height / 2.0f, 1.0f};
    plugin = BoardPixelsTest::plugin<TextElementPlugin>();
    ASSERT_NE(plugin, nullptr);
    load_generated_roboto(*plugin->font_store()->borrow_mut());
  }

  // A Roboto text with its baseline at (x, y).
  Entity text(std::string s, float size, float x, float y) {
    const Entity e = host->world.spawn_empty_entity();
    TextContent c = text_content_new(std::move(s), size);
    c.font_family = "roboto";
    (void)host->world.insert(e, std::move(c));
    (void)host->world.insert(e, core::Transform{x, y});
    return e;
  }

  // One frame as the loop runs it: the plugin's update over every text, the world pass and the
  // board pass; the ink of the green channel.
  Coverage ink_frame() {
    std::vector<Entity> texts;
    host->world.view<TextContent>().each([&](Entity e, TextContent&) { texts.push_back(e); });
    plugin->update_world(host->world, texts);
    last = frame();
    draw_calls = last.draw_calls;
    return ink_of(last);
  }

  TextElementPlugin* plugin = nullptr;
  renderer::testing::BoardImage last;
  std::uint32_t draw_calls = 0;
};

}  // namespace tarvel::plugin_text_element::testing
