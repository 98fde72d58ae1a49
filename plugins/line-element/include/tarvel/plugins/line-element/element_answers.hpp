#pragma once
// The connector's answers to the select tool and the canvas host: world
// bounds, hits and edit handles, the handle edit at the release, end snapping
// with its "line.snap" proposal, the label's preview during handle drags, and
// the small hooks (selectability, frames, double clicks).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::core {
class World;
class ToolState;
}  // namespace tarvel::core

namespace tarvel::plugin_line_element {

// Flags of an answered handle: 1 on the path, 9 the label box.
inline constexpr std::uint32_t kPathHandleFlags = 1;
inline constexpr std::uint32_t kLabelHandleFlags = 9;

struct EditHandle {
  float x = 0.0f;  // world
  float y = 0.0f;
  std::uint32_t code = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const EditHandle&, const EditHandle&) = default;
};

core::Rect connector_world_bounds(const core::Transform& t, const core::BoundingBox& box);
bool connector_contains_point(LinePoint p, const core::Transform& t, const core::BoundingBox& box);
// `t` is the world transform; tolerance 8 px plus half the stroke, in local units.
bool connector_hit_test(LinePoint p, const core::Transform& t, const core::BoundingBox& box,
                        const core::World& world, ecs::Entity e, float zoom);
// Ends first, then the label box, then the middle, points and segments.
std::optional<EditHandle> connector_handle_at_point(LinePoint p, const core::Transform& t,
                                                    const core::BoundingBox& box, const core::World& world,
                                                    ecs::Entity e, float zoom);

// The proposal of a dragged end, kept under "line.snap" while the drag runs.
inline constexpr const char* kLineSnapKey = "line.snap";
inline constexpr std::uint8_t kNoProposalMode = 255;
struct LineSnapState {
  ecs::Entity target;
  BindingAnchor anchor;  // mode 255: the end snapped to nothing
  ecs::Entity connector;
  std::uint32_t code = 0;
  bool has_proposal() const { return static_cast<std::uint8_t>(anchor.mode) != kNoProposalMode; }
};
void set_line_snap_state(core::ToolState& state, LineSnapState snap);
void clear_line_snap_state(core::ToolState& state);
bool has_line_snap_state(const core::ToolState& state);
LinePoint connector_adjust_point(std::uint32_t code, LinePoint p, const core::World& world, ecs::Entity connector,
                                 core::ToolState& state, float zoom);
// End snapping that judges every element in full, without the near-pointer
// filter; what the filtered search must always equal.
LinePoint connector_snap_end_every_element(std::uint32_t code, LinePoint p, const core::World& world,
                                           ecs::Entity connector, core::ToolState& state, float zoom);

// The edit at the release of a handle drag; p in world units. True when something changed.
bool apply_handle_edit(std::uint32_t code, LinePoint p, core::World& world, ecs::Entity e,
                       const core::ToolState& state);

// The label text with the transform it takes while a handle drag is previewed (connector-local).
std::vector<std::pair<ecs::Entity, core::Transform>> handle_drag_followers(const core::World& world, ecs::Entity e,
                                                                           std::uint32_t code, LinePoint p);

// Where the latest double click on a connector fell, in its local frame; the labels consume it.
struct LineDoubleClickMarker {
  static constexpr const char* component_name = "tarvel_plugin_line_element::factory::LineDoubleClickMarker";
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const LineDoubleClickMarker&, const LineDoubleClickMarker&) = default;
};
void record_double_click(core::World& world, ecs::Entity e, LinePoint world_point);

bool connector_is_unbound(const core::World& world, ecs::Entity e);
LinePoint connector_world_center(const core::Transform& t, const core::BoundingBox& box);
// min x, min y, max x, max y and the rotation; not swapped for negative scales.
struct ConnectorFrame {
  core::Rect rect;
  float rotation = 0.0f;
};
ConnectorFrame connector_scaled_frame(const core::Transform& t, const core::BoundingBox& box);
ConnectorFrame connector_selection_frame(const core::Transform& t, const core::BoundingBox& box,
                                         const core::World& world, ecs::Entity e);

}  // namespace tarvel::plugin_line_element
