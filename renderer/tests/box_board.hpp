/*
 * Wires a box-drawing render plugin and an offscreen backend into a canvas host by hand, so that a
 * test can render boxes and read the pixels back. A test spawns boxes, calls frame() to run the
 * render pass over the changed entities, hands batches to draw(), and reads the colour texture
 * afterwards. The steps share one host, one camera and one texture, so pixels read before a draw()
 * hold no board yet.
 */
#pragma once
// A board with only the fixture "box" render plugin, drawn into an offscreen
// texture on the headless device.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "box_render_plugin.hpp"
#include "headless_device.hpp"
#include "host_fixture.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "tarvel/renderer/host/renderer_init.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer::testing {

// A host that draws only boxes, with its own offscreen colour texture.
class BoxBoard : public HeadlessTest {
 protected:
  static constexpr std::uint32_t kWidth = 160;
  static constexpr std::uint32_t kHeight = 120;

  static scene::PluginSet box_set() {
    scene::PluginSet set;
    auto descriptor = std::make_unique<BoxDescriptor>();
    descriptor->register_behaviors(set);
    set.plugins.by_id.emplace("box", std::move(descriptor));
    return set;
  }

  void SetUp() override {
    HeadlessTest::SetUp();
    // An ASSERT in the base set-up returns from that function alone, so without this check the
    // code below would run with no device.
    if (HasFatalFailure()) return;
    auto plugin = std::make_unique<BoxRenderPlugin>();
    // Taken before the move: the plugin list owns the object, and this pointer lets tests read its
    // counters and switches.
    box = plugin.get();
    internals(host).render_plugins.push_back(std::move(plugin));
    // The index is the plugin's position in render_plugins, so it has to agree with the push
    // above.
    internals(host).render_plugin_index["box"] = 0;
    auto backend = std::make_unique<GpuBackend>();
    RenderTarget target = board_offscreen_target(instance, adapter, device, queue);
    target.config.width = kWidth;
    target.config.height = kHeight;
    backend->set_target(target);
    backend->set_clear_color(1.0, 1.0, 1.0, 1.0);
    set_render_backend(host, std::move(backend));
    // The plugin builds its pipeline for this target's colour format, so the backend must have its
    // target by now.
    box->init_gpu(*host.backend()->target_mut());
    // Centred on (80, 60) at zoom 1, so a world unit is one pixel and world (0, 0) is the top left
    // corner.
    camera = core::Camera{float(kWidth), float(kHeight), kWidth / 2.0f, kHeight / 2.0f, 1.0f};
    auto texture = device.create_texture({.label = "board_texture",
                                          .size = {kWidth, kHeight, 1},
                                          .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                          .usage = gpu::TextureUsage::RenderAttachment |
                                                   gpu::TextureUsage::TextureBinding});
    ASSERT_TRUE(texture.has_value()) << texture.error().to_string();
    colour = std::move(*texture);
  }

  Entity add_box(float x, float y, float w, float h, std::array<float, 4> rgba) {
    // The bounds are local to the transform: add_box(10, 20, 30, 40, ...) covers world (10, 20) to
    // (40, 60).
    const Entity e = spawn_box(host.world, core::Transform{x, y}, core::BoundingBox{0, 0, w, h});
    (void)host.world.insert(e, BoxColor{rgba});
    return e;
  }

  // One frame: the render pass and a full board pass into the colour texture;
  // the change tracker starts empty again, as the frame loop leaves it.
  WorldRenderResult frame() {
    auto result = render_world(host, host.world, camera, host.backend()->target_mut(), host.tool_state(), 1.0f);
    host.world.tracker() = {};
    return result;
  }
  std::uint32_t draw(const std::vector<scene::DrawBatch>& batches) {
    auto frame = begin_texture_frame(host.backend()->target(), colour.create_view(), kWidth, kHeight,
                                     gpu::Color{1.0, 1.0, 1.0, 1.0});
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // failed frame counts 0 draws.
    EXPECT_TRUE(frame.has_value());
    if (!frame) return 0;
    const std::uint32_t count = merged_board_pass(host, *host.backend(), *frame, batches, camera, host.tool_state(),
                                                  1.0f, true);
    EXPECT_TRUE(submit_frame(queue, std::move(*frame)).has_value());
    return count;
  }
  std::vector<std::uint8_t> pixels() { return read(colour); }
  std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& image, std::uint32_t x, std::uint32_t y) {
    // Rows are packed without gaps: pixel (3, 2) starts at byte (2 * 160 + 3) * 4 = 1292. The
    // caller keeps x below 160 and y below 120.
    const std::size_t at = (std::size_t{y} * kWidth + x) * 4;
    return {image[at], image[at + 1], image[at + 2], image[at + 3]};
  }
  // Written for a person to look at.
  void write_png(const std::vector<std::uint8_t>& image, const std::string& name);

  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(box_set());
  // Members are initialised in declaration order, so owned_host must stay above this reference to
  // it.
  CanvasHost& host = *owned_host;
  BoxRenderPlugin* box = nullptr;
  core::Camera camera;
  gpu::Texture colour;
};

}  // namespace tarvel::renderer::testing
