#pragma once
// Draws render plugins the way the board frame does, without a canvas host:
// begin_frame, prepare (the entities to look at, the frame's camera), then each
// run of consecutive draw items of one plugin as one batch on a render pass
// into an offscreen colour target with a Depth24PlusStencil8 attachment; the
// host's shared camera bind group is written from the frame's camera.

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/backend.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::renderer::testing {

struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ", " << int(p.a) << ")";
}

struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> color;    // RGBA8 rows, top first
  std::vector<std::uint32_t> depth;   // depth << 8 | stencil per texel
  std::uint32_t draw_calls = 0;
  std::vector<scene::DrawItem> items;

  Pixel at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {color[i], color[i + 1], color[i + 2], color[i + 3]};
  }
  std::uint8_t stencil(std::uint32_t x, std::uint32_t y) const {
    return static_cast<std::uint8_t>(depth[std::size_t{y} * width + x] & 0xFF);
  }
  // Writes the colour as a PNG beside the test binary; answers the path.
  std::string write_png(const std::string& dir, const std::string& name) const {
    const std::string path = dir + "/" + name + ".png";
    stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 4, color.data(),
                   static_cast<int>(width * 4));
    return path;
  }
};

class PluginDrawDriver {
 public:
  // A target of `format` on the given device; Rgba8Unorm keeps channel values exact for probes.
  PluginDrawDriver(gpu::Instance instance, gpu::Adapter adapter, gpu::Device device, gpu::Queue queue,
                   std::uint32_t width, std::uint32_t height,
                   gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm) {
    RenderTarget target = board_offscreen_target(instance, adapter, device, queue);
    target.config.format = format;
    target.config.width = width;
    target.config.height = height;
    backend.set_target(target);
    auto layout = device.create_bind_group_layout(
        {"shared_camera_layout",
         {gpu::BindGroupLayoutEntry{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                                    gpu::BindingType::UniformBuffer}}});
    camera_buffer = *device.create_buffer(
        {"shared_camera_buffer", sizeof(CameraUniform), gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    camera_group = *device.create_bind_group({"shared_camera_bind_group", *layout, {{0, gpu::BufferBinding{camera_buffer}}}});
    color = *device.create_texture({"driver_color", {width, height, 1}, 1, 1, format,
                                    gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc, {}});
    depth = *create_depth_stencil_texture(device, 1, width, height);
  }

  RenderTarget& target() { return *backend.target_mut(); }

  // One frame: every plugin prepares `entities` (all of them when empty is not
  // wanted, pass the list), then batches of consecutive items are drawn.
  Frame frame(core::World& world, std::span<scene::RenderPlugin* const> plugins, std::span<const Entity> entities,
              const core::Camera& camera, core::ToolState* tool_state = nullptr,
              gpu::Color clear = {0.0, 0.0, 0.0, 0.0}) {
    Frame out;
    out.width = color.width();
    out.height = color.height();
    (void)upload_camera(camera_upload, backend.target()->queue, camera_buffer, camera);
    std::unordered_set<Entity> visible(entities.begin(), entities.end());
    for (auto* plugin : plugins) {
      plugin->begin_frame();
      scene::RenderContext ctx;
      ctx.gpu = backend.target_mut();
      ctx.tool_state = tool_state;
      ctx.visible = &visible;
      ctx.camera = camera;
      std::vector<Entity> mine;
      for (Entity e : entities) {
        if (plugin->draws_entity(world, e)) mine.push_back(e);
      }
      plugin->prepare(world, mine, ctx, out.items);
    }
    // Back layer first, then item order: the order the tests spawn in.
    std::stable_sort(out.items.begin(), out.items.end(),
                     [](const scene::DrawItem& a, const scene::DrawItem& b) { return a.layer < b.layer; });
    auto encoder = backend.target()->device.create_command_encoder("driver_encoder");
    {
      gpu::RenderPassDescriptor descriptor;
      descriptor.label = "driver_pass";
      descriptor.color_attachments.push_back(gpu::RenderPassColorAttachment{
          color.create_view(), std::nullopt, gpu::LoadOp::Clear, gpu::StoreOp::Store, clear});
      gpu::RenderPassDepthStencilAttachment ds;
      ds.view = depth.view;
      descriptor.depth_stencil_attachment = ds;
      gpu::RenderPass pass = encoder.begin_render_pass(descriptor);
      scene::PassContext pc;
      pc.pass = &pass;
      pc.camera = camera;
      pc.draw_counter = &out.draw_calls;
      pc.target_width = out.width;
      pc.target_height = out.height;
      pc.tool_state = tool_state;
      pc.shared_camera_bind_group = use_shared_camera ? &camera_group : nullptr;
      std::size_t i = 0;
      while (i < out.items.size()) {
        scene::DrawBatch batch;
        batch.plugin_id = out.items[i].plugin_id;
        batch.layer = out.items[i].layer;
        while (i < out.items.size() && out.items[i].plugin_id == batch.plugin_id) batch.items.push_back(out.items[i++]);
        for (auto* plugin : plugins) {
          if (plugin->id() == batch.plugin_id) plugin->draw(backend, batch, pc);
        }
      }
      pass.end();
    }
    auto& queue = backend.target()->queue;
    EXPECT_TRUE(queue.submit(encoder.finish()).has_value());
    out.color = *queue.read_texture(color);
    auto raw = *queue.read_texture(depth.texture);
    out.depth.resize(raw.size() / 4);
    std::memcpy(out.depth.data(), raw.data(), raw.size());
    return out;
  }

  GpuBackend backend;
  gpu::Buffer camera_buffer;
  gpu::BindGroup camera_group;
  CameraUpload camera_upload;
  gpu::Texture color;
  DepthResources depth;
  bool use_shared_camera = true;
};

}  // namespace tarvel::renderer::testing
