#pragma once
// The web embed as a board element: the reader and writer of "iframe.source", the properties
// a selection reports, the preview patch and the element behaviour.

#include <memory>
#include <optional>
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_iframe_element {

bool is_embed(const core::World& world, core::Entity e);

core::ApplyResult read_embed(core::World& world, core::Entity e, const nlohmann::json& j);
// A set keeps the embed's stacking place when the map holds no "zIndex".
core::ApplyResult set_embed(core::World& world, core::Entity e, const nlohmann::json& j);
std::optional<nlohmann::json> write_embed(const core::World& world, core::Entity e);
// {url, embed_url, kind, title, provider}; none for an entity that is no embed.
std::optional<nlohmann::json> embed_element_props(const core::World& world, core::Entity e);
// "preview_url" and "preview_object_key" onto the listed embeds; other entities are skipped.
void embed_apply_preview_patch(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch);

std::unique_ptr<core::ComponentFactory> make_iframe_source_factory();
core::ElementBehaviorEntry embed_behavior_entry();

}  // namespace tarvel::plugin_iframe_element
