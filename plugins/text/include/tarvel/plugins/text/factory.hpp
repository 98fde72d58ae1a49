#pragma once
// The free text element, component key "text.content": its flat element JSON
// read into a TextBoxContent with the companion components, written back, and
// the factory that serves it to the component registry.

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"

namespace tarvel::plugin_text {

inline constexpr std::string_view kTextContentKey = "text.content";

// Reading never fails; only a component insertion can (a despawned entity),
// and its error text is the result's. Re-reading a centred box keeps its own
// geometry; re-reading a laid-out box removes the children its layout made.
core::ApplyResult text_content_from_json(core::World& world, core::Entity e, const nlohmann::json& json);
// As text_content_from_json, carrying the local editing state over (the box
// is laid out again with priority) and, unless a shape or a preview owns the
// geometry, overwriting Transform position, BoundingBox and ZIndex.
core::ApplyResult text_content_set_from_json(core::World& world, core::Entity e, const nlohmann::json& json);
// None without both a TextBoxContent and a Transform.
std::optional<nlohmann::json> text_entity_to_json(const core::World& world, core::Entity e);
// None for the text box of a shape (the shape writes the element).
std::optional<nlohmann::json> text_element_json(const core::World& world, core::Entity e);
// "x", "y" and the first two "position" items moved and written as f32.
void normalize_position_json(nlohmann::json& json, float dx, float dy);
// A content whose stored layout is no longer current loses its children and
// cached layout and is laid out again.
void text_content_changed(core::World& world, core::Entity e);

std::unique_ptr<core::ComponentFactory> make_text_content_factory();

}  // namespace tarvel::plugin_text
