#pragma once
// The real host with the animation plugin on the headless device: documents delivered as a
// finished download would deliver them, elements spawned from their JSON, the clock set by the test.
#include "tarvel/utils/json.hpp"

#include <cstdint>
#include <string>

#include "board_pixels.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/plugins/animation/register.hpp"
#include "tarvel/plugins/animation/render_plugin.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_animation::animation_testing {

// How a board draws its frames: the shader through storage buffers (0) or data textures (1), or
// pictures drawn on the CPU (kPictures).
inline constexpr std::uint8_t kPictures = 2;
inline std::string drawing_name(std::uint8_t kind) {
  return kind == kPictures ? "_pictures" : (kind == 1 ? "_textures" : "_storage");
}

struct AnimationBoard : renderer::testing::BoardPixelsTest {
  // A `size` × `size` board drawing as `kind` says, the view on (size/2, size/2).
  void open_board(std::uint32_t size, std::uint8_t kind) {
    scene::PluginSet set = scene::plugin_set_new();
    register_animation(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(size, size, gpu::TextureFormat::Rgba8Unorm, kind == kPictures ? 0 : kind);
    camera = core::Camera{float(size), float(size), size / 2.0f, size / 2.0f, 1.0f};
    animation()->set_clock([this] { return now; });
    animation()->drawing = kind == kPictures ? FrameDrawing::Pictures : FrameDrawing::Shader;
  }
  AnimationRenderPlugin* animation() { return plugin<AnimationRenderPlugin>(); }
  core::Entity spawn(nlohmann::json component) {
    const core::Entity e = host->world.spawn_empty_entity();
    component["type"] = "animation";
    const utils::JsonBox components[] = {component};
    auto r = core::spawn_world_command_core(host->plugin_set()->components, host->world, e, components);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return e;
  }
  void deliver(const std::string& path, const std::string& text) {
    animation()->requested.insert(path);
    animation()->loaded->borrow_mut()->push_back({path, text});
  }
  renderer::testing::BoardImage step(double ms) {
    now += ms;
    return frame();
  }

  utils::tasks::LocalSet local;
  utils::tasks::LocalSet::Enter enter{local};
  double now = 1000.0;
};

}  // namespace tarvel::plugin_animation::animation_testing
