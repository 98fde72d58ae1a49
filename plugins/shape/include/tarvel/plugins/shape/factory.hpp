#pragma once
// The shape element's property map (component "shape") and its codec: reading
// it into the entity's components, writing them back, the change hook and the
// removal; the small readers the style patches share.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape/geometry_ops.hpp"

namespace tarvel::plugin_shape {

inline constexpr std::string_view kShapeKey = "shape";
inline constexpr std::string_view kDisableShapeTextKey = "disable-shape-text";

// How a read treats what the map leaves out. An insert keeps an existing Fill
// and outline; a set (a remote change, an undo) takes an absent or null
// "fill" / "stroke" as their removal, so every peer ends with the same shape.
enum class ShapeRead : std::uint8_t { insert, set };

core::ApplyResult read_shape_component(core::World& world, core::Entity e, const nlohmann::json& json,
                                       ShapeRead mode = ShapeRead::insert);
std::optional<nlohmann::json> write_shape_element(const core::World& world, core::Entity e);
// Nothing for an entity whose EntityType is "sticker": the sticky note writes it.
std::optional<nlohmann::json> shape_to_json_unless_sticker(const core::World& world, core::Entity e);
// shape_to_json_unless_sticker now that only `change` happened since write_shape_element gave
// `written`; none for a sticker or an entity without a shape.
std::optional<nlohmann::json> shape_element_after(const core::World& world, core::Entity e,
                                                  const nlohmann::json& written, core::ElementChange change);
core::ApplyResult remove_shape_component(core::World& world, core::Entity e);
void shape_on_changed(core::World& world, core::Entity e);

// (width, height) from "size" [w, h], else "width" and "height"; each its default when missing.
std::pair<float, float> read_shape_size(const nlohmann::json& object, float default_width, float default_height);
// Null, or "none" in any letter case.
bool is_none_value(const nlohmann::json& value);
// "dashed" 1, "dotted" 2, "wavy" 3, anything else (or nothing) 0.
std::uint32_t parse_stroke_style(const nlohmann::json* value);
// parse_color; a missing value is opaque black.
std::expected<plugin_shape_element::Color, std::string> parse_color_json(const nlohmann::json* value);
// "#RRGGBB", plus "AA" when the alpha byte is not 255; channels rounded.
std::string color_to_hex_rgba(const plugin_shape_element::Color& color);
// The bounds-mode text rectangle: the box less the inset where the kind allows.
TextRect shape_text_box_size(const plugin_shape_element::Geometry& g, float inset);

// The written name of a kind ("rect", "roundedRect", ...).
std::string_view shape_kind_name(plugin_shape_element::GeometryKind kind);

// "disable-shape-text", then "shape", in registration order.
std::vector<std::unique_ptr<core::ComponentFactory>> shape_factories();

}  // namespace tarvel::plugin_shape
