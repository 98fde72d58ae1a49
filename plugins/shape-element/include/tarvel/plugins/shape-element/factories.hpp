#pragma once
// The component factories of "shape-element.geometry", ".fill", ".stroke" and
// ".shadow", and the JSON form of a Fill that other element kinds write too.

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_shape_element {

inline constexpr std::string_view kGeometryKey = "shape-element.geometry";
inline constexpr std::string_view kFillKey = "shape-element.fill";
inline constexpr std::string_view kStrokeKey = "shape-element.stroke";
inline constexpr std::string_view kShadowKey = "shape-element.shadow";

// In registration order: geometry, fill, stroke, shadow.
std::vector<std::unique_ptr<core::ComponentFactory>> shape_element_factories();

nlohmann::json fill_to_json(const Fill& fill);

// A saturating truncation of a JSON number to a z value; none for a non-number.
std::optional<std::int32_t> json_z_value(const nlohmann::json& value);

}  // namespace tarvel::plugin_shape_element
