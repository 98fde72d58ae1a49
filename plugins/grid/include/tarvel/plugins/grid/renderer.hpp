#pragma once
// The background grid: one full-screen triangle per grid entity that paints
// the board's background colour with lines or dots over it, spaced to keep
// about the same density on screen at every zoom.

#include <array>
#include <cstdint>
#include <optional>

#include "tarvel/gpu/device.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_grid {

namespace components {
// The grid entity's marker; local to each client, never written back.
struct Grid {
  static constexpr const char* component_name = "tarvel_plugin_grid::components::Grid";
};
}  // namespace components

inline constexpr std::uint8_t kGridNone = 0;
inline constexpr std::uint8_t kGridLines = 1;
inline constexpr std::uint8_t kGridDots = 2;

// Spacings in world units for a camera zoom.
struct GridParams {
  float line_step = 0.0f;
  float line_major_step = 0.0f;
  float line_fade = 0.0f;  // cross-fade of minor and major lines, 0..1
  float dot_spacing = 0.0f;
  friend bool operator==(const GridParams&, const GridParams&) = default;
};
GridParams grid_params(float zoom);

// The shader's GridSettings block (48 bytes).
struct GridSettingsUniform {
  std::uint32_t grid_type = kGridLines;
  std::array<std::uint32_t, 3> pad{};
  std::array<float, 4> background_color{};
  float line_step = 0.0f;
  float line_major_step = 0.0f;
  float line_fade = 0.0f;
  float dot_spacing = 0.0f;
};
static_assert(sizeof(GridSettingsUniform) == 48);

class GridRenderer final : public scene::RenderPlugin {
 public:
  std::string_view id() const override;
  void init_gpu(renderer::RenderTarget& target) override;
  bool set_background_color(double r, double g, double b, double a) override;
  void set_host_setting(const nlohmann::json& value) override;
  // A pure pan moves the grid: the host prepares it again on every camera change.
  bool redraw_on_camera_change() const override { return true; }
  // Its one item has no bounds: the host draws it under every repaint, and a new one repaints whole.
  bool item_bounds_hold_pixels() const override { return true; }
  bool draws_entity(const core::World& world, scene::Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  void prepare(core::World& world, std::span<const scene::Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;
  bool contributes_to_bounds() const override { return false; }

  std::uint8_t grid_type() const { return grid_type_; }
  const std::array<float, 4>& background_color() const { return background_; }
  // Buffer writes since init_gpu (the initial contents not counted).
  std::uint32_t camera_writes() const { return camera_writes_; }
  std::uint32_t settings_writes() const { return settings_writes_; }

 private:
  std::uint8_t grid_type_ = kGridLines;
  std::array<float, 4> background_{245.0f / 255.0f, 245.0f / 255.0f, 245.0f / 255.0f, 1.0f};
  std::optional<gpu::RenderPipeline> pipeline_;
  std::optional<gpu::BindGroup> bind_group_;
  std::optional<gpu::Buffer> camera_buffer_;
  std::optional<gpu::Buffer> settings_buffer_;
  std::optional<gpu::Buffer> compat_buffer_;
  std::optional<std::array<float, 40>> uploaded_camera_;  // the CameraUniform last written
  std::uint8_t uploaded_type_ = 255;
  std::optional<std::array<float, 4>> uploaded_background_;
  std::optional<GridParams> uploaded_params_;
  std::uint32_t camera_writes_ = 0;
  std::uint32_t settings_writes_ = 0;
};

// The GLSL of "grid_shader": entries vs_main and fs_main.
const char* grid_shader_source();

}  // namespace tarvel::plugin_grid
