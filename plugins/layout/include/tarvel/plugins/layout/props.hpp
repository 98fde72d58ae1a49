#pragma once
// What the settings panel shows of a container or member, the patches it sends, and the
// commit of a drop into, within or out of a container.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_layout {

bool layout_owns_entity(const core::World& world, ecs::Entity e);
std::optional<nlohmann::json> layout_element_props(const core::World& world, ecs::Entity e);
std::vector<std::string> layout_capabilities(const core::World& world, ecs::Entity e);
void layout_apply_props(core::World& world, std::span<const ecs::Entity> entities, const nlohmann::json& patch);
// A "world_commit" event when the drop changed any membership; none otherwise.
std::optional<core::HostEvent> finish_layout_drag(core::ToolContext& ctx);

}  // namespace tarvel::plugin_layout
