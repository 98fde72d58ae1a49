#pragma once
// The line-element plugin: the connector geometry factories, the connector
// behaviour found through two entries (by the geometry an entity carries),
// and its registration.

#include <memory>
#include <string_view>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_line_element {

inline constexpr std::string_view kPluginId = "line-element";

// The connector's answers; holds no data, so any two instances behave alike.
class LineElementBehavior : public core::ElementBehavior {
 public:
  core::Rect world_bounds(const core::Transform& wt, const core::BoundingBox& box) const override;
  bool contains_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                      float zoom) const override;
  bool hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const core::World& world,
                core::Entity e, float zoom) const override;
  std::optional<core::HandleHit> handle_at_point(core::Vec2 p, const core::Transform& wt,
                                                 const core::BoundingBox& box, const core::World& world,
                                                 core::Entity e, float zoom) const override;
  core::Vec2 adjust_point(const core::World& world, core::Entity e, std::uint32_t handle_id, core::Vec2 p,
                          core::ToolState& state, float zoom) const override;
  void clear_transient_state(core::ToolState& state) const override;
  bool has_transient_state(const core::ToolState& state) const override;
  std::optional<bool> is_selectable(const core::World& world, core::Entity e) const override;
  std::optional<bool> is_draggable(const core::World& world, core::Entity e) const override;
  bool joins_frame_cache(const core::World& world, core::Entity e) const override;
  core::Vec2 world_center(const core::Transform& wt, const core::BoundingBox& box) const override;
  core::OrientedFrame oriented_frame(const core::Transform& wt, const core::BoundingBox& box) const override;
  std::optional<core::OrientedFrame> selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                                     const core::World& world, core::Entity e) const override;
  bool is_connector() const override;
  bool counter_transforms_children() const override { return true; }
  bool apply_handle(core::Entity e, std::uint32_t handle_id, core::Vec2 point, core::World& world,
                    core::ToolState& state, float zoom) const override;
  // A label slide changes no path: the element is not marked edited.
  bool refreshes_after_handle(std::uint32_t handle_id) const override;
  std::span<const std::string_view> snapshot_component_keys() const override;
  bool has_text() const override { return true; }
  // A double click: the point is kept for the labels, which make a label there.
  void text_pointer(core::World& world, core::Entity e, core::Vec2 local_point,
                    const core::ToolInputEvent& event) const override;
  std::vector<std::pair<core::Entity, core::Transform>> anchor_points(const core::World& world, core::Entity e,
                                                                      std::uint32_t handle_id,
                                                                      core::Vec2 point) const override;
};

bool has_line_geometry(const core::World& world, core::Entity e);
bool has_polyline_geometry(const core::World& world, core::Entity e);
// Appends the LineGeometry entry, then the PolylineGeometry entry.
void register_line_element_behaviors(scene::PluginSet& set);

std::unique_ptr<scene::PluginDescriptor> make_descriptor();
std::unique_ptr<scene::RenderPlugin> make_render_plugin();

// Adds every object of the plugin to the set, in the set's fixed order.
void register_line_element(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_line_element};

}  // namespace tarvel::plugin_line_element
