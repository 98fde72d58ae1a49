#pragma once
// ShapeElementRenderer: every entity with a Transform, a Geometry and a Fill
// or a Stroke is one instanced quad whose fragment shader evaluates the
// outline's signed distance in world units (fill, gradient, inner stroke,
// shadow, document details), premultiplied. Its drawing also marks the stencil
// over the shape, which clips the text of shapes that clip their children.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_shape_element {

// The per-entity GPU record: 35 floats, one vertex attribute per row.
struct ShapeElementInstance {
  std::array<float, 2> position{};        // 1: world centre
  std::array<float, 2> scale{};           // 2
  std::array<float, 2> size{};            // 3: nominal Geometry size
  std::array<float, 4> geometry_params{};  // 4: rotation, shader kind, corner radius, stroke width
  std::array<float, 4> fill_color{};      // 5
  std::array<float, 4> stroke_color{};    // 6: the gradient's end colour for a gradient fill
  std::array<float, 2> shadow_offset{};   // 7
  float shadow_blur_radius = 0.0f;        // 8
  std::array<float, 4> shadow_color{};    // 9
  std::array<float, 2> shadow_widths{};   // 10: top, bottom
  std::array<float, 4> border_radius{};   // 11: top right, bottom right, top left, bottom left
  std::array<float, 4> packed_params{};   // 12: gradient kind, angle, ring pattern, ring spacing
  friend bool operator==(const ShapeElementInstance&, const ShapeElementInstance&) = default;
};
static_assert(sizeof(ShapeElementInstance) == 140);

// The shader's kind number of a Geometry tag (equal up to 12, then permuted).
std::uint32_t shader_kind(GeometryKind kind);

// The record of one entity from its components and world transform.
ShapeElementInstance shape_element_instance(const core::Transform& world, const Geometry& geometry, const Fill* fill,
                                            const Stroke* stroke, const Shadow* shadow, const DbStrokeStyle* ring);

// The world rectangle the record's quad covers, as the vertex shader grows it for the stroke,
// the shadow's offset and blur and the kinds that draw past their box; antialiasing (a pixel
// and a half at any zoom) aside.
core::Rect shape_element_drawn_bounds(const ShapeElementInstance& instance);

class ShapeElementRenderer final : public scene::RenderPlugin {
 public:
  static constexpr std::uint32_t kInitialCapacity = 1024;

  std::string_view id() const override;
  void init_gpu(renderer::RenderTarget& target) override;
  void begin_frame() override { write_offset_ = 0; }
  // Notes a despawn for the next prepare, which may come frames later.
  void update_world(core::World& world, std::span<const scene::Entity> entities) override;
  bool draws_entity(const core::World& world, scene::Entity e) const override;
  // The element geometry this plugin draws is what the drag cache's moving picture shows.
  bool tracks_hover(const core::World& world, scene::Entity e) const override { return draws_entity(world, e); }
  std::vector<ecs::ComponentId> watched_component_types() const override;
  // A record reads the tool state only through its entity's preview and lift, which the host
  // follows entity by entity: a tool-state change does not redraw every shape in view.
  bool redraw_on_tool_state() const override { return false; }
  bool item_bounds_hold_pixels() const override { return true; }
  void prepare(core::World& world, std::span<const scene::Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;
  // (cached count, visible cached count) of the last prepare.
  std::pair<std::uint32_t, std::uint32_t> instance_counts() const override { return {cached_, visible_cached_}; }

  // What the tests look at.
  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t write_offset() const { return write_offset_; }
  // Off draws every record with the full program: the reference the plain one must match.
  void set_plain_program(bool on) { plain_program_ = on; }
  const std::optional<gpu::Buffer>& instance_buffer() const { return instance_buffer_; }
  const ShapeElementInstance* cached(scene::Entity e) const;
  bool clips(scene::Entity e) const { return clip_set_.contains(e); }

 private:
  bool ensure_capacity(const gpu::Device& device, std::uint32_t needed);

  std::vector<ShapeElementInstance> staged_;
  std::unordered_map<scene::Entity, ShapeElementInstance> cache_;
  std::unordered_set<scene::Entity> clip_set_;
  std::optional<gpu::RenderPipeline> main_pipeline_;
  std::optional<gpu::RenderPipeline> plain_pipeline_;
  std::optional<gpu::Buffer> quad_buffer_;
  std::optional<gpu::Buffer> camera_buffer_;
  std::optional<gpu::BindGroup> camera_bind_group_;
  std::optional<gpu::Buffer> instance_buffer_;
  std::uint32_t capacity_ = kInitialCapacity;
  std::uint32_t write_offset_ = 0;
  std::uint32_t cached_ = 0;
  std::uint32_t visible_cached_ = 0;
  bool plain_program_ = true;
  bool sweep_ = false;  // something died since the records were last swept
};

// The GLSL of "shape_shader": entries vs_main and fs_main.
const char* shape_shader_source(bool plain = false);
// Whether the plain shape program draws the record exactly as the full one does.
bool plain_shape_instance(const ShapeElementInstance& instance);

}  // namespace tarvel::plugin_shape_element
