#pragma once
// What keeps a shape entity's components consistent with its kind and size:
// resizing, the outline polyline, the database kind's three top rings, the
// inline text box's fit to its text rectangle and the "disable-shape-text"
// marker.

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape/outline.hpp"

namespace tarvel::plugin_shape {

using plugin_line_element::PolylineGeometry;

// Marks a ring entity of a database shape: index 0, 1 or 2.
struct DbTopRing {
  static constexpr const char* component_name = "tarvel_plugin_shape::factory::DbTopRing";
  std::uint8_t index = 0;
  friend bool operator==(const DbTopRing&, const DbTopRing&) = default;
};

// Dash spacing of an outline: 12 × width dashed, 3 × width dotted, else 0.
float outline_dash_spacing(std::uint32_t pattern, float width);
// Points, handles and joint style of the outline go into the polyline.
void store_outline(PolylineGeometry& path, const ShapeOutline& outline);
// The Transform scale, (1, 1) without one.
std::pair<float, float> transform_scale(const core::World& world, core::Entity e);

// A resize of a shape: its Geometry and box, a layout container's scale, the
// outline and rings, and its inline text box refitted. Answers true.
bool shape_apply_size(core::World& world, core::Entity e, float width, float height);
void rebuild_shape_outline(core::World& world, core::Entity e);

// Never fails: what cannot be done is skipped.
core::ApplyResult sync_db_top_rings(core::World& world, core::Entity e, const plugin_shape_element::Geometry& g,
                                    const std::optional<PolylineGeometry>& outline, float sx, float sy);
void remove_db_top_rings(core::World& world, core::Entity e);

void sync_shape_inline_text_box(core::World& world, core::Entity e);

// The "disable-shape-text" marker.
core::ApplyResult insert_suppress_inline_text(core::World& world, core::Entity e, const nlohmann::json& json);
core::ApplyResult remove_suppress_inline_text(core::World& world, core::Entity e);
std::optional<nlohmann::json> suppress_inline_text_to_json(const core::World& world, core::Entity e);

}  // namespace tarvel::plugin_shape
