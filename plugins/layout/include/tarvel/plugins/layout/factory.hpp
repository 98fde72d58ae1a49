#pragma once
// The "layout" and "layout-item" codecs: reading and writing the two components, completing a
// container entity, and registering both factories.

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/plugins/layout/components.hpp"

namespace tarvel::core {
class ComponentRegistry;
class World;
}  // namespace tarvel::core

namespace tarvel::plugin_layout {

inline constexpr std::string_view kLayoutKey = "layout";
inline constexpr std::string_view kLayoutItemKey = "layout-item";
inline constexpr std::int32_t kContainerZ = -1000000;

// Lenient: every missing or ill-typed key takes its default.
LayoutContainer read_layout_container(const nlohmann::json& json);
nlohmann::json write_layout_container(const LayoutContainer& c);
// `self` is stored as the container when the JSON names none.
LayoutItem read_layout_item(const nlohmann::json& json, ecs::Entity self);
nlohmann::json write_layout_item(const LayoutItem& item);
// An object reads by its "kind", a bare number as px; anything else (or null) is auto.
LayoutLength read_layout_length(const nlohmann::json* value);
nlohmann::json write_layout_length(const LayoutLength& length);

std::optional<LayoutMode> layout_mode_from(std::string_view text);
std::string_view layout_justify_text(LayoutJustify v);
std::string_view layout_align_text(LayoutAlign v);
std::string_view layout_align_content_text(LayoutAlignContent v);
LayoutJustify layout_justify_from(std::string_view text);
LayoutAlign layout_align_from(std::string_view text);
LayoutAlignContent layout_align_content_from(std::string_view text);
// A "sort" value: none for null, a non-object, an empty or "manual" key.
std::optional<LayoutSort> read_layout_sort(const nlohmann::json& value);

// z -1000000 in the normal layer; ZIndex marked only when it was inserted or changed.
void pin_container_z_index(core::World& world, ecs::Entity e);

std::unique_ptr<core::ComponentFactory> make_layout_factory();
std::unique_ptr<core::ComponentFactory> make_layout_item_factory();
void register_layout_factories(core::ComponentRegistry& registry);

}  // namespace tarvel::plugin_layout
