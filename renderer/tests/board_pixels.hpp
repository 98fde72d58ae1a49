#pragma once
// A canvas host drawing the board into an offscreen texture on the headless
// device the way the frame loop does: render_world, then the merged board pass
// into a cleared colour texture with a fresh Depth24PlusStencil8 attachment;
// colour and depth/stencil are read back for probes and written as PNGs.

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "headless_device.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "tarvel/renderer/host/renderer_init.hpp"

namespace tarvel::renderer::testing {

struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ", " << int(p.a) << ")";
}

// One frame read back.
struct BoardImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> color;   // RGBA8 rows, top first
  std::vector<std::uint32_t> depth;  // depth << 8 | stencil per texel
  std::uint32_t draw_calls = 0;
  std::vector<scene::DrawBatch> batches;  // what the world pass handed the board pass

  std::size_t item_count() const {
    std::size_t n = 0;
    for (const auto& b : batches) n += b.items.size();
    return n;
  }

  bool empty() const { return color.empty(); }
  Pixel at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {color[i], color[i + 1], color[i + 2], color[i + 3]};
  }
  std::uint8_t stencil(std::uint32_t x, std::uint32_t y) const {
    return static_cast<std::uint8_t>(depth[std::size_t{y} * width + x] & 0xFF);
  }
};

// A frame read back from an sRGB target as the window shows it. The plugins write their colours
// as given, sRGB-encoded, and the target encodes them once more on write; the board's blit onto
// the window decodes once (the render pump's blit shader), so the window shows the plugins' own
// values. Each level comes back within one of what was written.
inline BoardImage as_shown(BoardImage image) {
  for (std::size_t i = 0; i < image.color.size(); ++i) {
    if (i % 4 == 3) continue;
    const double s = image.color[i] / 255.0;
    const double v = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    image.color[i] = static_cast<std::uint8_t>(std::lround(v * 255.0));
  }
  return image;
}

// Writes RGBA8 (4 channels) or grey (1) rows beside the test binary; prints and answers the path.
inline std::string write_test_png(const std::string& name, std::uint32_t width, std::uint32_t height, int channels,
                                  const std::uint8_t* rows) {
  const std::string path = std::string(TARVEL_TEST_OUTPUT_DIR) + "/" + name + ".png";
  EXPECT_NE(stbi_write_png(path.c_str(), int(width), int(height), channels, rows, int(width) * channels), 0) << path;
  std::cout << path << "\n";
  return path;
}
inline std::string write_test_png(const std::string& name, const BoardImage& image) {
  return write_test_png(name, image.width, image.height, 4, image.color.data());
}

class BoardPixelsTest : public HeadlessTest {
 protected:
  // A fresh host holding `set`'s plugins.
  void adopt(scene::PluginSet set) {
    host = create_canvas_host(std::move(set));
  }

  // The host's backend on a `width` × `height` target of `format` (Rgba8Unorm keeps channel values
  // exact for probes), cleared white; every render plugin made ready for it and the host's world.
  void make_board(std::uint32_t width, std::uint32_t height, gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm,
                  std::uint8_t backend_kind = 0) {
    auto backend = std::make_unique<GpuBackend>();
    RenderTarget target = board_offscreen_target(instance, adapter, device, queue);
    target.config.width = width;
    target.config.height = height;
    target.config.format = format;
    target.backend_kind = backend_kind;
    backend->set_target(target);
    backend->set_clear_color(1.0, 1.0, 1.0, 1.0);
    set_render_backend(*host, std::move(backend));
    for (auto& plugin : host->render_plugins()) {
      plugin->init_gpu(*host->backend()->target_mut());
      plugin->attach_world(host->world);
    }
    camera = core::Camera{float(width), float(height), 0.0f, 0.0f, 1.0f};
    auto texture = device.create_texture(
        {.label = "board_texture",
         .size = {width, height, 1},
         .format = format,
         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopySrc});
    ASSERT_TRUE(texture.has_value()) << texture.error().to_string();
    colour = std::move(*texture);
  }

  // The render plugin of type T the host holds.
  template <class T>
  T* plugin() {
    for (auto& p : host->render_plugins())
      if (auto* found = dynamic_cast<T*>(p.get())) return found;
    ADD_FAILURE() << "no such render plugin";
    return nullptr;
  }

  // One frame of the host's world under `camera`; the change tracker is cleared after the world pass.
  BoardImage frame(gpu::Color clear = {1.0, 1.0, 1.0, 1.0}) {
    BoardImage out;
    if (!host->backend() || !colour) {
      ADD_FAILURE() << "no board: make_board failed or was not called";
      return out;
    }
    auto result = render_world(*host, host->world, camera, host->backend()->target_mut(), host->tool_state(), 1.0f);
    host->world.tracker() = {};
    const gpu::Extent3d size = colour.size();
    auto f = begin_texture_frame(host->backend()->target(), colour.create_view(), size.width, size.height, clear);
    EXPECT_TRUE(f.has_value()) << (f ? std::string() : f.error());
    if (!f) return out;
    const gpu::Texture depth = *f->depth_texture;
    out.draw_calls =
        merged_board_pass(*host, *host->backend(), *f, result.batches, camera, host->tool_state(), 1.0f, true);
    EXPECT_TRUE(submit_frame(queue, std::move(*f)).has_value());
    out.batches = std::move(result.batches);
    out.width = size.width;
    out.height = size.height;
    out.color = read(colour);
    const auto raw = read(depth);
    out.depth.resize(raw.size() / 4);
    std::memcpy(out.depth.data(), raw.data(), out.depth.size() * 4);
    return out;
  }

  std::unique_ptr<CanvasHost> host = std::make_unique<CanvasHost>();
  core::Camera camera;
  gpu::Texture colour;
};

}  // namespace tarvel::renderer::testing
