#pragma once
// The "overlay" render plugin: draws the tool state's overlay items and the
// laser trails in at most two draw items: list A (drop markers) under the
// elements' layer-1 chrome, list B with the laser and the rotate icons on top.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/overlay/overlay_geometry.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_overlay {

using ecs::Entity;

inline constexpr std::uint32_t kInitialInstanceCapacity = 64;
inline constexpr std::uint32_t kInitialIconCapacity = 16;
inline constexpr std::uint32_t kMinLaserCapacity = 256;

// Smallest power of two >= n (1 for 0).
std::uint32_t next_power_of_two(std::uint32_t n);

class OverlayRenderer final : public scene::RenderPlugin {
 public:
  using Clock = std::function<double()>;
  OverlayRenderer();

  std::string_view id() const override { return "overlay"; }
  void init_gpu(renderer::RenderTarget& target) override;
  bool is_animating() const override { return animating_; }
  bool redraw_on_camera_change() const override { return true; }
  bool items_need_order_keys() const override { return false; }
  std::vector<ecs::ComponentId> watched_component_types() const override { return {}; }
  void prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;
  bool clear_when_idle() const override { return true; }
  // The drop markers and the chrome draw inside their bounds; a fading laser trail draws whole.
  bool item_bounds_hold_pixels() const override { return !animating_; }
  bool draws_overlays() const override { return true; }

  // The laser trails fade by this clock; the host gives its own.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // What the last prepare built and uploaded.
  const OverlayGeometry& geometry() const { return geometry_; }
  std::uint32_t instance_capacity() const { return instance_capacity_; }
  std::uint32_t icon_capacity() const { return icon_capacity_; }
  std::uint32_t laser_capacity() const { return laser_capacity_; }
  // Bytes written to the instance, icon, laser and camera buffers by the last prepare.
  struct Uploads {
    std::uint64_t instances = 0, icons = 0, laser = 0, camera = 0;
  };
  const Uploads& last_uploads() const { return uploads_; }
  bool gpu_ready() const { return static_cast<bool>(overlay_pipeline_); }

 private:
  bool grow_buffer(gpu::Buffer& buffer, std::uint32_t& capacity, std::uint32_t wanted, std::uint64_t stride,
                   const char* label);

  OverlayGeometry geometry_;
  bool animating_ = false;
  Clock clock_;

  renderer::RenderTarget* target_ = nullptr;
  gpu::RenderPipeline overlay_pipeline_;
  gpu::RenderPipeline icon_pipeline_;
  gpu::RenderPipeline laser_pipeline_;
  gpu::Buffer camera_buffer_;
  gpu::BindGroup camera_bind_group_;
  gpu::BindGroup icon_bind_group_;
  gpu::Buffer quad_buffer_;
  gpu::Buffer instance_buffer_;
  std::uint32_t instance_capacity_ = kInitialInstanceCapacity;
  gpu::Buffer icon_buffer_;
  std::uint32_t icon_capacity_ = kInitialIconCapacity;
  gpu::Buffer laser_buffer_;
  std::uint32_t laser_capacity_ = 0;
  gpu::Texture icon_texture_;
  std::optional<OverlayCameraUniform> uploaded_camera_;
  Uploads uploads_;
};

}  // namespace tarvel::plugin_overlay
