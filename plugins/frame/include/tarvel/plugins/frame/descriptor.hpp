#pragma once
// What the frame plugin tells the rest of the board: which entities are
// frames, their selection properties and capabilities, and style patches.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_descriptor.hpp"

namespace tarvel::plugin_frame {

std::vector<std::string> frame_capabilities(const core::World& world, core::Entity e);
void register_frame_factories(core::ComponentRegistry& registry);
// {"frame", "shape"} and, while the title is edited, "frameText"; none for a
// frame without its box or a live title text box.
std::optional<nlohmann::json> frame_element_props(const core::World& world, core::Entity e);
void frame_apply_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch);

std::unique_ptr<scene::PluginDescriptor> make_frame_descriptor();

}  // namespace tarvel::plugin_frame
